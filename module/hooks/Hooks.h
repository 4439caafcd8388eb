// Entry points of the routines the rewritten host code reaches. Each one
// follows the register contract of its host site (written above it in its
// .S file), so none of them is called from C++; only their addresses are
// taken.
#pragma once

extern "C" {
void EntityShadowRequestHook();
void ShadowOwnerCaptureHook();
void GuardedEntityCallHook();
void GuardedShadowRequestHook();
void PlayerFlagHook();
void ShadowSlotUpdateHook();
void ShadowRenderObjectHook();
}
