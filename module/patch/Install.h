#pragma once

#include <stdint.h>

#include "host/Readable.h"

// Checks the host, then applies every change to it and logs the outcome.
void InstallHooks();

// The installer's record of its changes, by index: the patch table's rows
// in order, then the five size bytes.
constexpr unsigned kHostChangeCount = 19;
constexpr uint32_t ChangeBit(unsigned change) { return 1u << (kHostChangeCount - 1 - change); }

// The changes written (a refused protection change: not), as bits.
uint32_t WrittenChanges();
// The address of a change's first byte.
uintptr_t ChangePlace(unsigned change);
// Of changes, those whose place no longer holds the bytes the installer
// wrote. code is a span known readable; a place outside it is read only
// when the platform shows its pages readable.
uint32_t ChangedSinceAttach(uint32_t changes, Span code);
