// Lists the scenes and runs one, printing a line per frame.
#include "SceneFrames.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

#include "CrowdFigures.h"
#include "Errors.h"
#include "GameHost.h"
#include "ScenePicture.h"
#include "SceneDriver.h"
#include "SceneTable.h"

namespace tools::simulate {

namespace shadow = emu::shadow;

namespace {
const char* Worlds(const shadow::Scene& s) {
  switch (s.worlds) {
    case shadow::SceneWorlds::SampOnly: return "(samp)";
    case shadow::SceneWorlds::AloneOnly: return "(alone)";
    default: return "";
  }
}
// The top view from what a frame reports, and the game's shadow distance
// (the square root of its float) as the process holds it then.
TopView TopViewAt(const shadow::FrameReport& r, emu::Process& p) {
  TopView view;
  view.frame = r.frame;
  const float squared = std::bit_cast<float>(p.Read32(emu::game::kMaxDistancePedShadowsSqr));
  if (squared > 0 && std::isfinite(squared)) view.distance = std::sqrt(double(squared));
  view.cameraX = r.camera.x;
  view.cameraY = r.camera.y;
  auto has = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  if (auto cut = r.crowd.Cut()) {
    view.nearest = *cut;
    view.nearestRank = r.crowd.records;
  }
  for (const auto& [name, at] : r.placed) {
    TopView::Character c{name, at.x, at.y, ShadowKind::None};
    if (has(r.shadows.dynamic, name)) c.kind = ShadowKind::Dynamic;
    else if (has(r.shadows.round, name)) c.kind = ShadowKind::Round;
    view.characters.push_back(c);
  }
  return view;
}

}  // namespace

void ListScenes() {
  for (const auto& s : shadow::Scenes()) std::printf("  %-22s %s %s\n", s.name, s.what, Worlds(s));
}

namespace {

std::string Names(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : " ") + n;
  return s.empty() ? "-" : s;
}

bool Has(const std::vector<std::string>& v, const std::string& name) {
  return std::find(v.begin(), v.end(), name) != v.end();
}

// The figures over the whole run: what the records were spent on, and how
// long a character arriving within the distance waited for one.
void PrintSummary(const std::vector<shadow::FrameReport>& reports) {
  if (reports.empty()) return;
  double farOwners = 0, nearWith = 0, nearWithout = 0, farRenders = 0, offScreen = 0;
  int maxFarOwners = 0, maxFarRenders = 0;
  double capped = 0, cappedOthers = 0;
  int maxCapped = 0;
  std::map<std::string, int> cappedOwners;
  for (const auto& r : reports) {
    const shadow::ShadowUse& u = r.shadows;
    farOwners += u.farOwners;
    nearWith += u.nearWithRecord;
    nearWithout += u.nearWithout;
    farRenders += u.farRenders;
    offScreen += u.offScreenRenders;
    maxFarOwners = std::max(maxFarOwners, u.farOwners);
    maxFarRenders = std::max(maxFarRenders, u.farRenders);
    capped += double(u.capped.size());
    cappedOthers += u.cappedOthers;
    maxCapped = std::max(maxCapped, int(u.capped.size()));
    for (const std::string& name : u.capped) ++cappedOwners[name];
  }
  const double n = double(reports.size());
  std::printf("\nOver %zu frames, per frame on average (most in one frame):\n", reports.size());
  std::printf("  records held by characters beyond the distance (the local player aside): %.2f (%d)\n",
              farOwners / n, maxFarOwners);
  std::printf("  characters on screen within the distance: %.2f with a record, %.2f without\n", nearWith / n,
              nearWithout / n);
  std::printf("  shadow renders that draw nothing: %.2f for owners beyond the distance (%d), %.2f for near "
              "ones off screen\n",
              farRenders / n, maxFarRenders, offScreen / n);
  if (capped || cappedOthers) {
    std::printf("  shadows past the 48 a frame stores: %.2f records' (%d), %.2f others\n", capped / n, maxCapped,
                cappedOthers / n);
    std::string whose;
    for (const auto& [name, frames] : cappedOwners)
      whose += (whose.empty() ? "" : ", ") + name + " " + std::to_string(frames);
    std::printf("    whose, in how many frames: %s\n", whose.c_str());
  }
  std::printf("What the nearest got (ranked: drawable within the distance at a request hook, the local player "
              "aside):\n");
  for (const std::string& line : shadow::FigureLines(shadow::FiguresOf(reports))) std::printf("  %s\n", line.c_str());
  bool any = false;
  for (size_t i = 1; i < reports.size(); ++i) {
    for (const std::string& name : reports[i].entered) {
      if (!Has(reports[i].shadows.near, name)) continue;
      if (!any) std::printf("  characters arriving within the distance, frames until they own a record:\n");
      any = true;
      size_t j = i;
      while (j < reports.size() && !Has(reports[j].shadows.owners, name)) ++j;
      if (j < reports.size())
        std::printf("    %s (frame %d): %zu\n", name.c_str(), reports[i].frame, j - i);
      else
        std::printf("    %s (frame %d): none in the %zu frames left\n", name.c_str(), reports[i].frame,
                    reports.size() - i);
    }
  }
}

}  // namespace

