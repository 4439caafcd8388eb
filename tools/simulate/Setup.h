// The emulated game as the command line sets it up before the attach
// (another plug-in's jump, refused protection changes, the shadow manager
// not yet set up), and the opening lines that describe it.
#pragma once

#include "CommandLine.h"
#include "Inputs.h"
#include "Names.h"
#include "Process.h"

namespace tools::simulate {

// The process every report reads, with the names they give its addresses.
struct Session {
  emu::Process& p;
  Names names;
};

Session Prepare(emu::Process& p, const Args& args, const Inputs& in);
void PrintSetup(const Session& s, const Args& args, const Inputs& in);

}  // namespace tools::simulate
