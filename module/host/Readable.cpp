#include "host/Readable.h"

#include <windows.h>

// x86 has no execute-only pages, so PAGE_EXECUTE counts; reading a guard
// page would raise an exception in the game. Protect is undefined for
// memory not committed, so the state decides first.
Span ReadableSpan(uintptr_t address) {
  MEMORY_BASIC_INFORMATION region;
  const DWORD anyAccess = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY |
                          PAGE_EXECUTE | PAGE_EXECUTE_READ |
                          PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  if (VirtualQuery(reinterpret_cast<const void*>(address), &region,
                   sizeof region) == sizeof region &&
      region.State == MEM_COMMIT && (region.Protect & anyAccess) != 0 &&
      (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(region.BaseAddress);
    return {begin, begin + region.RegionSize};
  }
  return {0, 0};
}

bool IsReadable(uintptr_t address) { return ReadableSpan(address).end != 0; }
