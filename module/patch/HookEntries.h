// The patch table with its hooks: for the installer, which writes the call
// and jump rows, and for the record of what it wrote, which reads them back.
// The hooks' addresses come from here alone (see patch/PatchTable.h).
#pragma once

#include "hooks/Hooks.h"
#include "patch/PatchTable.h"

inline constexpr HookEntries kHookEntries = {
    .entityShadowRequest = EntityShadowRequestHook,
    .playerFlag = PlayerFlagHook,
    .ownerCapture = ShadowOwnerCaptureHook,
    .renderObject = ShadowRenderObjectHook,
    .guardedEntityCall = GuardedEntityCallHook,
    .guardedShadowRequest = GuardedShadowRequestHook,
    .slotUpdate = ShadowSlotUpdateHook,
};

inline constexpr auto& kHookedPatchTable = kPatchTable<kHookEntries>;
