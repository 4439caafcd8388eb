// The settings the module read at the attach, each as the platform's
// profile reader answered it and where the value came from.
#pragma once

#include <optional>

#include "Bytes.h"
#include "Process.h"

namespace tools::simulate {

// `ini`: the settings file placed beside the module, if any.
void PrintSettingsRead(emu::Process& p, const std::optional<Bytes>& ini);

}  // namespace tools::simulate
