// Reading host code safely, and telling where a relative call or jump that
// another module wrote there leads.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "entry/Settings.h"

struct Span {
  uintptr_t begin, end;  // both 0: not readable
};

// The run of pages around address that the CPU can read. x86 has no
// execute-only pages, so PAGE_EXECUTE counts; reading a guard page would
// raise an exception in the game.
Span ReadableSpan(uintptr_t address);

inline bool IsReadable(uintptr_t address) { return ReadableSpan(address).end != 0; }

// Addresses inside a span already found readable need no second query.
inline bool IsReadable(uintptr_t address, Span known) {
  return address - known.begin < known.end - known.begin || IsReadable(address);
}

inline uint8_t ByteAt(uintptr_t address) {
  return *reinterpret_cast<const volatile uint8_t*>(address);
}

inline bool IsRel32(uintptr_t place) { return (ByteAt(place) & 0xFE) == 0xE8; }  // E8 or E9

// E8/E9 rel32: the destination, place + 5 + rel32.
inline uintptr_t Rel32Target(uintptr_t place) {
  return place + 5 + *reinterpret_cast<const volatile int32_t*>(place + 1);
}

enum class Target { InImage, InModule, InNoModule };

// Where the relative call or jump at place leads. imageEnd is worked out on
// first use (0 until then).
Target TargetOf(uintptr_t place, uintptr_t* imageEnd, HMODULE* module);

// What a redirected place leads into, as the log names it.
const char* Describe(Target where, HMODULE module, char (&path)[kMaxPath]);
