#include "patch/Patch.h"

#include <windows.h>
#include <string.h>

namespace {

constexpr uint8_t kNop = 0x90;
constexpr uint8_t kCallRel32 = 0xE8;
constexpr uint8_t kJumpRel32 = 0xE9;
constexpr uint32_t kRel32Length = 5;

// Computed modulo 2^32: every target is reachable, a backward one gives a
// negative displacement.
uint32_t Rel32(uintptr_t address, const void* target) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target) -
                               (address + kRel32Length));
}


bool Unprotect(uintptr_t address, uint32_t size, DWORD* previous) {
  return VirtualProtect(reinterpret_cast<void*>(address), size,
                        PAGE_EXECUTE_READWRITE, previous) != 0;
}

// A refused restore leaves the range writable; the bytes are written all
// the same, so the write still counts as done.
void Reprotect(uintptr_t address, uint32_t size, DWORD previous) {
  DWORD scratch;
  VirtualProtect(reinterpret_cast<void*>(address), size, previous, &scratch);
  FlushInstructionCache(GetCurrentProcess(),
                        reinterpret_cast<void*>(address), size);
}

// Volatile stores keep the opcode before its displacement.
void WriteRel32(uintptr_t address, uint8_t opcode, const void* target) {
  *reinterpret_cast<volatile uint8_t*>(address) = opcode;
  *reinterpret_cast<volatile uint32_t*>(address + 1) = Rel32(address, target);
}

void WriteNops(uintptr_t address, uint32_t count) {
  memset(reinterpret_cast<void*>(address), kNop, count);
}

}  // namespace

bool PatchByte(uintptr_t address, uint8_t value) {
  DWORD previous;
  if (!Unprotect(address, 1, &previous)) return false;
  *reinterpret_cast<volatile uint8_t*>(address) = value;
  Reprotect(address, 1, previous);
  return true;
}

bool PatchNops(uintptr_t address, uint32_t count) {
  DWORD previous;
  if (!Unprotect(address, count, &previous)) return false;
  WriteNops(address, count);
  Reprotect(address, count, previous);
  return true;
}

bool PatchCall(uintptr_t address, const void* target) {
  DWORD previous;
  if (!Unprotect(address, kRel32Length, &previous)) return false;
  WriteRel32(address, kCallRel32, target);
  Reprotect(address, kRel32Length, previous);
  return true;
}

bool PatchJump(uintptr_t address, const void* target, uint32_t length) {
  if (length < kRel32Length) return false;
  DWORD previous;
  if (!Unprotect(address, length, &previous)) return false;
  WriteRel32(address, kJumpRel32, target);
  WriteNops(address + kRel32Length, length - kRel32Length);
  Reprotect(address, length, previous);
  return true;
}