int RunFrames(emu::ProcessOptions options, const std::string& name, shadow::WorldOptions worldOptions,
              int frames, const std::vector<uint32_t>& refuse, bool keepGoing,
              const PictureOptions& picture) {
  const shadow::WorldKind world = worldOptions.kind;
  const shadow::Scene* scene = shadow::FindScene(name);
  if (!scene) {
    std::printf("no scene '%s'; the scenes are:\n", name.c_str());
    ListScenes();
    return 2;
  }
  if (!shadow::RunsIn(*scene, world)) {
    std::printf("the scene %s does not happen in the game %s\n", scene->name, shadow::WorldName(world));
    return 2;
  }
  const bool listed = worldOptions.askingOrder == shadow::AskingOrder::Listed;
  std::printf("Corvanthelmix simulator: scene %s, %d frames, the game %s, pools %s, render lists in %s order, "
              "asking in %s order\n  %s\n",
              scene->name, frames, world == shadow::WorldKind::Samp ? "under SA-MP" : "alone",
              shadow::PoolOrderName(worldOptions.poolOrder), worldOptions.sectorLists ? "the sectors'" : "creation",
              listed ? "that" : shadow::AskingOrderName(worldOptions.askingOrder), scene->what);
  std::printf("Each frame: how many characters own a record after the slot update and\n"
              "how many asked for a shadow (~ a record fading), then each slot as\n"
              "index:owner/intensity (- no record, . a record without owner); the\n"
              "shadows drawn (dynamic: a record's, round: the game's own) and the\n"
              "records rendered that draw nothing, the owner beyond the game's 15 m or\n"
              "near but off screen; each character's 2D distance from the camera in m,\n"
              "and #its rank by it among the ranked (those that reached a request hook\n"
              "drawable within the distance, the local player aside).\n\n");
  int failed = -1;
  uint64_t leaked = 0;
  emu::Process* process = nullptr;
  std::optional<TopView> view;
  const int viewFrame = picture.frame.value_or(frames - 1);
  auto reports = shadow::RunScene(
      std::move(options), *scene, worldOptions, frames,
      [&](const shadow::FrameReport& r) {
        const shadow::ShadowUse& u = r.shadows;
        std::printf("frame %4d  %2d/%-2d%s %s\n", r.frame, r.use.owners, r.use.asking,
                    r.use.fading ? "~" : " ", r.slots.c_str());
        std::printf("  dynamic %zu: %s\n  round %zu: %s\n", u.dynamic.size(), Names(u.dynamic).c_str(),
                    u.round.size(), Names(u.round).c_str());
        std::printf("  rendered %d, drawing nothing %d (%d beyond the distance, %d off screen)\n", u.renders,
                    u.farRenders + u.offScreenRenders, u.farRenders, u.offScreenRenders);
        if (!u.capped.empty() || u.cappedOthers)
          std::printf("  past the 48 stored shadows: %zu records' (%s), %d others\n", u.capped.size(),
                      Names(u.capped).c_str(), u.cappedOthers);
        std::printf("  distances: %s\n", u.distances.c_str());
        if (r.leakedImageBytes != leaked) {
          std::printf("  images no slot reaches any more: %llu bytes (%.1f MiB)\n",
                      (unsigned long long)r.leakedImageBytes, double(r.leakedImageBytes) / 1048576.0);
          leaked = r.leakedImageBytes;
        }
        for (const std::string& p : r.problems) std::printf("  !! %s\n", p.c_str());
        if (!r.problems.empty() && failed < 0) failed = r.frame;
        // A scene that stops early is seen at its last frame.
        if (picture.file && (r.frame == viewFrame || (r.frame < viewFrame && !r.problems.empty())))
          view = TopViewAt(r, *process);
      },
      [&](emu::Process& p) {
        process = &p;
        if (!refuse.empty()) p.RefuseProtectAt(refuse);
      },
      keepGoing);
  PrintSummary(reports);
  if (picture.file) {
    std::ofstream out(*picture.file, std::ios::binary);
    out << ScenePicture(std::string("scene ") + scene->name + ", the game " +
                            (world == shadow::WorldKind::Samp ? "under SA-MP" : "alone") + ": " + scene->what,
                        reports, view.value_or(TopView{}));
    if (!out.flush()) throw InputError("--picture: cannot write " + *picture.file);
    std::printf("\npicture: %s (the world from above at frame %d)\n", picture.file->c_str(),
                view ? view->frame : 0);
  }
  if (failed >= 0) {
    if (keepGoing && int(reports.size()) == frames)
      std::printf("\n%zu frames; a check first failed at frame %d\n", reports.size(), failed);
    else
      std::printf("\nstopped at frame %d: a check failed\n", failed);
    return 1;
  }
  std::printf("\n%zu frames, every check passed\n", reports.size());
  return 0;
}

}  // namespace tools::simulate
