// --second-copy: a second copy of the module loads from scripts\ after the
// first has attached; shown is what it changed in the host and what it logged.
#pragma once

#include "Inputs.h"
#include "Process.h"

namespace tools::simulate {

void RunSecondCopy(emu::Process& p, const Inputs& in);

}  // namespace tools::simulate
