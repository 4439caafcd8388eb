// A host call as the reports print it, by the substitute host's names.
#pragma once

#include <cstdint>
#include <string>

#include "Names.h"
#include "Process.h"

namespace tools {

std::string RoutineName(uint32_t address);  // "host" when not a known routine
// "SetupForThisEntity 0x706520  ecx=record0  (player)"
std::string FormatCall(const emu::HostCall& call, const Names& names);

}  // namespace tools
