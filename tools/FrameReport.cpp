#include "FrameReport.h"

#include <cstdio>

#include "ShadowScenes.h"

namespace tools {

void ListScenes() {
  for (const auto& s : emu::shadow::Scenes()) std::printf("  %-22s %s\n", s.name, s.what);
}

int RunFrames(emu::ProcessOptions options, const std::string& name, int frames,
              const std::vector<uint32_t>& refuse) {
  const emu::shadow::Scene* scene = emu::shadow::FindScene(name);
  if (!scene) {
    std::printf("no scene '%s'; the scenes are:\n", name.c_str());
    ListScenes();
    return 2;
  }
  std::printf("Corvanthelmix simulator: scene %s, %d frames\n  %s\n", scene->name, frames, scene->what);
  if (scene->twoRecords) std::printf("  one entity may own two records: %s\n", scene->twoRecords);
  std::printf("Each line: the frame, then each slot as index:owner/intensity "
              "(- no record, . a record without owner).\n\n");
  int failed = -1;
  auto reports = emu::shadow::RunScene(
      std::move(options), *scene, frames,
      [&](const emu::shadow::FrameReport& r) {
        std::printf("frame %4d  %s\n", r.frame, r.slots.c_str());
        for (const std::string& p : r.problems) std::printf("  !! %s\n", p.c_str());
        if (!r.problems.empty()) failed = r.frame;
      },
      [&](emu::Process& p) {
        if (!refuse.empty()) p.RefuseProtectAt(refuse);
      });
  if (failed >= 0) {
    std::printf("\nstopped at frame %d: a check failed\n", failed);
    return 1;
  }
  std::printf("\n%zu frames, every check passed\n", reports.size());
  return 0;
}

}  // namespace tools
