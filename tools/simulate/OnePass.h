// The one-pass demo: one pass of the game's shadow work over the
// OnePassWorld, in the host's order, through each rewritten place, with
// each hook run's host calls, writes, result and cost.
#pragma once

#include <vector>

#include "LaterChanges.h"
#include "PatchMap.h"
#include "Setup.h"

namespace tools::simulate {

// `changedLater`: what other plug-ins wrote before the pass; a hook site
// among them is theirs now.
void RunPass(Session& s, const PatchMap& map, const std::vector<emu::game::Piece>& changedLater);

}  // namespace tools::simulate
