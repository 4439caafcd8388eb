#include "Scenarios.h"

namespace lane {

const std::vector<Scenario>& Scenarios() {
  const File module{"Corvanthelmix.asi", "@module"};
  const std::string ini = "[Settings]\r\n";
  static const std::vector<Scenario> table = {
      {"no-settings", HostKind::Us10, true, {module}},
      // Beside the module and in the Windows directory: the platform's
      // profile reader decides which one counts.
      {"settings-beside-and-in-windows", HostKind::Us10, true,
       {module,
        {"Corvanthelmix.ini", ini + "Resolution=1024\r\nBlurPasses=4\r\nWeaponShadow=0\r\n"},
        {"%WINDIR%\\Corvanthelmix.ini", ini + "Resolution=2048\r\nBlurRes=128\r\n"}}},
      {"settings-in-windows-only", HostKind::Us10, false,
       {module, {"%WINDIR%\\Corvanthelmix.ini", ini + "Resolution=128\r\nBlurRes=2048\r\n"}}},
      {"disabled", HostKind::Us10, false,
       {module, {"Corvanthelmix.ini", ini + "Enabled=0\r\n"}}},
      {"unexpected-host", HostKind::SignatureWrong, false, {module}},
      {"eu-fingerprint", HostKind::Eu10, false, {module}},
      // The copy in scripts\ logs that it changes nothing, beside itself.
      {"second-copy-in-scripts", HostKind::Us10, false,
       {module, {"scripts\\Corvanthelmix.asi", "@module"}}, "GTA San Andreas",
       {"Corvanthelmix.log", "scripts\\Corvanthelmix.log"}},
      // In one folder, the listing's order: AnotherShadows.asi before the
      // module, its redirection there at the attach.
      {"redirected-before-attach", HostKind::Us10, true,
       {module, {"AnotherShadows.asi", "@other"}}},
      // From scripts\ it loads after the module and changes a place the
      // module rewrote; the slot update hook's first frame with the manager
      // ready then looks.
      {"changed-after-attach", HostKind::Us10, true,
       {module, {"scripts\\OtherShadows.asi", "@other"}}},
      // Both in the module's folder, sorting before and after it: the
      // attach sees the first's redirection, the later look the second's.
      {"before-and-after-in-one-folder", HostKind::Us10, true,
       {module, {"AnotherShadows.asi", "@other"}, {"ZShadows.asi", "@other"}}},
      {"module-in-scripts", HostKind::Us10, false, {{"scripts\\Corvanthelmix.asi", "@module"}},
       "GTA San Andreas", {"scripts\\Corvanthelmix.log"}},
      // A subfolder of scripts\ loads before the folder's own files.
      {"module-in-a-subfolder-of-scripts", HostKind::Us10, true,
       {{"scripts\\Shadows\\Corvanthelmix.asi", "@module"},
        {"scripts\\Shadows\\Corvanthelmix.ini", ini + "Resolution=1024\r\n"},
        {"scripts\\AnotherShadows.asi", "@other"}},
       "GTA San Andreas", {"scripts\\Shadows\\Corvanthelmix.log"}},
      {"module-in-plugins", HostKind::Us10, false, {{"plugins\\Corvanthelmix.asi", "@module"}},
       "GTA San Andreas", {"plugins\\Corvanthelmix.log"}},
      {"name-in-capitals", HostKind::Us10, false, {{"CORVANTHELMIX.ASI", "@module"}}},
      // Listed for "*.asi" by its short name (CORVAN~1.ASI), not loaded.
      {"short-name-matches-only", HostKind::Us10, false, {{"Corvanthelmix.asi1", "@module"}},
       "GTA San Andreas", {}},
      // Game folders named otherwise than in ASCII. Code page 1252 holds é:
      // the folder is whole.
      {"folder-in-the-code-page", HostKind::Us10, false,
       {module, {"Corvanthelmix.ini", ini + "Resolution=1024\r\n"}}, "Jeux vid\xC3\xA9o\\GTA San Andreas"},
      // It holds neither Cyrillic nor Ł and ź (those come back as L and z):
      // the folder is lost, and the module's files are the current
      // folder's while it loads. Later lines reach the log only while the
      // module's folder is current again.
      {"folder-in-cyrillic", HostKind::Us10, true,
       {module, {"Corvanthelmix.ini", ini + "Resolution=1024\r\n"},
        {"%WINDIR%\\Corvanthelmix.ini", ini + "Resolution=2048\r\n"}, {"scripts\\OtherShadows.asi", "@other"}},
       "\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B\\GTA San Andreas"},
      {"folder-with-close-letters", HostKind::Us10, false, {module},
       "\xC5\x81\xC3\xB3\x64\xC5\xBA\\GTA San Andreas"},
      {"folder-in-cyrillic-module-in-scripts", HostKind::Us10, true,
       {{"scripts\\Corvanthelmix.asi", "@module"}, {"scripts\\ZShadows.asi", "@other"}},
       "\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B\\GTA San Andreas", {"scripts\\Corvanthelmix.log"}},
      // The players' ASI loader's first and last folders: modloader's entry
      // (by its relative name, before any folder is listed), and the folder
      // update\ after plugins\ when it exists, where a second copy finds the
      // first installed.
      {"module-through-modloaders-entry", HostKind::Us10, false,
       {{"modloader\\modloader.asi", "@module"}, {"modloader\\Corvanthelmix.ini", ini + "Resolution=1024\r\n"}},
       "GTA San Andreas", {"modloader\\Corvanthelmix.log"}},
      {"module-in-update", HostKind::Us10, true, {{"update\\Corvanthelmix.asi", "@module"}}, "GTA San Andreas",
       {"update\\Corvanthelmix.log"}},
      {"second-copy-in-update", HostKind::Us10, false,
       {module, {"update\\Corvanthelmix.asi", "@module"}}, "GTA San Andreas",
       {"Corvanthelmix.log", "update\\Corvanthelmix.log"}},
      // With update\ the loader redirects files (OverloadHooks.c): the
      // module's look for its settings beside it finds update\'s file, but
      // the profile reader is not redirected and reads the missing file
      // beside the module: the defaults, not the Windows folder's.
      {"settings-only-in-update", HostKind::Us10, false,
       {module, {"update\\Corvanthelmix.ini", ini + "Resolution=1024\r\n"},
        {"%WINDIR%\\Corvanthelmix.ini", ini + "Resolution=2048\r\n"}}},
      // In a lost folder the module in update\ logs while its folder is
      // current. After the loads the game folder is, where the redirection
      // finds the module's file under update\: a later line goes to the game
      // folder's log.
      {"folder-in-cyrillic-module-in-update", HostKind::Us10, true,
       {{"update\\Corvanthelmix.asi", "@module"}, {"update\\ZShadows.asi", "@other"}},
       "\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B\\GTA San Andreas", {"update\\Corvanthelmix.log", "Corvanthelmix.log"}},
      // The module's name holds ł, which comes back as l: beside it
      // in its lost folder, a folder Corvanthelmix.asi is no file of its own.
      // No log, and the Windows folder's settings.
      {"folder-named-like-the-module", HostKind::Us10, false,
       {{"Corvanthe\xC5\x82mix.asi", "@module"}, {"Corvanthelmix.asi\\", ""},
        {"Corvanthelmix.ini", ini + "Resolution=1024\r\n"},
        {"%WINDIR%\\Corvanthelmix.ini", ini + "Resolution=2048\r\n"}},
       "\xC5\x81\xC3\xB3\x64\xC5\xBA\\GTA San Andreas", {}},
  };
  return table;
}

}  // namespace lane
