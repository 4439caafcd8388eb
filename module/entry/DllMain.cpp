#include <windows.h>
#include <string.h>

#include "config/Settings.h"
#include "log/Log.h"
#include "patch/Install.h"

namespace {

const char kLogFileName[] = "Corvanthelmix.log";
const char kSettingsFileName[] = "Corvanthelmix.ini";
const char kSection[] = "Settings";

// Puts fileName in place of the module's own file name. A module path that
// the buffer cannot hold, or a directory too long for the new name, leaves
// the buffer empty: a truncated path could name another directory.
template <unsigned N>
bool ComposeBesideModule(HINSTANCE instance, char* buffer,
                         const char (&fileName)[N]) {
  DWORD length = GetModuleFileNameA(instance, buffer, kMaxPath);
  if (length >= kMaxPath) {
    buffer[0] = 0;
    return false;
  }
  buffer[length] = 0;
  char* slash = strrchr(buffer, '\\');
  char* name = slash ? slash + 1 : buffer;
  if ((name - buffer) + sizeof fileName > kMaxPath) {
    buffer[0] = 0;
    return false;
  }
  memcpy(name, fileName, sizeof fileName);
  return true;
}

void ReadSettings(const char* path) {
  struct Key {
    const char* name;
    int32_t* field;
  };
  static const Key keys[] = {
      {"Enabled", &Settings.Enabled},
      {"Resolution", &Settings.Resolution},
      {"BlurResolution", &Settings.BlurResolution},
      {"BlurPasses", &Settings.BlurPasses},
      {"WeaponShadow", &Settings.WeaponShadow},
      {"AllPedsShadows", &Settings.AllPedsShadows},
      {"AlwaysEnableOnAnyQuality", &Settings.AlwaysEnableOnAnyQuality},
  };
  for (const Key& key : keys)
    *key.field = static_cast<int32_t>(
        GetPrivateProfileIntA(kSection, key.name, *key.field, path));
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  DisableThreadLibraryCalls(instance);

  ComposeBesideModule(instance, LogPath, kLogFileName);

  char settingsPath[kMaxPath];
  memset(settingsPath, 0, sizeof settingsPath);
  if (!ComposeBesideModule(instance, settingsPath, kSettingsFileName) ||
      GetFileAttributesA(settingsPath) == INVALID_FILE_ATTRIBUTES)
    memcpy(settingsPath, kSettingsFileName, sizeof kSettingsFileName);
  ReadSettings(settingsPath);

  LogMessage(
      "[CONFIG] Resolution=%d, BlurRes=%d, BlurPasses=%d, WeaponShadow=%d, "
      "AllPeds=%d, AlwaysOn=%d",
      Settings.Resolution, Settings.BlurResolution, Settings.BlurPasses,
      Settings.WeaponShadow, Settings.AllPedsShadows,
      Settings.AlwaysEnableOnAnyQuality);

  InstallHooks();
  return TRUE;
}
