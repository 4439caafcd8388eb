// The only code that changes host memory protection or writes host code.
// Each primitive makes exactly its bytes writable, writes them in address
// order, gives the previous protection back and flushes the instruction
// cache for them. False: the protection change was refused, nothing written.
#pragma once

#include <stdint.h>

// Writes one byte.
bool PatchByte(uintptr_t address, uint8_t value);
// Fills count bytes with NOP (90).
bool PatchNops(uintptr_t address, uint32_t count);
// E8 rel32: CALL target, rel32 = target - (address + 5).
bool PatchCall(uintptr_t address, const void* target);
// E9 rel32 then length - 5 NOPs, as one block of length bytes.
bool PatchJump(uintptr_t address, const void* target, uint32_t length);
