// The only code that changes host memory protection or writes host code.
// Each primitive makes exactly its bytes writable, writes them in address
// order, gives the previous protection back and flushes the instruction
// cache for them. 1 when written; 0: the protection change was refused,
// nothing written (an int, which the installer's record takes as a bit).
#pragma once

#include <stdint.h>

// The encodings the primitives write, and what the later look reads back.
constexpr uint8_t kNop = 0x90;
constexpr uint8_t kCallRel32 = 0xE8;
constexpr uint8_t kJumpRel32 = 0xE9;
constexpr uint8_t kJumpRel8 = 0xEB;
constexpr uint32_t kRel32Size = 5;

// Where the E8 or E9 rel32 at place leads: place + 5 + rel32.
inline uintptr_t Rel32Target(uintptr_t place) {
  return place + kRel32Size + *reinterpret_cast<const volatile int32_t*>(place + 1);
}

// Writes one byte.
int PatchByte(uintptr_t address, uint8_t value);
// Fills count bytes with NOP (90).
int PatchNops(uintptr_t address, uint32_t count);
// E8 rel32: CALL target, rel32 = target - (address + 5).
int PatchCall(uintptr_t address, const void* target);
// E9 rel32 then length - 5 NOPs, as one block of length bytes.
int PatchJump(uintptr_t address, const void* target, uint32_t length);
// EB rel8: JMP short +2+rel8, both bytes as one block.
int PatchShortJump(uintptr_t address, int8_t rel8);
