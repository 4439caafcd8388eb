// The few types every floor of emu/ shares: the failure of a run, the
// register record and the local clock. Includes nothing of emu/.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace emu {

// Any failure of an emulation run: unmapped access, write to protected
// memory, instruction limit, unexpected host code, unknown import.
struct Fault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Regs {
  uint32_t eax = 0, ecx = 0, edx = 0, ebx = 0, esp = 0, ebp = 0, esi = 0,
           edi = 0;
};

struct LocalTime {
  uint16_t year = 2026, month = 12, dayOfWeek = 3, day = 16;
  uint16_t hour = 12, minute = 0, second = 0, milliseconds = 0;
};

}  // namespace emu
