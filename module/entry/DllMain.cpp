#include <windows.h>
#include <string.h>

#include "config/ReadSettings.h"
#include "config/Settings.h"
#include "log/Log.h"
#include "patch/Install.h"

namespace {

const char kLogFileName[] = "Corvanthelmix.log";
const char kSettingsFileName[] = "Corvanthelmix.ini";
// The same names in the current folder (a bare settings name would be
// looked for in the Windows directory).
const char kLogHere[] = ".\\Corvanthelmix.log";
const char kSettingsHere[] = ".\\Corvanthelmix.ini";
static_assert(sizeof kLogFileName == sizeof kSettingsFileName);

// Where the log and settings files are named from.
enum class Names {
  BesideModule,  // the module's folder, as its path names it
  LostHere,      // that path is lost; the current folder holds the module
  // From here on: the log to the debugger only, the bare settings name.
  Lost,          // lost, and the current folder is another
  Bare,          // no folder
};

// Puts the module's path in `path` and names its files beside it: LogPath
// and, in `path`, the settings file. A path that the buffer cannot hold, or
// a folder too long for the file names, gives no folder: a truncated path
// could name another folder. A folder the narrow path does not find is
// lost: characters of its name that the ANSI code page cannot hold came
// back as '?' or a close letter. Nothing is then composed from it; the
// loader made the plug-in's own folder current, which shows as a file of
// the module's name there.
Names NameFiles(HINSTANCE instance, char* path) {
  DWORD length = GetModuleFileNameA(instance, path, kMaxPath);
  if (length >= kMaxPath) return Names::Bare;
  path[length] = 0;
  char* slash = strrchr(path, '\\');
  char* name = slash ? slash + 1 : path;
  if ((name - path) + sizeof kLogFileName > kMaxPath) return Names::Bare;
  if (slash) {
    const char first = *name;
    *name = 0;
    const DWORD folder = GetFileAttributesA(path);
    *name = first;
    if (folder == INVALID_FILE_ATTRIBUTES) {
      if (!IsFile(name)) return Names::Lost;
      memcpy(LogWitness, name, path + length + 1 - name);
      memcpy(LogPath, kLogHere, sizeof kLogHere);
      memcpy(path, kSettingsHere, sizeof kSettingsHere);
      return Names::LostHere;
    }
  }
  memcpy(LogPath, path, name - path);
  memcpy(LogPath + (name - path), kLogFileName, sizeof kLogFileName);
  memcpy(name, kSettingsFileName, sizeof kSettingsFileName);
  return Names::BesideModule;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  DisableThreadLibraryCalls(instance);

  char settingsPath[kMaxPath];
  memset(settingsPath, 0, sizeof settingsPath);
  const Names names = NameFiles(instance, settingsPath);
  if (names >= Names::Lost ||
      GetFileAttributesA(settingsPath) == INVALID_FILE_ATTRIBUTES)
    memcpy(settingsPath, kSettingsFileName, sizeof kSettingsFileName);
  ReadSettings(settingsPath);

  LogMessage(
      "[CONFIG] Resolution=%d, BlurRes=%d, BlurPasses=%d, WeaponShadow=%d, "
      "AllPeds=%d, AlwaysOn=%d",
      Settings.Resolution, Settings.BlurResolution, Settings.BlurPasses,
      Settings.WeaponShadow, Settings.AllPedsShadows,
      Settings.AlwaysEnableOnAnyQuality);
  if (names == Names::LostHere)
    LogMessage(
        "[WARN] The folder Corvanthelmix is loaded from is not found under "
        "its name as Windows' code page spells it: its settings and log are "
        "the current folder's .\\Corvanthelmix.ini and .\\Corvanthelmix.log, "
        "the log written only while that folder is current. Name the game's "
        "folders in the code page; see README.txt.");
  else if (names == Names::Lost)
    LogMessage(
        "[WARN] The folder Corvanthelmix is loaded from is not found under "
        "its name as Windows' code page spells it, and it is not the current "
        "folder: no log file is written, and only a Corvanthelmix.ini in the "
        "Windows folder is read. Name the game's folders in the code page; "
        "see README.txt.");

  InstallHooks();
  return TRUE;
}
