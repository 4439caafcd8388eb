// --later: the changes other plug-ins make once the game runs, made before
// their frames, and the driver of the frames after the one-pass demo that
// shows the module's later looks and the lines they log.
#pragma once

#include <string>
#include <vector>

#include "CommandLine.h"
#include "Process.h"

namespace tools::simulate {

// Makes the changes due before frame 1, the demo's slot update, and
// returns what they wrote.
std::vector<emu::game::Piece> MakeChangesBeforePass(emu::Process& p,
                                                    const std::vector<Args::Later>& later,
                                                    const std::string& dir);

// `linesBefore`: debugger messages already shown.
void RunLaterFrames(emu::Process& p, const std::vector<Args::Later>& later,
                    const std::string& dir, size_t linesBefore);

}  // namespace tools::simulate
