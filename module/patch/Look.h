// A later look at the host: what other plug-ins changed after the attach,
// one line per place, each at most once in the process.
#pragma once

// Called by ShadowSlotUpdateHook (plain C form) on its first frame with the
// manager ready and every so many frames after it. Writes no host code.
extern "C" void LookAtHost();
