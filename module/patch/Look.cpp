#include "patch/Look.h"

#include <windows.h>

#include "host/Host.h"
#include "log/Log.h"
#include "patch/Patch.h"
#include "patch/PatchTable.h"
#include "patch/Redirect.h"
#include "patch/Written.h"

namespace {

constexpr uint8_t kRet = 0xC3;

// The lowest place the look reads: one query from it usually covers them all.
constexpr uintptr_t kLowestPlace = SITE_SLOT_UPDATE_NOPS;

// Places already logged, one bit each: the changes as ChangeBit gives them,
// then these two.
constexpr uint32_t kManagerOff = 1u << kHostChangeCount;
constexpr uint32_t kShadowCallTaken = kManagerOff << 1;
uint32_t Reported;

// Nothing read is longer than a page: its first and last pages are all it
// touches.
bool Readable(uintptr_t place, unsigned size, Span code) {
  return IsReadable(place, code) && IsReadable(place + size - 1, code);
}

// The bytes a row of the patch table covers; 0 for a place it has no row at.
constexpr unsigned RowSize(uintptr_t place) {
  for (const PatchRow& row : kRowPlaces)
    if (row.address == place) return row.size;
  return 0;
}

// The NOP run at 0x53EA08, as long as its row.
constexpr unsigned kSlotUpdateNopsSize = RowSize(SITE_SLOT_UPDATE_NOPS);
static_assert(kSlotUpdateNopsSize >= kRel32Size, "the run holds the game's load or call");

// The game's manager call put back over the NOP run at 0x53EA08, wherever
// in it the call now stands.
bool CallsManagerUpdate(uintptr_t place) {
  for (unsigned at = 0; at + kRel32Size <= kSlotUpdateNopsSize; ++at)
    if (ByteAt(place + at) == kCallRel32 && Rel32Target(place + at) == HOST_SHADOW_MANAGER_UPDATE)
      return true;
  return false;
}

// The game's own load of ECX before the call, and the call NOPed again: the
// hook reads no register, so nothing changes for it.
bool LoadsEcxOnly(uintptr_t place) {
  if (ByteAt(place) != HOST_LOAD_ECX_IMM32 ||
      *reinterpret_cast<const volatile uint32_t*>(place + 1) != HOST_SHADOW_MANAGER)
    return false;
  for (unsigned i = kRel32Size; i < kSlotUpdateNopsSize; ++i)
    if (ByteAt(place + i) != kNop) return false;
  return true;
}

// Where a relative call or jump at place leads, when outside the image. A
// region the platform reports lies within one allocation: a target inside
// the span of the host's code is in the image, and the loader need not be
// asked. The span's end address is already past it: a target there is the
// image header's or the loader's to place.
bool LeadsOut(uintptr_t place, Span code, uintptr_t* imageEnd, Target* where, HMODULE* module) {
  return Readable(place, kRel32Size, code) && IsRel32(place) &&
         Rel32Target(place) - code.begin >= code.end - code.begin &&
         (*where = TargetOf(place, imageEnd, module)) != Target::InImage;
}

}  // namespace

extern "C" void LookAtHost() {
  const Span code = ReadableSpan(kLowestPlace);
  uintptr_t imageEnd = 0;
  Target where;
  HMODULE module;
  char path[kMaxPath];

  if (!(Reported & kManagerOff) && Readable(HOST_SHADOW_MANAGER_UPDATE, 1, code) &&
      ByteAt(HOST_SHADOW_MANAGER_UPDATE) == kRet) {
    Reported |= kManagerOff;
    LogMessage(
        "[WARN] After start-up another plug-in turned the game's shadow manager "
        "off (0x706AB0 now returns at once): no dynamic shadow can show. SA-MP "
        "crash-fix plug-ins do this; see README.txt.");
  }
  if (!(Reported & kShadowCallTaken) &&
      LeadsOut(SITE_CHARACTER_SHADOW_CALL, code, &imageEnd, &where, &module)) {
    Reported |= kShadowCallTaken;
    LogMessage(
        "[WARN] After start-up %s took over drawing characters' shadows (the "
        "call at 0x706662): shadows still show, drawn by it, and WeaponShadow "
        "has no effect on them.",
        Describe(where, module, path));
  }

  const uint32_t changed = ChangedSinceAttach(WrittenChanges & ~Reported, code);
  if (changed == 0) return;
  for (unsigned change = 0; change < kHostChangeCount; ++change) {
    if (!(changed & ChangeBit(change))) continue;
    const uintptr_t place = ChangePlace(change);
    const bool slotUpdateNops = place == SITE_SLOT_UPDATE_NOPS;
    if (slotUpdateNops && LoadsEcxOnly(place)) continue;
    Reported |= ChangeBit(change);
    if (slotUpdateNops && CallsManagerUpdate(place))
      LogMessage(
          "[WARN] After start-up another plug-in put the game's shadow manager "
          "call back at 0x53EA08: the manager now runs twice a frame and other "
          "characters' shadows barely show; see README.txt.");
    else if (LeadsOut(place, code, &imageEnd, &where, &module))
      LogMessage(
          "[WARN] After start-up %s changed 0x%X, which Corvanthelmix had "
          "rewritten: shadows may not work as set; remove one of the two "
          "plug-ins.",
          Describe(where, module, path), static_cast<unsigned>(place));
    else
      LogMessage(
          "[WARN] After start-up another plug-in changed 0x%X, which "
          "Corvanthelmix had rewritten: shadows may not work as set; remove "
          "one of the two plug-ins.",
          static_cast<unsigned>(place));
  }
}
