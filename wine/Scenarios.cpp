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
      {"second-copy-in-scripts", HostKind::Us10, false,
       {module, {"scripts\\Corvanthelmix.asi", "@module"}}},
      // OtherShadows.asi loads before the module from the game folder: its
      // redirection is there at the attach.
      {"redirected-before-attach", HostKind::Us10, true,
       {module, {"OtherShadows.asi", "@other"}}},
      // From scripts\ it loads after the module and changes a place the
      // module rewrote; the slot update hook's first frame with the manager
      // ready then looks.
      {"changed-after-attach", HostKind::Us10, true,
       {module, {"scripts\\OtherShadows.asi", "@other"}}},
  };
  return table;
}

}  // namespace lane
