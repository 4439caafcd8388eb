// The few types every floor of the platform (and the game on it) shares:
// the failure of a run, the register record, the local clock and the one
// hex formatter. Includes nothing else.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace emu {

// Any failure of an emulation run: unmapped access, write to protected
// memory, instruction limit, unexpected host code, unknown import.
struct Fault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "0x5E6664"; with digits, zero-padded ("0x005E6664" for 8).
inline std::string Hex(uint32_t value, int digits = 0) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

struct Regs {
  uint32_t eax = 0, ecx = 0, edx = 0, ebx = 0, esp = 0, ebp = 0, esi = 0,
           edi = 0;
};

// Registers the game's code holds where it reaches a rewritten place: a
// distinct value in each, so that a hook that loses a callee-saved one, or
// reads one it should not, shows.
inline Regs HostRegs() {
  Regs regs;
  regs.eax = 0xA0A0A0A0;
  regs.ecx = 0xC0C0C0C0;
  regs.edx = 0xD0D0D0D0;
  regs.ebx = 0xB0B0B0B0;
  regs.esi = 0x51515151;
  regs.edi = 0xD1D1D1D1;
  regs.ebp = 0xBBBB0000;
  return regs;
}

struct LocalTime {
  uint16_t year = 2026, month = 12, dayOfWeek = 3, day = 16;
  uint16_t hour = 12, minute = 0, second = 0, milliseconds = 0;
};

}  // namespace emu
