// The simulator's frame-by-frame view: a scene of the game's world run for
// a number of frames, one line per frame with each shadow slot's owner and
// intensity, and what the checks found.
#pragma once

#include <string>
#include <vector>

#include "Process.h"

namespace tools {

// Prints the scenes one can name.
void ListScenes();
// Runs the scene and prints its frames; 0 when no check failed, 1 else.
// `refuse`: host addresses whose protection changes are refused.
int RunFrames(emu::ProcessOptions options, const std::string& scene, int frames,
              const std::vector<uint32_t>& refuse);

}  // namespace tools
