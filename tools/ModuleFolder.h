// Where the module sits in the emulated file system: its files go beside it.
#pragma once

#include <string>

#include "Process.h"

namespace tools {

// The emulated directory of the module ("C:\...\GTA San Andreas").
std::string ModuleDirectory(const emu::ProcessOptions& options);

}  // namespace tools
