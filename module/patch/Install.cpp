#include "patch/Install.h"

#include <windows.h>
#include <string.h>

#include "entry/Settings.h"
#include "hooks/Hooks.h"
#include "host/Host.h"
#include "log/Log.h"
#include "patch/Patch.h"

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
    {SITE_SHADOW_DISTANCE, Kind::Byte, 1, 100, nullptr},
    {SITE_OWNER_CAPTURE, Kind::Call, 5, 0, ShadowOwnerCaptureHook},
    {SITE_RENDER_OBJECT, Kind::Call, 5, 0, ShadowRenderObjectHook},
    {SITE_GUARDED_ENTITY_CALL, Kind::Call, 5, 0, GuardedEntityCallHook},
    {SITE_GUARDED_SHADOW_REQUEST, Kind::Call, 5, 0, GuardedShadowRequestHook},
    {SITE_SLOT_UPDATE_NOPS, Kind::Nops, 10, 0, nullptr},
    {SITE_SLOT_UPDATE, Kind::Call, 5, 0, ShadowSlotUpdateHook},
};

constexpr unsigned kRowCount = sizeof kPatchTable / sizeof kPatchTable[0];
constexpr int kSizeByteCount = 5;
constexpr int kHostChangeCount = kRowCount + kSizeByteCount;
constexpr unsigned kRel32Size = 5;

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

// --- reading the host safely ------------------------------------------------

struct Span {
  uintptr_t begin, end;  // both 0: not readable
};

// The run of pages around address that the CPU can read. x86 has no
// execute-only pages, so PAGE_EXECUTE counts; reading a guard page would
// raise an exception in the game.
Span ReadableSpan(uintptr_t address) {
  MEMORY_BASIC_INFORMATION region;
  const DWORD anyAccess = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY |
                          PAGE_EXECUTE | PAGE_EXECUTE_READ |
                          PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  if (VirtualQuery(reinterpret_cast<const void*>(address), &region,
                   sizeof region) == sizeof region &&
      region.State == MEM_COMMIT && (region.Protect & anyAccess) != 0 &&
      (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(region.BaseAddress);
    return {begin, begin + region.RegionSize};
  }
  return {0, 0};
}

bool IsReadable(uintptr_t address) { return ReadableSpan(address).end != 0; }

// Addresses inside a span already found readable need no second query.
bool IsReadable(uintptr_t address, Span known) {
  return address - known.begin < known.end - known.begin || IsReadable(address);
}

uint8_t ByteAt(uintptr_t address) {
  return *reinterpret_cast<const volatile uint8_t*>(address);
}

// --- which executable this is ---------------------------------------------

enum Build : uint8_t {
  kBuild10Us, kBuild10Eu, kBuild101Us, kBuild101Eu, kBuild30Steam,
  kBuildSteamNewer, kBuildLauncher, kBuildUnknown
};

const char* const kBuildNames[] = {
    "1.0 US", "1.0 EU", "1.01 US", "1.01 EU", "3.0 Steam", "newer Steam",
    "launcher"};

struct Fingerprint {
  uint32_t address;
  uint32_t value;
  Build build;
};

// Checked in this order, the first match deciding.
constexpr Fingerprint kFingerprints[] = {
    {FINGERPRINT_10_US, FINGERPRINT_RETAIL_VALUE, kBuild10Us},
    {FINGERPRINT_10_EU, FINGERPRINT_RETAIL_VALUE, kBuild10Eu},
    {FINGERPRINT_101_US, FINGERPRINT_RETAIL_VALUE, kBuild101Us},
    {FINGERPRINT_101_EU, FINGERPRINT_RETAIL_VALUE, kBuild101Eu},
    {FINGERPRINT_30_STEAM, FINGERPRINT_RETAIL_VALUE, kBuild30Steam},
    {FINGERPRINT_STEAM_A, FINGERPRINT_STEAM_VALUE, kBuildSteamNewer},
    {FINGERPRINT_STEAM_B, FINGERPRINT_STEAM_VALUE, kBuildSteamNewer},
    {FINGERPRINT_STEAM_C, FINGERPRINT_STEAM_VALUE, kBuildSteamNewer},
    {FINGERPRINT_LAUNCHER, FINGERPRINT_STEAM_VALUE, kBuildLauncher},
};

constexpr bool EachFingerprintWithinOnePage() {
  for (const Fingerprint& f : kFingerprints)
    if ((f.address & 0xFFF) > 0x1000 - 4) return false;
  return true;
}
static_assert(EachFingerprintWithinOnePage(), "a fingerprint straddles two pages");

Build IdentifyBuild(Span known) {
  for (const Fingerprint& f : kFingerprints)
    if (IsReadable(f.address, known) &&
        *reinterpret_cast<const volatile uint32_t*>(f.address) == f.value)
      return f.build;
  return kBuildUnknown;
}

// The second byte is read only when the first one matches. Gives the
// address that does not hold its byte, or 0.
uintptr_t SignatureMismatch(Span known) {
  if (!IsReadable(HOST_SIGNATURE_1, known) || ByteAt(HOST_SIGNATURE_1) != HOST_SIGNATURE_BYTE)
    return HOST_SIGNATURE_1;
  if (!IsReadable(HOST_SIGNATURE_2, known) ||
      ByteAt(HOST_SIGNATURE_2) != HOST_SIGNATURE_BYTE)
    return HOST_SIGNATURE_2;
  return 0;
}

// --- places other modules have redirected ------------------------------------

bool IsRel32(uintptr_t place) { return (ByteAt(place) & 0xFE) == 0xE8; }  // E8 or E9

// End of the executable's image by its header; its base when the header
// cannot be read (every target then asks the loader).
uintptr_t ImageEnd() {
  const uintptr_t base = HOST_IMAGE_BASE;
  if (!IsReadable(base)) return base;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0 ||
      dos->e_lfanew > 0x1000 - LONG(sizeof(IMAGE_NT_HEADERS32)))
    return base;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return base;
  return base + nt->OptionalHeader.SizeOfImage;
}

