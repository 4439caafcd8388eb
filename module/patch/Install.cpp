#include "patch/Install.h"

#include <windows.h>

#include "entry/Settings.h"
#include "hooks/Hooks.h"
#include "host/Host.h"
#include "log/Log.h"
#include "patch/Patch.h"

namespace {

enum class Kind : uint8_t { Call, Nops, Byte, Jump };

struct PatchRow {
  uint32_t address;
  Kind kind;
  uint8_t length;  // NOP count, jump block length, or the byte written
  void (*hook)();
};

// The host's changes, in the order applied.
const PatchRow kPatchTable[] = {
    {SITE_ENTITY_SHADOW_REQUEST, Kind::Call, 5, EntityShadowRequestHook},
    {SITE_SHADOW_NOPS, Kind::Nops, 11, nullptr},
    {SITE_REQUEST_BRANCH, Kind::Byte, 0xEB, nullptr},  // jcc short -> jmp short
    {SITE_ENTITY_BRANCH, Kind::Byte, 0xEB, nullptr},   // jcc short -> jmp short
    {SITE_RENDER_NOPS_1, Kind::Nops, 2, nullptr},
    {SITE_RENDER_NOPS_2, Kind::Nops, 2, nullptr},
    {SITE_PLAYER_FLAG, Kind::Jump, 15, PlayerFlagHook},
    {SITE_SHADOW_DISTANCE, Kind::Byte, 100, nullptr},
    {SITE_OWNER_CAPTURE, Kind::Call, 5, ShadowOwnerCaptureHook},
    {SITE_RENDER_OBJECT, Kind::Call, 5, ShadowRenderObjectHook},
    {SITE_GUARDED_ENTITY_CALL, Kind::Call, 5, GuardedEntityCallHook},
    {SITE_GUARDED_SHADOW_REQUEST, Kind::Call, 5, GuardedShadowRequestHook},
    {SITE_SLOT_UPDATE_NOPS, Kind::Nops, 10, nullptr},
    {SITE_SLOT_UPDATE, Kind::Call, 5, ShadowSlotUpdateHook},
};

constexpr int kSizeByteCount = 5;
constexpr int kHostChangeCount =
    sizeof kPatchTable / sizeof kPatchTable[0] + kSizeByteCount;

bool Apply(const PatchRow& row) {
  switch (row.kind) {
    case Kind::Call: return PatchCall(row.address, reinterpret_cast<const void*>(row.hook));
    case Kind::Nops: return PatchNops(row.address, row.length);
    case Kind::Byte: return PatchByte(row.address, row.length);
    case Kind::Jump: return PatchJump(row.address, reinterpret_cast<const void*>(row.hook), row.length);
  }
  return false;
}

// Reading an unmapped address would crash the game: such a host is simply
// not the expected one.
bool IsReadable(uint32_t address) {
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(reinterpret_cast<const void*>(address), &region,
                   sizeof region) != sizeof region)
    return false;
  const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY |
                         PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                         PAGE_EXECUTE_WRITECOPY;
  return region.State == MEM_COMMIT && (region.Protect & readable) != 0 &&
         (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

// The second byte is read only when the first one matches.
bool HasSignature(uint32_t address) {
  return IsReadable(address) &&
         *reinterpret_cast<const volatile uint8_t*>(address) ==
             HOST_SIGNATURE_BYTE;
}

bool IsExpectedHost() {
  return HasSignature(HOST_SIGNATURE_1) && HasSignature(HOST_SIGNATURE_2);
}

uint8_t PassByte(int32_t passes) {
  return passes < 0 ? 2 : static_cast<uint8_t>(passes);
}

typedef void(__attribute__((thiscall)) * ManagerRoutine)(void* manager);

void RestartManager() {
  void* manager = reinterpret_cast<void*>(HOST_SHADOW_MANAGER);
  if (*static_cast<const volatile uint8_t*>(manager) == 0) return;
  reinterpret_cast<ManagerRoutine>(HOST_MANAGER_SHUTDOWN)(manager);
  reinterpret_cast<ManagerRoutine>(HOST_MANAGER_INIT)(manager);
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
  if (!IsExpectedHost()) {
    LogMessage("[WARN] GTA SA 1.0 US signature not found. Skipping hooks.");
    return;
  }
  if (Settings.Enabled == 0) {
    LogMessage("[INFO] Corvanthelmix is disabled via Corvanthelmix.ini.");
    return;
  }
  LogMessage(
      "[INIT] Installing Corvanthelmix v3.5 (SA-MP Addon Style + Zero "
      "Runtime Overhead)...");

  int failed = 0;
  for (const PatchRow& row : kPatchTable) failed += !Apply(row);

  const uint8_t shadow = SizeExponent(Settings.Resolution);
  const uint8_t blur = SizeExponent(Settings.BlurResolution);
  const uint8_t passes = PassByte(Settings.BlurPasses);
  failed += !PatchByte(SITE_SHADOW_EXPONENT, shadow);
  failed += !PatchByte(SITE_BLUR_EXPONENT_1, blur);
  failed += !PatchByte(SITE_BLUR_EXPONENT_2, blur);
  failed += !PatchByte(SITE_BLUR_EXPONENT_3, blur);
  failed += !PatchByte(SITE_BLUR_PASSES, passes);

  RestartManager();

  const int shadowSize = 1 << shadow, blurSize = 1 << blur;
  if (failed == 0)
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
        failed, kHostChangeCount, shadowSize, shadowSize, blurSize, blurSize,
        passes, Settings.WeaponShadow);
}
