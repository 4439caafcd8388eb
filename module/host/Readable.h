// Which host memory the module may read: a read of a page that is not
// committed, not accessible or guarded would fault inside the game, so
// every look at host code the installer makes is asked for first.
#pragma once

#include <stdint.h>

struct Span {
  uintptr_t begin, end;  // both 0: not readable
};

// The run of pages around address that the CPU can read.
Span ReadableSpan(uintptr_t address);

bool IsReadable(uintptr_t address);

// Addresses inside a span already found readable need no second query.
inline bool IsReadable(uintptr_t address, Span known) {
  return address - known.begin < known.end - known.begin || IsReadable(address);
}

inline uint8_t ByteAt(uintptr_t address) {
  return *reinterpret_cast<const volatile uint8_t*>(address);
}
