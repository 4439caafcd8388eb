// The byte string every tool passes around: a file, a place's bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace tools {

using Bytes = std::vector<uint8_t>;

}  // namespace tools
