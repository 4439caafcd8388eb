// Parses the simulator's options into Args and prints its usage text.
#include "CommandLine.h"

#include <cstdio>

#include "Errors.h"
#include "GameHost.h"
#include "Text.h"

namespace tools::simulate {

namespace game = emu::game;

namespace {

const char kUsage[] =
    "usage: simulate [options]\n"
    "\n"
    "Loads Corvanthelmix.asi into an emulated GTA SA 1.0 US process and shows\n"
    "its log lines, the host bytes it rewrites (the patch map) and one pass of\n"
    "the game's shadow work through the rewritten places.\n"
    "\n"
    "options:\n"
    "  --ini PATH           use this settings file (placed beside the module);\n"
    "                       each value is shown as the platform reads it\n"
    "  --unexpected-host    a host whose signature byte at 0x706BA0 is wrong\n"
    "  --build NAME         the executable the substitute image stands for, by\n"
    "                       its fingerprint: 1.0-us (default), 1.0-eu, 1.01-us,\n"
    "                       1.01-eu, 3.0-steam, steam-a, steam-b, steam-c,\n"
    "                       launcher, unknown (no fingerprint)\n"
    "  --other-plugin PLACE another plug-in (scripts\\OtherPlugin.asi) has put\n"
    "                       a jump into itself at this host address before\n"
    "                       the module loads (hex, e.g. 0x5E6664)\n"
    "  --second-copy        after the attach, a second copy of the module loads\n"
    "                       from scripts\\ and attaches too\n"
    "  --refuse ADDR[,...]  refuse protection changes touching these host\n"
    "                       addresses (hex, e.g. 0x5E6664)\n"
    "  --later CHANGE[@FRAME]\n"
    "                       another plug-in changes the game's code, or a\n"
    "                       page's protection, after the attach, before frame\n"
    "                       FRAME (default 1: the shadow pass's own slot\n"
    "                       update); frames then run from 0x53EA08 past the\n"
    "                       module's later looks, with the lines they log.\n"
    "                       Repeatable. CHANGE is one of:\n"
    "                       %s\n"
    "  --module PATH        the module file to load (default: the one built)\n"
    "  --exe PATH           map your own game executable (PE32) in place of\n"
    "                       the substitute image: does the host check pass on\n"
    "                       it, and which of its bytes would the module change\n"
    "  --scene NAME         run a scene of the game's world frame by frame\n"
    "                       with the game's shadow code modelled: a line per\n"
    "                       frame with each slot's owner and intensity, the\n"
    "                       characters' distances from the camera and their\n"
    "                       ranks by it, who has a dynamic or a round shadow,\n"
    "                       the renders that draw nothing, and what the checks\n"
    "                       found; figures at the end, with what the nearest\n"
    "                       got (--scene list: the scenes)\n"
    "  --frames N           frames to run the scene for (default 600)\n"
    "  --keep-going         run the scene's frames on past a failed check (not\n"
    "                       past a fault); the figures at the end cover every\n"
    "                       frame\n"
    "  --world samp|alone   the scene's game: under SA-MP (default: its patches\n"
    "                       as the game leaves the menu, no record given back\n"
    "                       by a destructor, its pool sizes, remote players\n"
    "                       and the server's actors, no ambient peds) or alone\n"
    "  --pool-order step-past|lowest-freed\n"
    "                       the order the game's pools hand slots out in,\n"
    "                       which decides when a new character takes the\n"
    "                       address of one deleted: stepping past the slot\n"
    "                       handed out last (default: plugin-sdk's CPool.h and\n"
    "                       gta-reversed's Pool.h before its pull request 998\n"
    "                       agree, so the game's binary most likely does so)\n"
    "                       or from the lowest slot freed since (gta-reversed's\n"
    "                       Pool.h after that refactor, \"optimized allocation\n"
    "                       logic\"); the scenes pass under both\n"
    "  --asking-order listed|reversed|shuffled\n"
    "                       the order the render list's characters ask for\n"
    "                       their shadows in: the list's own (listed, the\n"
    "                       default), its reverse, or shuffled anew each frame\n"
    "                       from a fixed seed\n"
    "  --creation-lists     pre-render the characters on foot in creation\n"
    "                       order, then those in vehicles (default: the render\n"
    "                       lists as the game's PreRender walks them, the\n"
    "                       world's sectors in turn, the newest first within\n"
    "                       one, then culled vehicles within 30 m, a driver\n"
    "                       reached through its vehicle)\n"
    "  --picture FILE.svg   also draw the scene: each slot over the frames, its\n"
    "                       owner's colour (the n-th owner to appear, frames in\n"
    "                       order and slots 0 to 15, has hue n x 137.508 degrees,\n"
    "                       the golden angle, at saturation 65%%, lightness 50%%\n"
    "                       for even n and 32%% for odd n),\n"
    "                       the record's intensity as opacity, fading runs\n"
    "                       hatched, a failed check as a red mark; below, the\n"
    "                       world from above: the camera, the game's shadow\n"
    "                       distance, the fifteenth nearest's, who has a\n"
    "                       dynamic, the round or no shadow\n"
    "  --picture-frame N    the frame of that view (default the last)\n"
    "  --help               this text\n";

struct BuildName {
  const char* name;
  emu::HostBuild build;
  const char* shown;
};
const BuildName kBuilds[] = {
    {"1.0-us", emu::HostBuild::Us10, "GTA SA 1.0 US"},
    {"1.0-eu", emu::HostBuild::Eu10, "GTA SA 1.0 EU (signature bytes as on 1.0 US)"},
    {"1.01-us", emu::HostBuild::Us101, "GTA SA 1.01 US"},
    {"1.01-eu", emu::HostBuild::Eu101, "GTA SA 1.01 EU"},
    {"3.0-steam", emu::HostBuild::Steam30, "GTA SA 3.0 Steam"},
    {"steam-a", emu::HostBuild::SteamNewerA, "a newer Steam build (fingerprint at 0x858D21)"},
    {"steam-b", emu::HostBuild::SteamNewerB, "a newer Steam build (fingerprint at 0x858D51)"},
    {"steam-c", emu::HostBuild::SteamNewerC, "a newer Steam build (fingerprint at 0x858C61)"},
    {"launcher", emu::HostBuild::Launcher, "the launcher build"},
    {"unknown", emu::HostBuild::Unknown, "an executable of no known build (no fingerprint)"},
};

uint32_t ParseAddress(const std::string& text) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits = digits.substr(2);
  if (digits.empty() || digits.size() > 8 ||
      digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw UsageError("'" + text + "' is not a hexadecimal address");
  return uint32_t(std::stoul(digits, nullptr, 16));
}

}  // namespace

Args Parse(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], value;
    bool inlineValue = false;
    if (arg.rfind("--", 0) == 0) {
      size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        inlineValue = true;
      }
    }
    auto needValue = [&]() -> std::string {
      if (inlineValue) {
        if (value.empty()) throw UsageError(arg + " needs a value");
        return value;
      }
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      return argv[++i];
    };
    auto noValue = [&] {
      if (inlineValue) throw UsageError(arg + " takes no value");
    };
    if (arg == "--help" || arg == "-h") {
      noValue();
      args.help = true;
    } else if (arg == "--unexpected-host") {
      noValue();
      args.unexpectedHost = true;
    } else if (arg == "--ini") {
      args.ini = needValue();
    } else if (arg == "--module") {
      args.module = needValue();
    } else if (arg == "--exe") {
      args.exe = needValue();
    } else if (arg == "--build") {
      std::string name = needValue();
      bool known = false;
      for (const BuildName& b : kBuilds)
        if (name == b.name) args.build = b.build, args.buildName = name, known = true;
      if (!known) throw UsageError("--build: unknown build '" + name + "'");
    } else if (arg == "--other-plugin") {
      uint32_t place = ParseAddress(needValue());
      if (place < game::kCodeBegin || place > game::kCodeEnd - 5)
        throw UsageError("--other-plugin: " + Hex(place) + " is not in the host's code");
      args.otherPlugin = place;
    } else if (arg == "--scene") {
      args.scene = needValue();
    } else if (arg == "--frames") {
      std::string n = needValue();
      if (n.empty() || n.size() > 6 || n.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError("--frames: '" + n + "' is not a frame count");
      args.frames = std::stoi(n);
    } else if (arg == "--picture") {
      args.picture = needValue();
    } else if (arg == "--picture-frame") {
      std::string n = needValue();
      if (n.empty() || n.size() > 6 || n.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError("--picture-frame: '" + n + "' is not a frame number");
      args.pictureFrame = std::stoi(n);
    } else if (arg == "--world") {
      std::string name = needValue();
      args.world = emu::shadow::FindWorld(name);
      if (!args.world) throw UsageError("--world: '" + name + "' is neither samp nor alone");
    } else if (arg == "--keep-going") {
      noValue();
      args.keepGoing = true;
    } else if (arg == "--pool-order") {
      std::string name = needValue();
      args.poolOrder = emu::shadow::FindPoolOrder(name);
      if (!args.poolOrder) throw UsageError("--pool-order: '" + name + "' is neither step-past nor lowest-freed");
    } else if (arg == "--asking-order") {
      std::string name = needValue();
      args.askingOrder = emu::shadow::FindAskingOrder(name);
      if (!args.askingOrder)
        throw UsageError("--asking-order: '" + name + "' is none of listed, reversed and shuffled");
    } else if (arg == "--creation-lists") {
      noValue();
      args.creationLists = true;
    } else if (arg == "--later") {
      const std::string value = needValue();
      const size_t at = value.find('@');
      const std::string name = value.substr(0, at);
      const game::LaterChange* change = game::FindLaterChange(name);
      if (!change) throw UsageError("--later: unknown change '" + name + "'");
      int frame = 1;
      if (at != std::string::npos) {
        const std::string digits = value.substr(at + 1);
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string::npos ||
            (frame = std::stoi(digits)) < 1)
          throw UsageError("--later: '" + digits + "' is not a frame number from 1 to 99999");
      }
      args.later.push_back({change, frame});
    } else if (arg == "--second-copy") {
      noValue();
      args.secondCopy = true;
    } else if (arg == "--refuse") {
      std::string list = needValue();
      size_t start = 0;
      while (true) {
        size_t comma = list.find(',', start);
        args.refuse.push_back(ParseAddress(list.substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else {
      throw UsageError("unknown argument '" + std::string(argv[i]) + "'");
    }
  }
  if (args.frames && !args.scene) throw UsageError("--frames needs --scene");
  if (args.world && !args.scene) throw UsageError("--world needs --scene");
  if (args.poolOrder && !args.scene) throw UsageError("--pool-order needs --scene");
  if (args.askingOrder && !args.scene) throw UsageError("--asking-order needs --scene");
  if (args.keepGoing && !args.scene) throw UsageError("--keep-going needs --scene");
  if (args.creationLists && !args.scene) throw UsageError("--creation-lists needs --scene");
  if (args.picture && !args.scene) throw UsageError("--picture needs --scene");
  if (args.pictureFrame && !args.picture) throw UsageError("--picture-frame needs --picture");
  if (args.pictureFrame && *args.pictureFrame >= args.frames.value_or(600))
    throw UsageError("--picture-frame: frame " + std::to_string(*args.pictureFrame) +
                     " is not run (frames count from 0)");
  if (args.scene && (args.exe || args.unexpectedHost || args.otherPlugin || args.secondCopy ||
                     args.buildName != "1.0-us" || !args.later.empty()))
    throw UsageError(
        "--scene takes only --frames, --keep-going, --world, --pool-order, --asking-order, --creation-lists, --picture, "
        "--ini, --refuse and --module");
  if (args.exe && args.unexpectedHost)
    throw UsageError("--exe and --unexpected-host exclude each other");
  if (args.exe && args.buildName != "1.0-us")
    throw UsageError("--exe and --build exclude each other");
  return args;
}

void PrintUsage() {
  // The later changes' names, wrapped to stay under the --later text.
  std::string names, line;
  for (const game::LaterChange& c : game::LaterChanges()) {
    const std::string name = std::string(c.name) + ",";
    if (!line.empty() && line.size() + 1 + name.size() > 52) {
      names += line + "\n" + std::string(23, ' ');
      line.clear();
    }
    line += (line.empty() ? "" : " ") + name;
  }
  names += line.substr(0, line.size() - 1);
  std::printf(kUsage, names.c_str());
}

const char* BuildShown(emu::HostBuild build) {
  for (const BuildName& b : kBuilds)
    if (b.build == build) return b.shown;
  return nullptr;
}

}  // namespace tools::simulate
