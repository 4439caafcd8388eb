#include "ModuleFolder.h"

namespace tools {

std::string ModuleDirectory(const emu::ProcessOptions& options) {
  size_t slash = options.modulePath.rfind('\\');
  return slash == std::string::npos ? std::string()
                                    : options.modulePath.substr(0, slash);
}

}  // namespace tools
