#include "patch/Install.h"

#include <windows.h>

#include "config/Settings.h"
#include "hooks/Hooks.h"
#include "host/Build.h"
#include "host/Host.h"
#include "log/Log.h"
#include "patch/Patch.h"
#include "patch/Redirect.h"

namespace {

enum class Kind : uint8_t { Call, Nops, Byte, Jump, ShortJump };

struct PatchRow {
  uint32_t address;
  Kind kind;
  uint8_t size;   // bytes the row covers
  uint8_t value;  // the byte a byte row writes; a short jump's rel8
  void (*hook)();
};

// The host's changes, in the order applied.
constexpr PatchRow kPatchTable[] = {
    {SITE_ENTITY_SHADOW_REQUEST, Kind::Call, 5, 0, EntityShadowRequestHook},
    {SITE_SHADOW_NOPS, Kind::Nops, 11, 0, nullptr},
    {SITE_REQUEST_BRANCH, Kind::Byte, 1, 0xEB, nullptr},  // jcc short -> jmp short
    {SITE_ENTITY_BRANCH, Kind::Byte, 1, 0xEB, nullptr},   // jcc short -> jmp short
    // jcc short -> EB 00, a jump to the next instruction: a plug-in that
    // later writes EB over the opcode to force the jump leaves it as it is
    // (over 90 90 it would leave EB 90, a jump into another function).
    {SITE_STENCIL_BRANCH_1, Kind::ShortJump, 2, 0, nullptr},
    {SITE_STENCIL_BRANCH_2, Kind::ShortJump, 2, 0, nullptr},
    {SITE_PLAYER_FLAG, Kind::Jump, 15, 0, PlayerFlagHook},
    // In GetRealTimeShadow (0x706970), where the game hands a free record
    // to an entity; not decompiled in the public sources, so its original
    // byte is not known. 100 is the full intensity of a record, the value
    // the manager's update steps a kept record up to.
    {SITE_SHADOW_DISTANCE, Kind::Byte, 1, 100, nullptr},
    {SITE_OWNER_CAPTURE, Kind::Call, 5, 0, ShadowOwnerCaptureHook},
    {SITE_RENDER_OBJECT, Kind::Call, 5, 0, ShadowRenderObjectHook},
    {SITE_GUARDED_ENTITY_CALL, Kind::Call, 5, 0, GuardedEntityCallHook},
    {SITE_GUARDED_SHADOW_REQUEST, Kind::Call, 5, 0, GuardedShadowRequestHook},
    {SITE_SLOT_UPDATE_NOPS, Kind::Nops, 10, 0, nullptr},
    {SITE_SLOT_UPDATE, Kind::Call, 5, 0, ShadowSlotUpdateHook},
};

// The size bytes, after the table: the shadow exponent, the three blur
// exponents, the pass byte.
constexpr uint32_t kSizeSites[] = {SITE_SHADOW_EXPONENT, SITE_BLUR_EXPONENT_1,
                                   SITE_BLUR_EXPONENT_2, SITE_BLUR_EXPONENT_3,
                                   SITE_BLUR_PASSES};

constexpr unsigned kRowCount = sizeof kPatchTable / sizeof kPatchTable[0];
static_assert(kRowCount + sizeof kSizeSites / sizeof kSizeSites[0] == kHostChangeCount,
              "every change has its place in the record");
// Another module can have redirected a place only where a relative call or
// jump fits: the rows of five bytes or more.
constexpr bool MayBeRedirected(const PatchRow& row) { return row.size >= kRel32Size; }

constexpr uint32_t FirstPlace() {
  uint32_t begin = 0xFFFFFFFF;
  for (const PatchRow& row : kPatchTable)
    if (MayBeRedirected(row) && row.address < begin) begin = row.address;
  return begin;
}

constexpr uint32_t PlacesEnd() {
  uint32_t end = 0;
  for (const PatchRow& row : kPatchTable)
    if (MayBeRedirected(row) && row.address + row.size > end) end = row.address + row.size;
  return end;
}

constexpr bool EachRel32WithinOnePage() {
  for (const PatchRow& row : kPatchTable)
    if (MayBeRedirected(row) && (row.address & 0xFFF) > 0x1000 - kRel32Size) return false;
  return true;
}
// A place is read after one query for the page of its first byte.
static_assert(EachRel32WithinOnePage(), "a place's five bytes straddle two pages");

// The span the rows of five bytes or more lie in.
constexpr uint32_t kPlacesBegin = FirstPlace();
constexpr uint32_t kPlacesEnd = PlacesEnd();

// The record of written changes is built a change at a time, the first
// change in the highest bit: one instruction per change, as a count takes.
constexpr uint32_t Record(uint32_t written, int ok) { return written * 2 + uint32_t(ok); }
constexpr uint32_t BitOf(unsigned change) { return ChangeBit(change); }
constexpr uint32_t kAllWritten = (1u << kHostChangeCount) - 1;

inline __attribute__((always_inline)) int Apply(const PatchRow& row) {
  switch (row.kind) {
    case Kind::Call: return PatchCall(row.address, reinterpret_cast<const void*>(row.hook));
    case Kind::Nops: return PatchNops(row.address, row.size);
    case Kind::Byte: return PatchByte(row.address, row.value);
    case Kind::Jump: return PatchJump(row.address, reinterpret_cast<const void*>(row.hook), row.size);
    case Kind::ShortJump: return PatchShortJump(row.address, static_cast<int8_t>(row.value));
  }
  return 0;
}

constexpr uint32_t kSecondCopy = 0x80000000;
static_assert(kRowCount < 31, "a row's bit would meet kSecondCopy");

// One bit per row whose place leads out of the executable's image, or
// kSecondCopy. Unrolled: on the common path each place costs a byte test.
uint32_t FindRedirectedInReadablePlaces(uintptr_t* imageEnd) {
  uint32_t redirected = 0;
#pragma GCC unroll 16
  for (unsigned i = 0; i < kRowCount; ++i) {
    const uintptr_t place = kPatchTable[i].address;
    if (!MayBeRedirected(kPatchTable[i]) || !IsRel32(place)) continue;
    const Redirection found = RedirectionAt(place, imageEnd);
    if (found == Redirection::ToSecondCopy) return kSecondCopy;
    redirected |= uint32_t(found == Redirection::ToOtherCode) << i;
  }
  return redirected;
}

// The same where the pages from the lowest place on differ in protection:
// each place is read only when its page is readable.
__attribute__((noinline)) uint32_t FindRedirected(uintptr_t* imageEnd) {
  uint32_t redirected = 0;
  for (unsigned i = 0; i < kRowCount; ++i) {
    const uintptr_t place = kPatchTable[i].address;
    if (!MayBeRedirected(kPatchTable[i]) || !IsReadable(place) || !IsRel32(place)) continue;
    const Redirection found = RedirectionAt(place, imageEnd);
    if (found == Redirection::ToSecondCopy) return kSecondCopy;
    redirected |= uint32_t(found == Redirection::ToOtherCode) << i;
  }
  return redirected;
}

// Rare path: the table, each redirected place warned of just before it is
// written. Gives the rows written, as the record of written changes holds
// them.
__attribute__((noinline)) uint32_t ApplyWarningOfRedirected(uint32_t redirected,
                                                            uintptr_t* imageEnd) {
  uint32_t written = 0;
  for (unsigned i = 0; i < kRowCount; ++i) {
    if (redirected >> i & 1) WarnRedirected(kPatchTable[i].address, imageEnd);
    written = Record(written, Apply(kPatchTable[i]));
  }
  return written;
}

// The second line on an unexpected host: what was found, what to do.
void ExplainHost(Build build, uintptr_t mismatch) {
  if (build != kBuildUnknown && build != kBuild10Us) {
    LogMessage(
        "[WARN] This executable is GTA SA %s; Corvanthelmix needs GTA SA 1.0 "
        "US, the executable SA-MP needs too: install a 1.0 US gta_sa.exe.",
        BuildName(build));
    return;
  }
  uintptr_t imageEnd = 0;
  HMODULE module;
  Target where;
  if (IsReadable(mismatch) && IsRel32(mismatch) &&
      (where = TargetOf(mismatch, &imageEnd, &module)) != Target::InImage) {
    char path[kMaxPath];
    LogMessage(
        "[WARN] The code at 0x%X was redirected to %s, so the executable "
        "cannot be checked; remove that plug-in to use Corvanthelmix.",
        static_cast<unsigned>(mismatch), Describe(where, module, path));
    return;
  }
  if (build == kBuild10Us)
    LogMessage(
        "[WARN] This executable is GTA SA 1.0 US, but its code at 0x%X is not "
        "the original code; Corvanthelmix needs an unmodified 1.0 US "
        "gta_sa.exe.",
        static_cast<unsigned>(mismatch));
  else
    LogMessage(
        "[WARN] This executable is not a GTA SA build Corvanthelmix knows; it "
        "needs GTA SA 1.0 US, the executable SA-MP needs too.");
}

// The game keeps the pass count in one byte: a larger count is cut to its
// low 8 bits, as the byte would hold it, and a negative one, which no byte
// can mean, gives the default count of 2.
uint8_t PassByte(int32_t passes) {
  return passes < 0 ? 2 : static_cast<uint8_t>(passes);
}

// 2^exponent pixels a side, from 128 (7) to 2048 (11): a size between two
// powers of two gets the lower one.
uint8_t SizeExponent(int32_t size) {
  if (size >= 2048) return 11;
  if (size >= 1024) return 10;
  if (size >= 512) return 9;
  if (size >= 256) return 8;
  return 7;
}

bool ManagerReady() {
  return *reinterpret_cast<const volatile uint8_t*>(HOST_SHADOW_MANAGER) != 0;
}

int Unwritten(uint32_t written) {
  int count = 0;
  for (unsigned i = 0; i < kHostChangeCount; ++i) count += (written >> i & 1) == 0;
  return count;
}

// The changes written, as ChangeBit gives them. Set once, at the end of the
// attach.
uint32_t Written;

// --- what still holds ----------------------------------------------------------

constexpr uint8_t kNop = 0x90;
constexpr uint8_t kCallRel32 = 0xE8;
constexpr uint8_t kJumpRel32 = 0xE9;
constexpr uint8_t kJumpRel8 = 0xEB;
constexpr uint32_t kFourNops = 0x90909090;

// Plain reads, so that each folds into its compare (cmp mem, imm); every
// look reads afresh, as the calls between two looks may change anything.
inline __attribute__((always_inline)) uint8_t Byte(uintptr_t address) {
  return *reinterpret_cast<const uint8_t*>(address);
}
inline __attribute__((always_inline)) uint16_t Word(uintptr_t address) {
  return *reinterpret_cast<const uint16_t*>(address);
}
inline __attribute__((always_inline)) uint32_t Dword(uintptr_t address) {
  return *reinterpret_cast<const uint32_t*>(address);
}

// count NOPs from address, read four at a time (the last four overlapping
// the ones before when count is no multiple of four), else two or one.
inline __attribute__((always_inline)) bool NopsAt(uintptr_t address, unsigned count) {
  if (count == 0) return true;
  if (count == 1) return Byte(address) == kNop;
  if (count < 4) return Word(address) == 0x9090 && (count == 2 || Byte(address + 2) == kNop);
  for (unsigned i = 0; i + 4 < count; i += 4)
    if (Dword(address + i) != kFourNops) return false;
  return Dword(address + count - 4) == kFourNops;
}

// The row's place still holds what Apply wrote there.
inline __attribute__((always_inline)) bool Holds(const PatchRow& row) {
  const uintptr_t a = row.address;
  switch (row.kind) {
    case Kind::Call:
    case Kind::Jump:
      return Byte(a) == (row.kind == Kind::Call ? kCallRel32 : kJumpRel32) &&
             Dword(a + 1) == reinterpret_cast<uintptr_t>(row.hook) - (a + kRel32Size) &&
             NopsAt(a + kRel32Size, row.size - kRel32Size);
    case Kind::Nops: return NopsAt(a, row.size);
    case Kind::Byte: return Byte(a) == row.value;
    case Kind::ShortJump: return Word(a) == (kJumpRel8 | row.value << 8);
  }
  return false;
}

// The bytes a look may read at a row's place: a relative call or jump
// written over a shorter row is decoded too.
constexpr uint32_t ReadEnd(const PatchRow& row) {
  return row.address + (row.size > kRel32Size ? row.size : kRel32Size);
}

constexpr uint32_t ChangesBegin() {
  uint32_t begin = 0xFFFFFFFF;
  for (const PatchRow& row : kPatchTable) begin = row.address < begin ? row.address : begin;
  for (uint32_t site : kSizeSites) begin = site < begin ? site : begin;
  return begin;
}

constexpr uint32_t ChangesEnd() {
  uint32_t end = 0;
  for (const PatchRow& row : kPatchTable) end = ReadEnd(row) > end ? ReadEnd(row) : end;
  for (uint32_t site : kSizeSites) end = site + kRel32Size > end ? site + kRel32Size : end;
  return end;
}

constexpr uint32_t kChangesBegin = ChangesBegin();
constexpr uint32_t kChangesEnd = ChangesEnd();

// The size bytes as the installer wrote them.
struct SizeBytes {
  uint8_t value[5];
};
SizeBytes WrittenSizeBytes() {
  const uint8_t blur = SizeExponent(Settings.BlurResolution);
  return {{SizeExponent(Settings.Resolution), blur, blur, blur, PassByte(Settings.BlurPasses)}};
}

// The usual look: every change written, none changed since. Unrolled, a
// compare and a branch a read.
bool NoneChanged() {
#pragma GCC unroll 16
  for (const PatchRow& row : kPatchTable)
    if (!Holds(row)) return false;
  const SizeBytes sizes = WrittenSizeBytes();
#pragma GCC unroll 8
  for (unsigned i = 0; i < sizeof sizes.value; ++i)
    if (Byte(kSizeSites[i]) != sizes.value[i]) return false;
  return true;
}

// Of changes, those whose bytes differ from what the installer wrote.
__attribute__((noinline)) uint32_t ChangedAmong(uint32_t changes) {
  uint32_t changed = 0;
#pragma GCC unroll 16
  for (unsigned i = 0; i < kRowCount; ++i)
    if ((changes & BitOf(i)) && !Holds(kPatchTable[i])) changed |= BitOf(i);
  const SizeBytes sizes = WrittenSizeBytes();
  for (unsigned i = 0; i < sizeof sizes.value; ++i)
    if ((changes & BitOf(kRowCount + i)) && Byte(kSizeSites[i]) != sizes.value[i])
      changed |= BitOf(kRowCount + i);
  return changed;
}

uint32_t ChangedInReadablePlaces(uint32_t changes) {
  if (changes == kAllWritten && NoneChanged()) return 0;
  return ChangedAmong(changes);
}

// The same where the pages of the places differ in protection: each place
// is read only when its pages are readable.
__attribute__((noinline)) uint32_t ChangedReadingEach(uint32_t changes, Span code) {
  uint32_t readable = 0;
  for (unsigned i = 0; i < kHostChangeCount; ++i) {
    const uintptr_t a = i < kRowCount ? kPatchTable[i].address : kSizeSites[i - kRowCount];
    const unsigned size = i < kRowCount ? kPatchTable[i].size : 1;
    if (IsReadable(a, code) && IsReadable(a + size - 1, code)) readable |= BitOf(i);
  }
  return ChangedInReadablePlaces(changes & readable);
}

}  // namespace

