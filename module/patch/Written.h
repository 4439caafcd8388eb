// Which of its changes the installer wrote, and which of those still hold
// the bytes it wrote: what the later look compares the host with.
#pragma once

#include <stdint.h>

#include "host/Readable.h"

// The changes written (a refused protection change: not), as ChangeBit
// gives them. Set once, at the end of the attach.
extern uint32_t WrittenChanges;

// Of changes, those whose place no longer holds the bytes the installer
// wrote. code is a span known readable; a place outside it is read only
// when the platform shows its pages readable.
uint32_t ChangedSinceAttach(uint32_t changes, Span code);