enum class Target { InImage, InModule, InNoModule };

// Where the relative call or jump at place leads. imageEnd is worked out on
// first use (0 until then).
Target TargetOf(uintptr_t place, uintptr_t* imageEnd, HMODULE* module) {
  const uintptr_t target =
      place + kRel32Size + *reinterpret_cast<const volatile int32_t*>(place + 1);
  if (*imageEnd == 0) *imageEnd = ImageEnd();
  *module = nullptr;
  if (target - HOST_IMAGE_BASE < *imageEnd - HOST_IMAGE_BASE) return Target::InImage;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(target), module))
    return Target::InNoModule;
  return reinterpret_cast<uintptr_t>(*module) == HOST_IMAGE_BASE ? Target::InImage
                                                                  : Target::InModule;
}

// What a redirected place leads into, as the log names it.
const char* Describe(Target where, HMODULE module, char (&path)[kMaxPath]) {
  if (where == Target::InNoModule)
    return "memory of no module (a hooking library's trampoline)";
  DWORD length = GetModuleFileNameA(module, path, kMaxPath);
  if (length == 0 || length >= kMaxPath) return "a module without a file name";
  path[length] = 0;
  return path;
}

bool EqualNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
    if (x == 0) return true;
  }
}

bool IsCorvanthelmixFile(const char* path) {
  const char* slash = strrchr(path, '\\');
  return EqualNoCase(slash ? slash + 1 : path, "Corvanthelmix.asi");
}

constexpr uint32_t kSecondCopy = 0x80000000;

// Rare path: a place of five bytes or more holds E8 or E9. Gives 1 when it
// leads out of the image, 0 when not, and kSecondCopy (logged) when it
// leads into another copy of this module.
__attribute__((noinline)) uint32_t Inspect(uintptr_t place, uintptr_t* imageEnd) {
  HMODULE module;
  const Target where = TargetOf(place, imageEnd, &module);
  if (where == Target::InImage) return 0;
  char path[kMaxPath];
  if (where != Target::InModule || Describe(where, module, path) != path ||
      !IsCorvanthelmixFile(path))
    return 1;
  LogMessage(
      "[WARN] Another copy of Corvanthelmix is already loaded from %s; this "
      "copy changes nothing. Keep only one copy of Corvanthelmix.asi.",
      path);
  return kSecondCopy;
}

