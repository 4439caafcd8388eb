// Every line the module logs, as the tests expect it: one table for the
// start-up, install, host-build, log and tools suites.
#pragma once

#include <string>

#include "HostChanges.h"

namespace lines {

// The changes the outcome lines count: the substitute host's table.
inline const int kHostChanges = int(emu::game::HostChanges().size());

inline std::string ConfigLine(long long resolution, long long blur, long long passes,
                              long long weapon, long long allPeds, long long alwaysOn) {
  return "[CONFIG] Resolution=" + std::to_string(resolution) +
         ", BlurRes=" + std::to_string(blur) + ", BlurPasses=" + std::to_string(passes) +
         ", WeaponShadow=" + std::to_string(weapon) + ", AllPeds=" + std::to_string(allPeds) +
         ", AlwaysOn=" + std::to_string(alwaysOn);
}
inline const std::string kDefaultConfig = ConfigLine(512, 256, 2, 1, 1, 1);

inline const std::string kInit =
    "[INIT] Installing Corvanthelmix v3.5 (SA-MP Addon Style + Zero Runtime Overhead)...";

inline std::string Success(int res, int blur, int passes, int weapon) {
  auto size = [](int n) { return std::to_string(n) + "x" + std::to_string(n); };
  return "[SUCCESS] Corvanthelmix v3.5 installed! (Res=" + size(res) +
         ", BlurRes=" + size(blur) + ", BlurPasses=" + std::to_string(passes) +
         ", WeaponShadow=" + std::to_string(weapon) + ")";
}
inline const std::string kDefaultSuccess = Success(512, 256, 2, 1);

inline std::string Incomplete(int failed, int res = 512, int blur = 256, int passes = 2,
                              int weapon = 1) {
  auto size = [](int n) { return std::to_string(n) + "x" + std::to_string(n); };
  return "[ERROR] Corvanthelmix v3.5 installed incompletely: " + std::to_string(failed) +
         " of " + std::to_string(kHostChanges) +
         " host changes could not be written. (Res=" + size(res) +
         ", BlurRes=" + size(blur) + ", BlurPasses=" + std::to_string(passes) +
         ", WeaponShadow=" + std::to_string(weapon) + ")";
}

inline const std::string kLateLoad =
    "[WARN] The game was already running when Corvanthelmix loaded: the new shadow sizes "
    "take effect at the next start of the game.";
inline const std::string kInfo = "[INFO] Corvanthelmix is disabled via Corvanthelmix.ini.";

// --- an unexpected host: the warning, then what was found ------------------------

// The module's folder is not found by its narrow path (a name the ANSI code
// page cannot hold): its files are named from the current folder, or, when
// that is another, the log goes to the debugger only.
inline const std::string kFolderLostHere =
    "[WARN] The folder Corvanthelmix is loaded from is not found under its name as Windows' "
    "code page spells it: its settings and log are the current folder's .\\Corvanthelmix.ini "
    "and .\\Corvanthelmix.log, the log written only while that folder is current. Name the "
    "game's folders in the code page; see README.txt.";
inline const std::string kFolderLost =
    "[WARN] The folder Corvanthelmix is loaded from is not found under its name as Windows' "
    "code page spells it, and it is not the current folder: no log file is written, and only "
    "a Corvanthelmix.ini in the Windows folder is read. Name the game's folders in the code "
    "page; see README.txt.";

inline const std::string kWarn = "[WARN] GTA SA 1.0 US signature not found. Skipping hooks.";
// The 1.0 US fingerprint is there but a signature byte is not.
inline std::string ChangedCodeAt(const std::string& address) {
  return "[WARN] This executable is GTA SA 1.0 US, but its code at " + address +
         " is not the original code; Corvanthelmix needs an unmodified 1.0 US gta_sa.exe.";
}
inline std::string FoundBuild(const std::string& name) {
  return "[WARN] This executable is GTA SA " + name +
         "; Corvanthelmix needs GTA SA 1.0 US, the executable SA-MP needs too: "
         "install a 1.0 US gta_sa.exe.";
}
inline const std::string kUnknownBuild =
    "[WARN] This executable is not a GTA SA build Corvanthelmix knows; it needs "
    "GTA SA 1.0 US, the executable SA-MP needs too.";

// --- other modules at the rewritten places ---------------------------------------

inline const std::string kNoModule = "memory of no module (a hooking library's trampoline)";
// A module whose path the loader cut at 260 characters.
inline const std::string kNoFileName = "a module without a file name";
inline std::string RedirectedPlace(const std::string& place, const std::string& to) {
  return "[WARN] " + place + " was already redirected to " + to +
         "; Corvanthelmix replaces it, and that plug-in may stop working there.";
}
inline std::string RedirectedSignature(const std::string& place, const std::string& to) {
  return "[WARN] The code at " + place + " was redirected to " + to +
         ", so the executable cannot be checked; remove that plug-in to use Corvanthelmix.";
}
inline std::string SecondCopy(const std::string& firstPath) {
  return "[WARN] Another copy of Corvanthelmix is already loaded from " + firstPath +
         "; this copy changes nothing. Keep only one copy of Corvanthelmix.asi.";
}

// --- the later look, once the game runs ---------------------------------------------

inline const std::string kManagerOff =
    "[WARN] After start-up another plug-in turned the game's shadow manager off (0x706AB0 "
    "now returns at once): no dynamic shadow can show. SA-MP crash-fix plug-ins do this; "
    "see README.txt.";
inline const std::string kManagerCallBack =
    "[WARN] After start-up another plug-in put the game's shadow manager call back at "
    "0x53EA08: the manager now runs twice a frame and other characters' shadows barely "
    "show; see README.txt.";
inline std::string ShadowCallTaken(const std::string& by) {
  return "[WARN] After start-up " + by +
         " took over drawing characters' shadows (the call at 0x706662): shadows still "
         "show, drawn by it, and WeaponShadow has no effect on them.";
}
inline std::string ChangedBy(const std::string& by, const std::string& place) {
  return "[WARN] After start-up " + by + " changed " + place +
         ", which Corvanthelmix had rewritten: shadows may not work as set; remove one of "
         "the two plug-ins.";
}
inline std::string ChangedBytes(const std::string& place) {
  return "[WARN] After start-up another plug-in changed " + place +
         ", which Corvanthelmix had rewritten: shadows may not work as set; remove one of "
         "the two plug-ins.";
}

}  // namespace lines