uint32_t WrittenChanges() { return Written; }

uintptr_t ChangePlace(unsigned change) {
  return change < kRowCount ? kPatchTable[change].address : kSizeSites[change - kRowCount];
}

uint32_t ChangedSinceAttach(uint32_t changes, Span code) {
  return code.begin <= kChangesBegin && kChangesEnd <= code.end ? ChangedInReadablePlaces(changes)
                                                               : ChangedReadingEach(changes, code);
}


// No thread is frozen while the places are rewritten: ASI loaders call
// this during the executable's start-up, before the game starts its other
// threads. A module injected into a game already running is not protected
// against a thread running a place while it is rewritten.
void InstallHooks() {
  // Known builds other than 1.0 US share much of its code (1.0 EU matches
  // both signature bytes) but not the routines the hooks call; an unknown
  // executable (a rebuilt 1.0 US) is judged by the signature bytes alone.
  // The host's code from the lowest place on: one query usually covers the
  // places, both signature bytes and the fingerprint.
  const Span code = ReadableSpan(kPlacesBegin);
  const uintptr_t mismatch = SignatureMismatch(code);
  const Build build = IdentifyBuild(code);
  if (mismatch != 0 || (build != kBuild10Us && build != kBuildUnknown)) {
    LogMessage("[WARN] GTA SA 1.0 US signature not found. Skipping hooks.");
    ExplainHost(build, mismatch);
    return;
  }
  if (Settings.Enabled == 0) {
    LogMessage("[INFO] Corvanthelmix is disabled via Corvanthelmix.ini.");
    return;
  }

  uintptr_t imageEnd = 0;
  const uint32_t redirected =
      code.begin <= kPlacesBegin && kPlacesEnd <= code.end
          ? FindRedirectedInReadablePlaces(&imageEnd)
          : FindRedirected(&imageEnd);
  if (redirected == kSecondCopy) return;

  LogMessage(
      "[INIT] Installing Corvanthelmix v3.5 (SA-MP Addon Style + Zero "
      "Runtime Overhead)...");

  uint32_t written = 0;
  if (redirected == 0) {
    for (const PatchRow& row : kPatchTable) written = Record(written, Apply(row));
  } else {
    written = ApplyWarningOfRedirected(redirected, &imageEnd);
  }

  const uint8_t shadow = SizeExponent(Settings.Resolution);
  const uint8_t blur = SizeExponent(Settings.BlurResolution);
  const uint8_t passes = PassByte(Settings.BlurPasses);
  written = Record(written, PatchByte(kSizeSites[0], shadow));
  written = Record(written, PatchByte(kSizeSites[1], blur));
  written = Record(written, PatchByte(kSizeSites[2], blur));
  written = Record(written, PatchByte(kSizeSites[3], blur));
  written = Record(written, PatchByte(kSizeSites[4], passes));
  Written = written;

  // ASI loaders load plug-ins while the executable starts, before the game
  // sets up its shadow manager. A manager already set up means a game that
  // is running: restarting it there would delete characters still in the
  // world and make Direct3D images off the game's thread. The game's own
  // set-up reads the size bytes at its next start.
  if (ManagerReady())
    LogMessage(
        "[WARN] The game was already running when Corvanthelmix loaded: the "
        "new shadow sizes take effect at the next start of the game.");

  const int shadowSize = 1 << shadow, blurSize = 1 << blur;
  if (written == kAllWritten)
    LogMessage(
        "[SUCCESS] Corvanthelmix v3.5 installed! (Res=%dx%d, BlurRes=%dx%d, "
        "BlurPasses=%d, WeaponShadow=%d)",
        shadowSize, shadowSize, blurSize, blurSize, passes,
        Settings.WeaponShadow);
  else
    // A half-patched game must not read as a success.
    LogMessage(
        "[ERROR] Corvanthelmix v3.5 installed incompletely: %d of %d host "
        "changes could not be written. (Res=%dx%d, BlurRes=%dx%d, "
        "BlurPasses=%d, WeaponShadow=%d)",
        Unwritten(written), int(kHostChangeCount), shadowSize, shadowSize, blurSize, blurSize,
        passes, Settings.WeaponShadow);
}
