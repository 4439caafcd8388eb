/*
 * Host code is written by five primitives that share one sequence: MakeWritable opens exactly the
 * bytes to be written, the encoding is stored, and RestoreAndFlush hands back the saved protection
 * and flushes those bytes from the instruction cache. The saved protection travels between these
 * steps in the caller's local previous, so they run in that order within one call.
 */
#include "patch/Patch.h"

#include <windows.h>
#include <string.h>

namespace {


// Computed modulo 2^32: every target is reachable, a backward one gives a
// negative displacement.
uint32_t Rel32(uintptr_t address, const void* target) {
  // Example: address 0x1000 and target 0x2000 give 0x2000 - 0x1005 = 0xFFB; target 0x0F00 gives
  // 0xFFFFFEFB, which is -0x105.
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target) -
                               (address + kRel32Size));
}

bool MakeWritable(uintptr_t address, uint32_t size, DWORD* previous) {
  // Execute is kept along with write, so the bytes stay runnable while they are written.
  return VirtualProtect(reinterpret_cast<void*>(address), size,
                        PAGE_EXECUTE_READWRITE, previous) != 0;
}

// A refused restore leaves the range writable; the bytes are written all
// the same, so the write still counts as done.
void RestoreAndFlush(uintptr_t address, uint32_t size, DWORD previous) {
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
  // Unlike the volatile stores, memset sets no order among the NOP bytes.
  memset(reinterpret_cast<void*>(address), kNop, count);
}

}  // namespace

int PatchByte(uintptr_t address, uint8_t value) {
  DWORD previous;
  if (!MakeWritable(address, 1, &previous)) return 0;
  *reinterpret_cast<volatile uint8_t*>(address) = value;
  RestoreAndFlush(address, 1, previous);
  return 1;
}

int PatchNops(uintptr_t address, uint32_t count) {
  DWORD previous;
  if (!MakeWritable(address, count, &previous)) return 0;
  WriteNops(address, count);
  RestoreAndFlush(address, count, previous);
  return 1;
}

int PatchCall(uintptr_t address, const void* target) {
  DWORD previous;
  if (!MakeWritable(address, kRel32Size, &previous)) return 0;
  WriteRel32(address, kCallRel32, target);
  RestoreAndFlush(address, kRel32Size, previous);
  return 1;
}

int PatchJump(uintptr_t address, const void* target, uint32_t length) {
  // A length below five cannot hold the E9 rel32, so 0 is returned before the protection is
  // touched.
  if (length < kRel32Size) return 0;
  DWORD previous;
  if (!MakeWritable(address, length, &previous)) return 0;
  WriteRel32(address, kJumpRel32, target);
  // For a 15-byte row, E9 and its four displacement bytes are followed by ten NOPs that fill the
  // rest of the block.
  WriteNops(address + kRel32Size, length - kRel32Size);
  RestoreAndFlush(address, length, previous);
  return 1;
}

int PatchShortJump(uintptr_t address, int8_t rel8) {
  DWORD previous;
  if (!MakeWritable(address, 2, &previous)) return 0;
  *reinterpret_cast<volatile uint8_t*>(address) = kJumpRel8;
  *reinterpret_cast<volatile uint8_t*>(address + 1) = static_cast<uint8_t>(rel8);
  RestoreAndFlush(address, 2, previous);
  return 1;
}
