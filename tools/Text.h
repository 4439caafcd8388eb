// Hex and text helpers the reports share.
#pragma once

#include <cstdint>
#include <string>

#include "Bytes.h"
#include "Types.h"

namespace tools {

using emu::Hex;                            // 0x5E6664, Hex(v, 8): 0x005E6664
std::string HexBytes(const Bytes& bytes);  // "E8 12 00 00 00"
std::string Grouped(uint64_t value);       // 14,405,632
// One line, for error messages.
std::string OneLine(std::string text);

}  // namespace tools
