// The host's changes, as data: the patch table's fourteen rows in the order
// applied, then the five size bytes, with what each writes. The installer
// applies it; the later look compares the host with it.
//
// The hooks the call and jump rows lead to are handed in: their addresses
// come from patch/HookEntries.h, which only the installer and the record of
// what it wrote include, so nothing this header includes leads to the hooks.
// The later look, which the slot update hook calls, reads the places here,
// and through that record (patch/Written.h) the hooks' addresses too, to see
// that each call and jump still leads to its hook.
#pragma once

#include <stdint.h>

#include "config/Settings.h"
#include "host/Host.h"

enum class Kind : uint8_t { Call, Nops, Byte, Jump, ShortJump };

struct PatchRow {
  uint32_t address;
  Kind kind;
  uint8_t size;   // bytes the row covers
  uint8_t value;  // the byte a byte row writes; a short jump's rel8
  void (*hook)();
};

// The entry point each call or jump row leads to.
struct HookEntries {
  void (*entityShadowRequest)();
  void (*playerFlag)();
  void (*ownerCapture)();
  void (*renderObject)();
  void (*guardedEntityCall)();
  void (*guardedShadowRequest)();
  void (*slotUpdate)();
};

// The host's changes, in the order applied, leading to the hooks given.
template <const HookEntries& hooks>
inline constexpr PatchRow kPatchTable[] = {
    {SITE_ENTITY_SHADOW_REQUEST, Kind::Call, 5, 0, hooks.entityShadowRequest},
    {SITE_PED_SHADOW_REQUEST_NOPS, Kind::Nops, 11, 0, nullptr},
    {SITE_REQUEST_QUALITY_JUMP, Kind::Byte, 1, 0xEB, nullptr},  // jcc short -> jmp short
    {SITE_PED_QUALITY_JUMP, Kind::Byte, 1, 0xEB, nullptr},      // jcc short -> jmp short
    // jcc short -> EB 00, a jump to the next instruction: a plug-in that
    // later writes EB over the opcode to force the jump leaves it as it is
    // (over 90 90 it would leave EB 90, a jump into another function).
    {SITE_STENCIL_BRANCH_1, Kind::ShortJump, 2, 0, nullptr},
    {SITE_STENCIL_BRANCH_2, Kind::ShortJump, 2, 0, nullptr},
    {SITE_PLAYER_FLAG, Kind::Jump, 15, 0, hooks.playerFlag},
    // The intensity a record starts at when GetRealTimeShadow (0x706970)
    // hands it to an entity: full at once, the most the manager's update
    // steps a kept record up to. Not decompiled in the public sources, so
    // the game's own byte is not known.
    {SITE_NEW_RECORD_INTENSITY, Kind::Byte, 1, RECORD_FULL_INTENSITY, nullptr},
    {SITE_OWNER_CAPTURE, Kind::Call, 5, 0, hooks.ownerCapture},
    {SITE_RENDER_OBJECT, Kind::Call, 5, 0, hooks.renderObject},
    {SITE_GUARDED_ENTITY_CALL, Kind::Call, 5, 0, hooks.guardedEntityCall},
    {SITE_GUARDED_SHADOW_REQUEST, Kind::Call, 5, 0, hooks.guardedShadowRequest},
    {SITE_SLOT_UPDATE_NOPS, Kind::Nops, 10, 0, nullptr},
    {SITE_SLOT_UPDATE, Kind::Call, 5, 0, hooks.slotUpdate},
};

// The size bytes, after the table: the shadow exponent, the three blur
// exponents, the pass byte.
inline constexpr uint32_t kSizeSites[] = {SITE_SHADOW_EXPONENT, SITE_BLUR_EXPONENT_1,
                                   SITE_BLUR_EXPONENT_2, SITE_BLUR_EXPONENT_3,
                                   SITE_BLUR_PASSES};

// The rows without their hooks: places, kinds and sizes, all the later look
// needs.
inline constexpr HookEntries kNoHooks = {};
inline constexpr auto& kRowPlaces = kPatchTable<kNoHooks>;

inline constexpr unsigned kRowCount = sizeof kRowPlaces / sizeof kRowPlaces[0];
inline constexpr unsigned kSizeByteCount = sizeof kSizeSites / sizeof kSizeSites[0];

// Every change by index: the rows in order, then the size bytes.
inline constexpr unsigned kHostChangeCount = kRowCount + kSizeByteCount;
static_assert(kHostChangeCount == 19, "fourteen rows and five size bytes");

// A change's bit in a record of changes: the first change in the highest
// bit, so that the record is built one change at a time by doubling.
constexpr uint32_t ChangeBit(unsigned change) { return 1u << (kHostChangeCount - 1 - change); }

inline constexpr uint32_t kAllWritten = (1u << kHostChangeCount) - 1;

// Adds the next change's result (1 written, 0 not) to a record built in
// change order: one instruction per change, as a count takes.
constexpr uint32_t Record(uint32_t written, int ok) { return written * 2 + uint32_t(ok); }

// The address of a change's first byte.
constexpr uintptr_t ChangePlace(unsigned change) {
  return change < kRowCount ? kRowPlaces[change].address : kSizeSites[change - kRowCount];
}


// The game keeps the pass count in one byte: a larger count is cut to its
// low 8 bits, as the byte would hold it, and a negative one, which no byte
// can mean, gives the default count of 2.
inline uint8_t PassByte(int32_t passes) {
  return passes < 0 ? 2 : static_cast<uint8_t>(passes);
}

// 2^exponent pixels a side, from 128 (7) to 2048 (11): a size between two
// powers of two gets the lower one.
inline uint8_t SizeExponent(int32_t size) {
  if (size >= 2048) return 11;
  if (size >= 1024) return 10;
  if (size >= 512) return 9;
  if (size >= 256) return 8;
  return 7;
}

// What the size bytes get from the settings, in the order of kSizeSites.
struct SizeBytes {
  uint8_t value[kSizeByteCount];
};
inline SizeBytes SizeBytesFor(const SettingsRecord& settings) {
  const uint8_t blur = SizeExponent(settings.BlurResolution);
  return {{SizeExponent(settings.Resolution), blur, blur, blur, PassByte(settings.BlurPasses)}};
}
