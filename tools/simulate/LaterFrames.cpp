// Makes the later changes and runs the frames after the one-pass demo.
#include "LaterFrames.h"

#include <algorithm>
#include <cstdio>

#include "CallFormat.h"
#include "GameHost.h"
#include "LaterChanges.h"

namespace tools::simulate {

namespace game = emu::game;

namespace {

void MakeLater(emu::Process& p, const game::LaterChange& change, const std::string& dir) {
  game::MakeLaterChange(p, change, dir);
  std::printf("  %s: %s %s %s\n", change.name, change.plugin,
              change.pieces.empty() ? "sets" : "writes", change.what);
}

}  // namespace

std::vector<game::Piece> MakeChangesBeforePass(emu::Process& p,
                                               const std::vector<Args::Later>& later,
                                               const std::string& dir) {
  std::vector<game::Piece> made;
  bool headed = false;  // a change of page protections writes no bytes
  for (const Args::Later& l : later)
    if (l.frame == 1) {
      if (!headed) std::printf("\nLater changes before the shadow pass\n");
      headed = true;
      MakeLater(p, *l.change, dir);
      made.insert(made.end(), l.change->pieces.begin(), l.change->pieces.end());
    }
  return made;
}

// Frames after the shadow pass (frame 1, whose slot update was the module's
// first look when the manager was ready), each from 0x53EA08 with the
// changes made before their frames, until two looks have run since the last
// change: the one that tells of it, and one that does not tell again.
void RunLaterFrames(emu::Process& p, const std::vector<Args::Later>& later,
                    const std::string& dir, size_t linesBefore) {
  constexpr int kMostFrames = 200000;  // past the last change's frame, however late
  int last = 1;
  for (const Args::Later& l : later) last = std::max(last, l.frame);
  std::printf("\nLater frames, each from 0x53EA08 with the shadow manager ready (frame 1 was "
              "the pass's slot update);\nshown: the changes, and the module's looks that "
              "log a line, come first after a change, or end the run\n");
  const emu::Regs regs = emu::HostRegs();
  int looksSinceLast = 0, looks = 0, frame = 1;
  size_t lines = linesBefore;
  bool changedSinceLook = true;  // frame 1 comes after the attach
  std::vector<emu::HostCall> calls;
  while (true) {
    const bool looked = !p.ServiceCalls().empty();  // the hooks call none otherwise
    const auto& debug = p.DebugOutput();
    if (looked || debug.size() > lines) {
      ++looks;
      if (frame >= last) ++looksSinceLast;
      if (debug.size() > lines || changedSinceLook || looksSinceLast >= 2)
        std::printf("  frame %-7d a look:%s\n", frame,
                    debug.size() > lines ? "" : " nothing new to tell");
      for (; lines < debug.size(); ++lines) std::printf("                %s\n", debug[lines].c_str());
      changedSinceLook = false;
    }
    if (looksSinceLast >= 2 || frame >= kMostFrames) break;
    ++frame;
    for (const Args::Later& l : later)
      if (l.frame == frame) {
        std::printf("  before frame %d\n  ", frame);
        MakeLater(p, *l.change, dir);
        changedSinceLook = true;
      }
    p.ClearServiceCalls();
    p.ClearHostCalls();
    p.Write8(game::kShadowManager, 1);
    game::RunShadowFrame(p, regs);
    calls = p.HostCalls();
  }
  std::string made;
  for (const emu::HostCall& c : calls)
    made += (made.empty() ? "" : ", ") + RoutineName(c.address);
  std::printf("\n%d frames, %d looks; the last frame's host calls: %s\n", frame, looks,
              made.c_str());
}

}  // namespace tools::simulate
