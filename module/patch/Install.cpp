#include "patch/Install.h"

#include <windows.h>

#include "config/Settings.h"
#include "host/Build.h"
#include "host/Host.h"
#include "log/Log.h"
#include "patch/HookEntries.h"
#include "patch/Patch.h"
#include "patch/PatchTable.h"
#include "patch/Redirect.h"
#include "patch/Written.h"

// The version the log lines name, joined into each line's format at compile time.
#define CORVANTHELMIX_VERSION "v3.5"

namespace {

// Another module can have redirected a place only where a relative call or
// jump fits: the rows of five bytes or more.
constexpr bool MayBeRedirected(const PatchRow& row) { return row.size >= kRel32Size; }

constexpr uint32_t FirstPlace() {
  uint32_t begin = 0xFFFFFFFF;
  for (const PatchRow& row : kHookedPatchTable)
    if (MayBeRedirected(row) && row.address < begin) begin = row.address;
  return begin;
}

constexpr uint32_t PlacesEnd() {
  uint32_t end = 0;
  for (const PatchRow& row : kHookedPatchTable)
    if (MayBeRedirected(row) && row.address + row.size > end) end = row.address + row.size;
  return end;
}

constexpr bool EachRel32WithinOnePage() {
  for (const PatchRow& row : kHookedPatchTable)
    if (MayBeRedirected(row) && (row.address & 0xFFF) > 0x1000 - kRel32Size) return false;
  return true;
}
// A place is read after one query for the page of its first byte.
static_assert(EachRel32WithinOnePage(), "a place's five bytes straddle two pages");

// The span the rows of five bytes or more lie in.
constexpr uint32_t kPlacesBegin = FirstPlace();
constexpr uint32_t kPlacesEnd = PlacesEnd();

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
    const uintptr_t place = kHookedPatchTable[i].address;
    if (!MayBeRedirected(kHookedPatchTable[i]) || !IsRel32(place)) continue;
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
    const uintptr_t place = kHookedPatchTable[i].address;
    if (!MayBeRedirected(kHookedPatchTable[i]) || !IsReadable(place) || !IsRel32(place)) continue;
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
    if (redirected >> i & 1) WarnRedirected(kHookedPatchTable[i].address, imageEnd);
    written = Record(written, Apply(kHookedPatchTable[i]));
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

bool ManagerReady() {
  return *reinterpret_cast<const volatile uint8_t*>(HOST_SHADOW_MANAGER) != 0;
}

int Unwritten(uint32_t written) {
  int count = 0;
  for (unsigned i = 0; i < kHostChangeCount; ++i) count += (written >> i & 1) == 0;
  return count;
}

}  // namespace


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
      "[INIT] Installing Corvanthelmix " CORVANTHELMIX_VERSION
      " (SA-MP Addon Style + Zero Runtime Overhead)...");

  uint32_t written = 0;
  if (redirected == 0) {
    for (const PatchRow& row : kHookedPatchTable) written = Record(written, Apply(row));
  } else {
    written = ApplyWarningOfRedirected(redirected, &imageEnd);
  }

  const SizeBytes sizes = SizeBytesFor(Settings);
#pragma GCC unroll 8
  for (unsigned i = 0; i < kSizeByteCount; ++i)
    written = Record(written, PatchByte(kSizeSites[i], sizes.value[i]));
  WrittenChanges = written;
  const uint8_t shadow = sizes.value[0], blur = sizes.value[1], passes = sizes.value[4];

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
        "[SUCCESS] Corvanthelmix " CORVANTHELMIX_VERSION
        " installed! (Res=%dx%d, BlurRes=%dx%d, BlurPasses=%d, WeaponShadow=%d)",
        shadowSize, shadowSize, blurSize, blurSize, passes,
        Settings.WeaponShadow);
  else
    // A half-patched game must not read as a success.
    LogMessage(
        "[ERROR] Corvanthelmix " CORVANTHELMIX_VERSION
        " installed incompletely: %d of %d host changes could not be written. "
        "(Res=%dx%d, BlurRes=%dx%d, BlurPasses=%d, WeaponShadow=%d)",
        Unwritten(written), int(kHostChangeCount), shadowSize, shadowSize, blurSize, blurSize,
        passes, Settings.WeaponShadow);
}
