// The --exe report: the player's own executable judged as the module would
// find it (its size, sections, signature bytes, the host check's verdict),
// then its patch map.
#pragma once

#include "AttachReport.h"
#include "Inputs.h"
#include "Setup.h"

namespace tools::simulate {

// The exit status: 1 when the attach stopped on this file, 0 else.
int ReportExe(const Session& s, const Inputs& in, const Attached& attached);

}  // namespace tools::simulate
