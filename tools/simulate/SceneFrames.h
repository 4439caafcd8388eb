// The simulator's frame-by-frame view: a scene of the game's world run for
// a number of frames, one line per frame with each shadow slot's owner and
// intensity, how many characters the records serve, and what the checks
// found.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Process.h"
#include "ShadowModels.h"

namespace tools::simulate {

// Prints the scenes one can name, with the worlds they happen in.
void ListScenes();
struct PictureOptions {
  std::optional<std::string> file;  // the SVG to write
  std::optional<int> frame;         // of the top view; default the last
};

// Runs the scene and prints its frames; 0 when no check failed, 1 else, 2
// for a scene that does not happen in that world.
// `refuse`: host addresses whose protection changes are refused;
// `keepGoing`: frames go on past a failed check (not past a fault), and
// the figures at the end cover them all. With `picture.file`, also writes
// the scene's picture there.
int RunFrames(emu::ProcessOptions options, const std::string& scene, emu::shadow::WorldOptions world,
              int frames, const std::vector<uint32_t>& refuse, bool keepGoing = false,
              const PictureOptions& picture = {});

}  // namespace tools::simulate
