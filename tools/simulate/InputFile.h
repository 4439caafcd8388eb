// An input file the user names, read whole before anything runs.
#pragma once

#include <string>

#include "Bytes.h"
#include "Errors.h"

namespace tools {

// Reads a whole regular file or throws InputError naming it as `what`.
Bytes ReadInputFile(const std::string& path, const std::string& what);

}  // namespace tools
