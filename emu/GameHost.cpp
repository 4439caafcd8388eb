/*
 * Keeps the fixed table of host routines, with each one's call form and stack argument count,
 * finds a routine by its exact entry address, and derives the byte that fills host code from each
 * address.
 */
#include "GameHost.h"

#include <algorithm>

namespace emu::game {

const std::vector<Routine>& Routines() {
  // Built on first use and never changed, so the pointers FindRoutine hands out stay valid for the
  // rest of the run.
  static const std::vector<Routine> routines = {
      {kRequestShadow, "RequestShadow", CallForm::Member, 1},
      {kEntityPrepare, "EntityPrepare", CallForm::Member, 0},
      {kRecordProcess, "RecordProcess", CallForm::Member, 0},
      {kEntityGuarded, "EntityGuarded", CallForm::Member, 3},
      {kRecordBind, "RecordBind", CallForm::Member, 1},
      {kManagerUpdate, "ManagerUpdate", CallForm::Member, 0},
      {kManagerShutdown, "ManagerShutdown", CallForm::Member, 0},
      {kManagerInit, "ManagerInit", CallForm::Member, 0},
      {kSlotUpdateTail, "SlotUpdateTail", CallForm::Plain, 0},
      {kForAllParts, "ForAllParts", CallForm::Plain, 3},
      {kRenderPart, "RenderPart", CallForm::Plain, 2},
      {kFramePrepare, "FramePrepare", CallForm::Plain, 1},
      {kGetHierarchy, "GetHierarchy", CallForm::Plain, 1},
      {kBoneIndex, "BoneIndex", CallForm::Plain, 2},
      {kBoneMatrices, "BoneMatrices", CallForm::Plain, 1},
      {kWeaponPlaced, "WeaponPlaced", CallForm::Member, 1},
      {kFrameUpdated, "FrameUpdated", CallForm::Plain, 1},
  };
  return routines;
}

// Linear search; an address inside a routine rather than at its first byte gives null.
const Routine* FindRoutine(uint32_t address) {
  for (const Routine& r : Routines())
    if (r.address == address) return &r;
  return nullptr;
}

uint8_t CodeFill(uint32_t address) {
  // A fixed integer hash of the address: neighbouring bytes differ, and a
  // block copied to another place no longer matches its new addresses.
  uint32_t x = address * 0x9E3779B1u;
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  x *= 0xC2B2AE35u;
  x ^= x >> 16;
  // Only the low byte of the mixed word is kept.
  return uint8_t(x);
}

}  // namespace emu::game
