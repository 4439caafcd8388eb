// Places another module already redirected: a relative call or jump (E8 or
// E9) at a place the installer is about to rewrite, where it leads, and
// whether it leads into another copy of this module. IsReadable, to ask
// before a place is read, comes with host/Readable.h.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "host/Readable.h"
#include "log/Log.h"
#include "patch/Patch.h"

inline bool IsRel32(uintptr_t place) { return (ByteAt(place) & 0xFE) == kCallRel32; }  // E8 or E9

enum class Target { InImage, InModule, InNoModule };

// Where the relative call or jump at place leads; module: the module it
// leads into (InModule only). imageEnd: the end of the executable's image,
// worked out on first use (0 until then).
Target TargetOf(uintptr_t place, uintptr_t* imageEnd, HMODULE* module);

// What a redirected place leads into, as the log names it: the module's
// file (written into path), or memory of no module.
const char* Describe(Target where, HMODULE module, char (&path)[kMaxPath]);

enum class Redirection : uint8_t {
  None,          // leads into the executable's image: its own code
  ToOtherCode,   // leads out of it
  ToSecondCopy,  // leads into another copy of this module (logged)
};

// The place holds E8 or E9: where it leads. Rare path.
Redirection RedirectionAt(uintptr_t place, uintptr_t* imageEnd);

// The warning for a place about to be written over a redirection.
void WarnRedirected(uintptr_t place, uintptr_t* imageEnd);
