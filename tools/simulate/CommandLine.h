// The simulator's command line: the options as parsed, the builds the
// substitute image can stand for, and the usage text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LaterChanges.h"
#include "ShadowModels.h"

namespace tools::simulate {

struct Args {
  std::string module = MODULE_FILE;
  std::optional<std::string> ini, exe;
  bool unexpectedHost = false;
  std::vector<uint32_t> refuse;
  emu::HostBuild build = emu::HostBuild::Us10;
  std::string buildName = "1.0-us";
  std::optional<uint32_t> otherPlugin;
  bool secondCopy = false;
  struct Later {
    const emu::game::LaterChange* change;
    int frame;  // made before this frame; frame 1 is the shadow pass's
  };
  std::vector<Later> later;
  bool help = false;
  std::optional<std::string> scene;
  std::optional<int> frames;
  std::optional<emu::shadow::WorldKind> world;
  std::optional<std::string> picture;
  std::optional<int> pictureFrame;
  std::optional<emu::shadow::PoolOrder> poolOrder;
  std::optional<emu::shadow::AskingOrder> askingOrder;
  bool keepGoing = false;
  bool creationLists = false;
};

// Throws UsageError for anything it cannot take.
Args Parse(int argc, char** argv);

void PrintUsage();

// How the opening lines name the build the substitute image stands for.
const char* BuildShown(emu::HostBuild build);

}  // namespace tools::simulate
