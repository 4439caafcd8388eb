// The patch table with its hooks: for the installer, which writes the call
// and jump rows, and for the record of what it wrote, which reads them back.
// The hooks' addresses come from here alone (see patch/PatchTable.h).
#pragma once

#include "hooks/Hooks.h"
#include "patch/PatchTable.h"

inline constexpr HookEntries kHookEntries = {
    EntityShadowRequestHook, PlayerFlagHook,        ShadowOwnerCaptureHook,
    ShadowRenderObjectHook,  GuardedEntityCallHook, GuardedShadowRequestHook,
    ShadowSlotUpdateHook,
};

inline constexpr auto& kHookedPatchTable = kPatchTable<kHookEntries>;
