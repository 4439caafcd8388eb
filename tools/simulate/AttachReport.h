// The module's attach: run once with the host snapshotted around it, then
// reported: its result and host calls, the debugger output and the log file.
#pragma once

#include <optional>
#include <string>

#include "Inputs.h"
#include "PatchMap.h"
#include "Setup.h"

namespace tools::simulate {

struct Attached {
  uint32_t result = 0;  // DllMain's
  uint64_t instructions = 0;
  std::string fault;  // --exe only: where the attach stopped on that file
  PatchMap map;
  // The host check's two signature bytes as they were before the attach;
  // `mapped` false when the executable has no section there.
  struct {
    bool mapped = false;
    uint8_t first = 0, second = 0;
  } signature;
};

// A fault stops the simulator, except on the player's own executable.
Attached Attach(Session& s, bool ownExecutable);
void PrintAttach(const Session& s, const Attached& attached);
// The debugger output and the log file beside the module.
void PrintLogs(const Inputs& in, const emu::Process& p);
// "<indent>Log file PATH (N lines)" and its lines; false when not written.
bool PrintLogFile(const emu::FileSystem& fs, const std::string& path, const std::string& indent);

}  // namespace tools::simulate
