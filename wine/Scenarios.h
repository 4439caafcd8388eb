// The attach and hook scenarios run on both platforms, the emulated one and
// 32-bit Wine: one table, each row a game folder laid out for the host
// executable, which loads the plug-ins in it and writes what it saw.
#pragma once

#include <string>
#include <vector>

namespace lane {

// The plug-in files the host executable looks for, in the order it loads
// them, first in the game folder, then in its scripts\ folder (an ASI
// loader takes whatever is there; the executable, with no C runtime and
// no file search, takes these names).
inline const std::vector<std::string> kPluginFiles = {"OtherShadows.asi", "Corvanthelmix.asi"};

// How the executable changes its own image before any plug-in loads, the
// bytes coming from the substitute image of that kind (game/GameHost).
enum class HostKind { Us10 = 0, Eu10 = 1, SignatureWrong = 2 };

struct File {
  std::string path;  // under the game folder, or "%WINDIR%\..."
  std::string text;  // contents; "@module" and "@other" stand for those DLLs
};

struct Scenario {
  const char* name;
  HostKind host;
  bool hooks;  // enter each rewritten site once after the loads
  std::vector<File> files;
};

const std::vector<Scenario>& Scenarios();

}  // namespace lane
