// The patch map as the simulator prints it: each host change's old and new
// bytes, what a size byte means, and where a call or jump now leads; for
// --exe, the file's own bytes at each place and their file offsets.
#pragma once

#include "PatchMap.h"
#include "PeImage.h"
#include "Process.h"

namespace tools::simulate {

// The place has bytes in the executable's file.
bool InFile(const emu::PeImage& exe, const HostChange& c);

// `exe`: the player's executable mapped in place of the substitute image.
void PrintPatchMap(const emu::Process& p, const PatchMap& map, const emu::PeImage* exe);

}  // namespace tools::simulate