// One bit per row whose place leads out of the executable's image, or
// kSecondCopy. Unrolled: on the common path each place costs a byte test.
uint32_t FindRedirectedInReadablePlaces(uintptr_t* imageEnd) {
  uint32_t redirected = 0;
#pragma GCC unroll 16
  for (unsigned i = 0; i < kRowCount; ++i) {
    const uintptr_t place = kPatchTable[i].address;
    if (!MayBeRedirected(kPatchTable[i]) || !IsRel32(place)) continue;
    const uint32_t found = Inspect(place, imageEnd);
    if (found == kSecondCopy) return kSecondCopy;
    redirected |= found << i;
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
    const uint32_t found = Inspect(place, imageEnd);
    if (found == kSecondCopy) return kSecondCopy;
    redirected |= found << i;
  }
  return redirected;
}

void WarnRedirected(uintptr_t place, uintptr_t* imageEnd) {
  HMODULE module;
  const Target where = TargetOf(place, imageEnd, &module);
  char path[kMaxPath];
  LogMessage(
      "[WARN] 0x%X was already redirected to %s; Corvanthelmix replaces it, "
      "and that plug-in may stop working there.",
      static_cast<unsigned>(place), Describe(where, module, path));
}

// Rare path: the table, each redirected place warned of just before it is
// written. Gives the number of rows written.
__attribute__((noinline)) int ApplyWarningOfRedirected(uint32_t redirected,
                                                       uintptr_t* imageEnd) {
  int written = 0;
  for (unsigned i = 0; i < kRowCount; ++i) {
    if (redirected >> i & 1) WarnRedirected(kPatchTable[i].address, imageEnd);
    written += Apply(kPatchTable[i]);
  }
  return written;
}

// The second line on an unexpected host: what was found, what to do.
void ExplainHost(Build build, uintptr_t mismatch) {
  if (build != kBuildUnknown && build != kBuild10Us) {
    LogMessage(
        "[WARN] This executable is GTA SA %s; Corvanthelmix needs GTA SA 1.0 "
        "US, the executable SA-MP needs too: install a 1.0 US gta_sa.exe.",
        kBuildNames[build]);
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

uint8_t PassByte(int32_t passes) {
  return passes < 0 ? 2 : static_cast<uint8_t>(passes);
}

bool ManagerReady() {
  return *reinterpret_cast<const volatile uint8_t*>(HOST_SHADOW_MANAGER) != 0;
}

}  // namespace

uint8_t SizeExponent(int32_t size) {
  if (size >= 2048) return 11;
  if (size >= 1024) return 10;
  if (size >= 512) return 9;
  if (size >= 256) return 8;
  return 7;
}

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

  int written = 0;
  if (redirected == 0) {
    for (const PatchRow& row : kPatchTable) written += Apply(row);
  } else {
    written += ApplyWarningOfRedirected(redirected, &imageEnd);
  }

  const uint8_t shadow = SizeExponent(Settings.Resolution);
  const uint8_t blur = SizeExponent(Settings.BlurResolution);
  const uint8_t passes = PassByte(Settings.BlurPasses);
  written += PatchByte(SITE_SHADOW_EXPONENT, shadow);
  written += PatchByte(SITE_BLUR_EXPONENT_1, blur);
  written += PatchByte(SITE_BLUR_EXPONENT_2, blur);
  written += PatchByte(SITE_BLUR_EXPONENT_3, blur);
  written += PatchByte(SITE_BLUR_PASSES, passes);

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
  if (written == kHostChangeCount)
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
        kHostChangeCount - written, kHostChangeCount, shadowSize, shadowSize, blurSize, blurSize,
        passes, Settings.WeaponShadow);
}
