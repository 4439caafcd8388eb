// Sets the emulated game up as the command line asks and prints the
// simulator's opening lines.
#include "Setup.h"

#include <cstdio>

#include "GameHost.h"
#include "Text.h"

namespace tools::simulate {

namespace game = emu::game;

namespace {

constexpr uint32_t kOtherPluginBase = 0x30000000, kOtherPluginSize = 0x10000;

std::string OtherPluginPath(const Inputs& in) { return in.dir + "\\scripts\\OtherPlugin.asi"; }

}  // namespace

Session Prepare(emu::Process& p, const Args& args, const Inputs& in) {
  if (args.otherPlugin) {
    p.AddForeignModule(OtherPluginPath(in), kOtherPluginBase, kOtherPluginSize);
    p.Write(*args.otherPlugin, game::Rel32(0xE9, *args.otherPlugin, kOtherPluginBase));
  }
  Session s{p, {}};
  AddHostData(s.names);
  s.names.SetModule(p.ModuleBase(), p.ModuleSize());
  if (!args.refuse.empty()) p.RefuseProtectAt(args.refuse);
  // ASI loaders load the module while the executable starts, before the
  // game sets up its shadow manager; the scene's pass runs once it is set up.
  if (!in.exe) p.Write8(game::kShadowManager, 0);
  return s;
}

void PrintSetup(const Session& s, const Args& args, const Inputs& in) {
  std::printf("Corvanthelmix simulator\n");
  std::printf("  module    %s (%s bytes), loaded at %s, image size %s\n",
              args.module.c_str(), Grouped(in.module.size()).c_str(),
              Hex(s.p.ModuleBase()).c_str(), Hex(s.p.ModuleSize()).c_str());
  std::printf("            emulated path %s\n", in.options.modulePath.c_str());
  if (in.exe)
    std::printf("  host      your executable %s, mapped at %s\n",
                args.exe->c_str(), Hex(in.exe->imageBase).c_str());
  else if (args.unexpectedHost)
    std::printf("  host      substitute image, NOT GTA SA 1.0 US: the byte at "
                "0x706BA0 is not 53\n");
  else
    std::printf("  host      substitute image of %s, shadow manager not set up yet "
                "(the game's start-up)\n", BuildShown(args.build));
  if (args.otherPlugin)
    std::printf("  plug-in   %s redirected %s into itself (at %s)\n", OtherPluginPath(in).c_str(),
                Hex(*args.otherPlugin).c_str(), Hex(kOtherPluginBase).c_str());
  if (in.ini)
    std::printf("  settings  %s, placed at %s\\Corvanthelmix.ini\n",
                args.ini->c_str(), in.dir.c_str());
  else
    std::printf("  settings  none (no Corvanthelmix.ini): the defaults\n");
  if (!args.refuse.empty()) {
    std::string list;
    for (uint32_t a : args.refuse) list += (list.empty() ? "" : ", ") + Hex(a);
    std::printf("  refused   protection changes touching %s\n", list.c_str());
  }
}

}  // namespace tools::simulate
