// The simulator: loads the built module into the emulated GTA SA 1.0 US
// process and shows, in plain text, what it logs, which host bytes it
// rewrites and what its hooks do during one pass of the game's shadow work
// over a small world; or runs a scene of the game's world frame by frame.
// This file picks the reports the command line asks for; each lives in a
// file of its own beside it.
#include <cstdio>
#include <iostream>

#include "AttachReport.h"
#include "CommandLine.h"
#include "Errors.h"
#include "ExeReport.h"
#include "Inputs.h"
#include "LaterFrames.h"
#include "OnePass.h"
#include "PatchMapReport.h"
#include "SceneFrames.h"
#include "SecondCopy.h"
#include "SettingsReport.h"
#include "Setup.h"
#include "Text.h"

namespace tools::simulate {
namespace {

int Run(const Args& args) {
  const Inputs in = ReadInputs(args);
  if (args.scene) {
    if (*args.scene == "list") {
      ListScenes();
      return 0;
    }
    emu::shadow::WorldOptions world;
    world.kind = args.world.value_or(emu::shadow::WorldKind::Samp);
    if (args.poolOrder) world.poolOrder = *args.poolOrder;
    if (args.askingOrder) world.askingOrder = *args.askingOrder;
    world.sectorLists = !args.creationLists;
    return RunFrames(in.options, *args.scene, world, args.frames.value_or(600), args.refuse, args.keepGoing,
                     {args.picture, args.pictureFrame});
  }

  emu::Process p(in.options);
  Session s = Prepare(p, args, in);
  PrintSetup(s, args, in);
  const Attached attached = Attach(s, in.exe.has_value());
  PrintAttach(s, attached);
  PrintSettingsRead(p, in.ini);
  PrintLogs(in, p);
  if (args.secondCopy) RunSecondCopy(p, in);
  if (in.exe) return ReportExe(s, in, attached);

  PrintPatchMap(p, attached.map, nullptr);
  if (attached.map.Written() == 0) {
    std::printf("\nNo shadow pass: the module left the host unchanged.\n");
    return 0;
  }
  const auto changedBeforePass = MakeChangesBeforePass(p, args.later, in.dir);
  p.ClearServiceCalls();
  const size_t linesBefore = p.DebugOutput().size();
  RunPass(s, attached.map, changedBeforePass);
  if (!args.later.empty()) RunLaterFrames(p, args.later, in.dir, linesBefore);
  return 0;
}

}  // namespace
}  // namespace tools::simulate

int main(int argc, char** argv) {
  using namespace tools;
  try {
    const simulate::Args args = simulate::Parse(argc, argv);
    if (args.help) {
      simulate::PrintUsage();
      return 0;
    }
    return simulate::Run(args);
  } catch (const InputError& e) {
    std::fflush(stdout);
    std::cerr << "simulate: " << OneLine(e.what()) << "\n";
    return 2;
  } catch (const UsageError& e) {
    std::fflush(stdout);
    std::cerr << "simulate: " << OneLine(e.what()) << " (see --help)\n";
    return 2;
  } catch (const emu::Fault& e) {
    std::fflush(stdout);
    std::cerr << "simulate: emulation failed: " << OneLine(e.what()) << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::cerr << "simulate: " << OneLine(e.what()) << "\n";
    return 1;
  }
}
