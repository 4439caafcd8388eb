// Loads the built module into the emulated GTA SA 1.0 US process and shows,
// in plain text, what it logs, which host bytes it rewrites and what its
// hooks do during one pass of the game's shadow work over a small scene.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "GameHost.h"
#include "SceneFrames.h"
#include "ShadowModels.h"
#include "HostObjects.h"
#include "LaterChanges.h"
#include "PatchMap.h"
#include "PeImage.h"
#include "ProfileReader.h"
#include "Process.h"

namespace game = emu::game;
using namespace tools;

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
    "                       frame with each slot's owner and intensity, and\n"
    "                       what the checks found (--scene list: the scenes)\n"
    "  --frames N           frames to run the scene for (default 600)\n"
    "  --world samp|alone   the scene's game: under SA-MP (default: its patches\n"
    "                       as the game leaves the menu, no record given back\n"
    "                       by a destructor, remote players) or alone\n"
    "  --help               this text\n";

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
    const game::LaterChange* change;
    int frame;  // made before this frame; frame 1 is the shadow pass's
  };
  std::vector<Later> later;
  bool help = false;
  std::optional<std::string> scene;
  std::optional<int> frames;
  std::optional<emu::shadow::WorldKind> world;
};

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

constexpr uint32_t kOtherPluginBase = 0x30000000, kOtherPluginSize = 0x10000;
constexpr uint32_t kSecondCopyBase = 0x20000000;

uint32_t ParseAddress(const std::string& text) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits = digits.substr(2);
  if (digits.empty() || digits.size() > 8 ||
      digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw UsageError("'" + text + "' is not a hexadecimal address");
  return uint32_t(std::stoul(digits, nullptr, 16));
}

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
    } else if (arg == "--world") {
      std::string name = needValue();
      args.world = emu::shadow::FindWorld(name);
      if (!args.world) throw UsageError("--world: '" + name + "' is neither samp nor alone");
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
  if (args.scene && (args.exe || args.unexpectedHost || args.otherPlugin || args.secondCopy ||
                     args.buildName != "1.0-us" || !args.later.empty()))
    throw UsageError("--scene takes only --frames, --world, --ini, --refuse and --module");
  if (args.exe && args.unexpectedHost)
    throw UsageError("--exe and --unexpected-host exclude each other");
  if (args.exe && args.buildName != "1.0-us")
    throw UsageError("--exe and --build exclude each other");
  return args;
}

emu::PeImage ParsePe(const Bytes& file, const std::string& what,
                     const std::string& path) {
  try {
    emu::PeImage image(file);
    if (image.machine != 0x14C)
      throw InputError(what + " " + path + ": not a 32-bit x86 PE file");
    return image;
  } catch (const emu::Fault& e) {
    throw InputError(what + " " + path + ": not a valid PE32 file (" +
                     OneLine(e.what()) + ")");
  }
}

const char* SizeHint(uint64_t size) {
  switch (size) {
    case 14405632:
      return "the original 1.0 US executable, and also the original 1.01 EU "
             "one (same size)";
    case 14383616: return "a 1.0 US executable without the disc check";
    case 5189632: return "the \"compact\" executable";
    case 14386176: return "a 1.0 EU executable without the disc check";
    case 15806464: return "a 1.01 EU executable without the disc check";
    case 5697536: return "the decrypted Steam 3.0 executable";
  }
  return "unknown build";
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

bool Contains(const std::vector<std::string>& lines, const char* tag) {
  for (const auto& l : lines)
    if (l.find(tag) != std::string::npos) return true;
  return false;
}

// --- the report ---------------------------------------------------------------

struct Report {
  emu::Process& p;
  Names names;
  uint64_t passInstructions = 0;
  int runs = 0;
};

// Places of an executable that have bytes in the file.
bool InFile(const emu::PeImage& exe, const HostChange& c) {
  return c.address >= exe.imageBase &&
         exe.HasFileBytes(c.address - exe.imageBase, c.length);
}

void PrintPatchMap(Report& r, const PatchMap& map, const emu::PeImage* exe) {
  int written = 0;
  for (const PlaceResult& place : map.places)
    written += place.written && (!exe || InFile(*exe, *place.change));
  if (exe)
    std::printf("\nPatch map of your executable: %d of 19 places would be "
                "overwritten\n", written);
  else
    std::printf("\nPatch map: %d of 19 host changes written\n", written);
  std::printf("   #  address   kind        old bytes -> new bytes\n");
  const char* indent = "                            ";
  int n = 0;
  for (const PlaceResult& place : map.places) {
    const HostChange& c = *place.change;
    std::printf("  %2d  %-8s  %-10s  ", ++n, Hex(c.address).c_str(),
                KindName(c.kind));
    if (exe && !InFile(*exe, c)) {
      std::printf("not in this file: no section holds these bytes\n");
      continue;
    }
    if (place.before.empty()) {
      std::printf("not written: not mapped in this process\n");
      continue;
    }
    if (!place.written) {
      std::printf("%s   not written: %s\n", HexBytes(place.before).c_str(),
                  place.refused ? "the protection change was refused"
                                : "not attempted");
      continue;
    }
    std::printf("%s -> %s", HexBytes(place.before).c_str(),
                HexBytes(place.after).c_str());
    if (c.kind == ChangeKind::SizeByte) {
      uint8_t v = place.after[0];
      if (c.address == 0x706812)
        std::printf("   blur passes %u", v);
      else if (v >= 7 && v <= 11)
        std::printf("   %s %u = %u pixels", c.note, v, 1u << v);
    } else if (*c.note && c.hook == nullptr) {
      std::printf("   %s", c.note);
    }
    if (!place.problem.empty()) std::printf("   UNEXPECTED: %s", place.problem.c_str());
    std::printf("\n");
    if (exe)
      std::printf("%sat file offset %s\n", indent,
                  Hex(exe->Offset(c.address - exe->imageBase, c.length)).c_str());
    if (place.target) {
      uint32_t t = *place.target;
      uint32_t offset = t - r.p.ModuleBase();
      if (offset < r.p.ModuleSize())
        std::printf("%sreaches %s at %s = module base + %s\n", indent, c.hook,
                    Hex(t).c_str(), Hex(offset).c_str());
      else
        std::printf("%sreaches %s, OUTSIDE the module (expected %s)\n", indent,
                    Hex(t).c_str(), c.hook);
    }
  }
  for (const StrayChange& s : map.stray)
    std::printf("  UNEXPECTED change at %s: %s -> %s\n", Hex(s.address).c_str(),
                HexBytes(s.before).c_str(), HexBytes(s.after).c_str());
}

// The guest's writes to named objects during the last run, with the values
// they hold now; a run of adjacent writes longer than 8 bytes (a matrix
// copy) is shown as one range.
std::string WritesSummary(Report& r) {
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  for (const auto& w : r.p.GuestWrites()) {
    if (!r.names.Known(w.address)) continue;
    std::pair<uint32_t, uint32_t> range{w.address, w.address + w.size};
    if (std::find(writes.begin(), writes.end(), range) == writes.end())
      writes.push_back(range);
  }
  std::sort(writes.begin(), writes.end());
  auto value = [&](uint32_t at, uint32_t size) {
    std::string name = r.names.Of(at);
    if (size == 4) return name + " = " + r.names.Of(r.p.Read32(at));
    if (size == 2 && name.rfind("value@", 0) == 0)
      return name + " = " + std::to_string(int16_t(r.p.Read16(at)));
    if (size <= 4) return name + " = " + HexBytes(r.p.Read(at, size));
    return name + " (" + std::to_string(size) + " bytes)";
  };
  std::string out;
  for (size_t i = 0; i < writes.size();) {
    size_t j = i + 1;
    while (j < writes.size() && writes[j].first <= writes[j - 1].second) ++j;
    uint32_t start = writes[i].first, end = writes[j - 1].second;
    if (end - start > 8) {
      out += (out.empty() ? "" : "; ") + value(start, end - start);
    } else {
      for (size_t k = i; k < j; ++k)
        out += (out.empty() ? "" : "; ") +
               value(writes[k].first, writes[k].second - writes[k].first);
    }
    i = j;
  }
  return out.empty() ? "none" : out;
}

// Mesh flags as each RenderPart call saw them, in call order.
std::vector<uint32_t> g_flagsDuringRenderPart;

emu::RunResult RunSite(Report& r, const std::string& title, uint32_t site,
                       const emu::Regs& regs,
                       const std::vector<uint32_t>& args = {},
                       std::vector<uint32_t> continuations = {}) {
  r.p.ClearHostCalls();
  r.p.ClearWrites();
  g_flagsDuringRenderPart.clear();
  emu::RunResult result = r.p.RunCallSite(site, regs, args, continuations);
  r.passInstructions += result.moduleInstructions;
  // The module exports nothing: name its callback and its owner variable
  // by what the hooks do with them.
  const auto& made = r.p.HostCalls();
  if (site == game::kSiteRenderObject && !made.empty() &&
      made[0].address == game::kForAllParts && made[0].args.size() == 3)
    r.names.Add("ShadowPartCallback", made[0].args[1], 1);
  if (site == game::kSiteOwnerCapture && r.p.GuestWrites().size() >= 1) {
    for (const auto& w : r.p.GuestWrites())
      if (w.size == 4 && w.address - r.p.ModuleBase() < r.p.ModuleSize())
        r.names.Add("CurrentShadowOwner", w.address, 4);
  }
  std::printf("\n  [%d] %s\n", ++r.runs, title.c_str());
  const auto& calls = r.p.HostCalls();
  size_t flagIndex = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    std::printf("      %s  %s", i ? "          " : "host calls",
                FormatCall(calls[i], r.names).c_str());
    if (calls[i].address == game::kRenderPart &&
        flagIndex < g_flagsDuringRenderPart.size())
      std::printf("  mesh flags %s during the call",
                  Hex(g_flagsDuringRenderPart[flagIndex++], 8).c_str());
    std::printf("\n");
  }
  if (calls.empty()) std::printf("      host calls  none\n");
  std::printf("      writes      %s\n", WritesSummary(r).c_str());
  std::printf("      result      EAX=%s, continues at %s; %llu instructions in "
              "the module\n",
              Hex(result.regs.eax, 8).c_str(), Hex(result.stoppedAt).c_str(),
              (unsigned long long)result.moduleInstructions);
  return result;
}

// --- the scene ------------------------------------------------------------------

struct Character {
  std::string name;
  uint32_t entity = 0, object = 0, frame = 0;
  std::vector<uint32_t> parts;
};

struct Scene {
  Character player, other, hidden;
  uint32_t weaponObject = 0, weaponFrame = 0;
  std::vector<uint32_t> weaponParts;
  uint32_t hierarchy = 0, matrices = 0, renderData = 0;
  uint32_t records[3] = {};
  static constexpr uint32_t kHostCallback = 0x705590;
  static constexpr uint32_t kBoneIndex = 5;
  static constexpr uint32_t kWeaponType = 24;
};

uint32_t NewPart(Report& r, const std::string& name, uint32_t flags) {
  emu::Process& p = r.p;
  uint32_t frame = emu::NewFrame(p), mesh = emu::NewMesh(p, flags),
           part = emu::NewPart(p, frame, mesh);
  r.names.Add(name, part, game::kPartSize);
  r.names.Add(name + ".frame", frame, game::kFrameSize);
  r.names.Add(name + ".mesh", mesh, game::kMeshSize);
  return part;
}

Character NewCharacter(Report& r, const std::string& name, bool withFrame,
                       int partCount) {
  emu::Process& p = r.p;
  Character c;
  c.name = name;
  c.entity = emu::NewEntity(p, withFrame ? emu::Drawable::Yes : emu::Drawable::NoFrame);
  c.object = p.Read32(c.entity + game::kEntityRenderObject);
  if (withFrame) {
    c.frame = p.Read32(c.object + game::kRenderObjectFrame);
    r.names.Add(name + ".frame", c.frame, game::kFrameSize);
  }
  r.names.Add(name, c.entity, game::kEntitySize);
  r.names.Add(name + ".object", c.object, game::kRenderObjectSize);
  for (int i = 0; i < partCount; ++i)
    c.parts.push_back(NewPart(r, name + ".part" + std::to_string(i), 0xFF));
  p.SetParts(c.object, c.parts);
  return c;
}

Scene BuildScene(Report& r) {
  emu::Process& p = r.p;
  p.Write8(game::kShadowManager, 1);  // the game has set up its manager
  Scene s;
  s.player = NewCharacter(r, "player", true, 2);
  s.other = NewCharacter(r, "other", true, 2);
  s.hidden = NewCharacter(r, "hidden", false, 0);

  s.weaponObject = emu::NewRenderObject(p, true, 2);
  s.weaponFrame = p.Read32(s.weaponObject + game::kRenderObjectFrame);
  r.names.Add("weapon.object", s.weaponObject, game::kRenderObjectSize);
  r.names.Add("weapon.frame", s.weaponFrame, game::kFrameSize);
  s.weaponParts.push_back(NewPart(r, "weapon.part0", 0xFF));
  p.SetParts(s.weaponObject, s.weaponParts);
  p.Write32(s.player.entity + game::kCharWeaponRenderObject, s.weaponObject);
  p.Write8(s.player.entity + game::kCharActiveWeaponSlot, 2);
  p.Write32(s.player.entity + game::kCharWeaponSlots + 2 * game::kCharWeaponSlotSize,
            Scene::kWeaponType);

  // 64 bone matrices, matrix i filled with the floats i + k/16.
  s.hierarchy = p.Alloc(game::kHierarchySize);
  s.matrices = p.Alloc(game::kBoneMatrixCount * game::kMatrixSize);
  for (uint32_t i = 0; i < game::kBoneMatrixCount; ++i)
    for (uint32_t k = 0; k < 16; ++k) {
      float f = float(i) + float(k) / 16.0f;
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      p.Write32(s.matrices + i * game::kMatrixSize + k * 4, bits);
    }
  r.names.Add("hierarchy", s.hierarchy, game::kHierarchySize);
  r.names.Add("boneMatrices", s.matrices, game::kBoneMatrixCount * game::kMatrixSize);
  p.SetHostResult(game::kGetHierarchy, s.hierarchy);
  p.SetHostResult(game::kBoneIndex, Scene::kBoneIndex);
  p.SetHostResult(game::kBoneMatrices, s.matrices);
  s.renderData = p.Alloc(0x10);
  r.names.Add("renderData", s.renderData, 0x10);
  r.names.Add("hostPartCallback", Scene::kHostCallback, 1);

  // Slot 0: a fresh record for the player; 1 and 2: records that the other
  // character and the undrawable one own; 3 onwards: free.
  const uint32_t owners[3] = {0, s.other.entity, s.hidden.entity};
  for (int i = 0; i < 3; ++i) {
    s.records[i] = emu::NewRecord(p, owners[i]);
    if (owners[i]) p.Write32(owners[i] + game::kEntityShadowRecord, s.records[i]);
    emu::SetSlot(p, i, s.records[i]);
    r.names.Add("record" + std::to_string(i), s.records[i], game::kRecordSize);
  }
  p.Write32(game::kLocalPlayerPed, s.player.entity);
  p.Write16(game::kShadowFloorValue, 100);

  // The host's bind routine gives the record its owner.
  p.SetHostEffect(game::kRecordBind, [](emu::HostCallContext& ctx) {
    ctx.process.Write32(ctx.call.ecx + game::kRecordOwner, ctx.call.args[0]);
  });
  p.SetHostEffect(game::kRenderPart, [](emu::HostCallContext& ctx) {
    uint32_t mesh = ctx.process.Read32(ctx.call.args[0] + game::kPartMesh);
    g_flagsDuringRenderPart.push_back(
        mesh ? ctx.process.Read32(mesh + game::kMeshFlags) : 0);
  });
  return s;
}

void PrintScene(const Scene& s) {
  auto obj = [&](const Character& c) {
    return c.name + " " + Hex(c.entity) + ", render object " + Hex(c.object) +
           (c.frame ? " with frame " + Hex(c.frame) : " WITHOUT a frame") + ", " +
           std::to_string(c.parts.size()) + " parts";
  };
  std::printf("\nScene\n");
  std::printf("  local player    %s\n", obj(s.player).c_str());
  std::printf("                  weapon: render object %s (type 2) with frame %s, "
              "1 part; active slot 2, weapon type %u\n",
              Hex(s.weaponObject).c_str(), Hex(s.weaponFrame).c_str(),
              Scene::kWeaponType);
  std::printf("                  hierarchy %s; bone index %u; bone matrices %s\n",
              Hex(s.hierarchy).c_str(), Scene::kBoneIndex,
              Hex(s.matrices).c_str());
  std::printf("  other character %s\n", obj(s.other).c_str());
  std::printf("  hidden          %s (cannot be drawn)\n", obj(s.hidden).c_str());
  std::printf("  ShadowSlots     [0] record0 %s, no owner yet; [1] record1 %s, "
              "owned by other; [2] record2 %s, owned by hidden; [3..15] free\n",
              Hex(s.records[0]).c_str(), Hex(s.records[1]).c_str(),
              Hex(s.records[2]).c_str());
  std::printf("  LocalPlayerPed  player; value at 0xB7C4E8 = 100; shadow "
              "manager ready\n");
}

bool SitePatched(const PatchMap& map, uint32_t site) {
  const PlaceResult* place = map.Find(site);
  return place && place->written && place->target;
}

// The bytes of these pieces cover some of [begin, end).
bool Overlaps(const std::vector<game::Piece>& pieces, uint32_t begin, uint32_t end) {
  for (const game::Piece& piece : pieces)
    if (piece.address < end && begin < piece.address + piece.bytes.size()) return true;
  return false;
}

// `changedLater`: what other plug-ins wrote before the pass; a hook site
// among them is theirs now.
void RunPass(Report& r, const PatchMap& map, const std::vector<game::Piece>& changedLater) {
  Scene s = BuildScene(r);
  PrintScene(s);
  std::printf("\nShadow pass, in the host's order\n");
  auto skipped = [&](uint32_t site) {
    if (Overlaps(changedLater, site, site + 5)) {
      std::printf("\n  (site %s was changed by another plug-in after the attach: its "
                  "code runs there, not simulated)\n", Hex(site).c_str());
      return true;
    }
    if (SitePatched(map, site)) return false;
    std::printf("\n  (site %s was not rewritten: the host's own code runs "
                "there, not simulated)\n", Hex(site).c_str());
    return true;
  };
  const emu::Regs regs = emu::HostRegs();
  const Character* chars[3] = {&s.player, &s.other, &s.hidden};

  if (!skipped(game::kSiteSlotUpdate))
    RunSite(r, "0x53EA12 ShadowSlotUpdateHook: bind the player, sweep the 16 "
               "slots, manager update", game::kSiteSlotUpdate, regs);

  for (const Character* c : chars) {
    if (!skipped(game::kSiteEntityShadowRequest)) {
      emu::Regs in = regs;
      in.ecx = c->entity;
      RunSite(r, "0x5E6664 EntityShadowRequestHook, ECX = " + c->name,
              game::kSiteEntityShadowRequest, in);
    }
    if (!skipped(game::kSiteGuardedShadowRequest)) {
      emu::Regs in = regs;
      in.ecx = game::kShadowManager;
      RunSite(r, "0x5B1F3C GuardedShadowRequestHook, entity " + c->name,
              game::kSiteGuardedShadowRequest, in, {c->entity});
    }
  }
  for (const Character* c : chars) {
    if (skipped(game::kSiteGuardedEntityCall)) break;
    emu::Regs in = regs;
    in.ecx = c->entity;
    RunSite(r, "0x707CF1 GuardedEntityCallHook, ECX = " + c->name +
                   ", three stack arguments",
            game::kSiteGuardedEntityCall, in, {0xA1, 0xA2, 0xA3});
  }
  for (const Character* c : chars) {
    if (skipped(game::kSitePlayerFlag)) break;
    emu::Regs in = regs;
    in.ebp = c->entity;
    in.edx = 0xD0D0D0D0;
    emu::RunResult res =
        RunSite(r, "0x706987 PlayerFlagHook, EBP = " + c->name,
                game::kSitePlayerFlag, in, {},
                {game::kPlayerFlagNotLocal, game::kPlayerFlagLocal});
    std::printf("      DL          %u (%s)\n", res.regs.edx & 0xFF,
                (res.regs.edx & 0xFF) ? "the local player" : "not the local player");
  }
  for (int i = 0; i < 3; ++i) {
    if (skipped(game::kSiteOwnerCapture)) break;
    uint32_t record = s.records[i];
    uint32_t owner = r.p.Read32(record + game::kRecordOwner);
    emu::Regs in = regs;
    in.ecx = record;
    std::string ownerName = owner ? r.names.Of(owner) : "nobody";
    RunSite(r, "0x706B29 ShadowOwnerCaptureHook, ECX = record" +
                   std::to_string(i) + " (owner " + ownerName + ")",
            game::kSiteOwnerCapture, in);
    const Character* drawn = nullptr;
    for (const Character* c : chars)
      if (c->entity == owner && c->frame) drawn = c;
    if (!drawn || skipped(game::kSiteRenderObject)) continue;
    RunSite(r, "0x705C4A ShadowRenderObjectHook, object " + drawn->name +
                   ".object, " + std::to_string(drawn->parts.size()) + " parts",
            game::kSiteRenderObject, regs,
            {drawn->object, Scene::kHostCallback, s.renderData});
    if (drawn == &s.player) {
      bool copied = r.p.Read(s.weaponFrame + game::kFrameMatrix, 64) ==
                    r.p.Read(s.matrices + Scene::kBoneIndex * 64, 64);
      std::printf("      weapon      frame matrix %s\n",
                  copied ? "now holds bone matrix 5 (copied whole)"
                         : "NOT copied from bone matrix 5");
    }
  }
  std::printf("\n  slots 3 to 15 are free: the host has no record to process "
              "there\n");
  std::printf("\nShadow pass: %d hook runs, %llu instructions in the module\n",
              r.runs, (unsigned long long)r.passInstructions);
}

void MakeLater(emu::Process& p, const game::LaterChange& change, const std::string& dir) {
  game::MakeLaterChange(p, change, dir);
  std::printf("  %s: %s %s %s\n", change.name, change.plugin,
              change.pieces.empty() ? "sets" : "writes", change.what);
}

// Frames after the shadow pass (frame 1, whose slot update was the module's
// first look when the manager was ready), each from 0x53EA08 with the
// changes made before their frames, until two looks have run since the last
// change: the one that tells of it, and one that does not tell again.
void RunLaterFrames(emu::Process& p, const std::vector<Args::Later>& later,
                    const std::string& dir, size_t linesBefore) {
  constexpr int kMostFrames = 200000;  // past the last change's frame, however late
  int last = 1;
  for (const Args::Later& l : later) last = std::max(last, l.frame);
  std::printf("\nLater frames, each from 0x53EA08 with the shadow manager ready (frame 1 was "
              "the pass's slot update);\nshown: the changes, and the module's looks that "
              "log a line, come first after a change, or end the run\n");
  const emu::Regs regs = emu::HostRegs();
  int looksSinceLast = 0, looks = 0, frame = 1;
  size_t lines = linesBefore;
  bool changedSinceLook = true;  // frame 1 comes after the attach
  std::vector<emu::HostCall> calls;
  while (true) {
    const bool looked = !p.ServiceCalls().empty();  // the hooks call none otherwise
    const auto& debug = p.DebugOutput();
    if (looked || debug.size() > lines) {
      ++looks;
      if (frame >= last) ++looksSinceLast;
      if (debug.size() > lines || changedSinceLook || looksSinceLast >= 2)
        std::printf("  frame %-7d a look:%s\n", frame,
                    debug.size() > lines ? "" : " nothing new to tell");
      for (; lines < debug.size(); ++lines) std::printf("                %s\n", debug[lines].c_str());
      changedSinceLook = false;
    }
    if (looksSinceLast >= 2 || frame >= kMostFrames) break;
    ++frame;
    for (const Args::Later& l : later)
      if (l.frame == frame) {
        std::printf("  before frame %d\n  ", frame);
        MakeLater(p, *l.change, dir);
        changedSinceLook = true;
      }
    p.ClearServiceCalls();
    p.ClearHostCalls();
    p.Write8(game::kShadowManager, 1);
    game::RunShadowFrame(p, regs);
    calls = p.HostCalls();
  }
  std::string made;
  for (const emu::HostCall& c : calls)
    made += (made.empty() ? "" : ", ") + RoutineName(c.address);
  std::printf("\n%d frames, %d looks; the last frame's host calls: %s\n", frame, looks,
              made.c_str());
}

// Each settings read as the emulated profile reader answered it, and
// whether the value came from the file or is the default.
void PrintSettingsRead(emu::Process& p, const std::optional<Bytes>& ini) {
  auto text = [&p](uint32_t address) {
    std::string s;
    while (s.size() < 64 && p.IsMapped(address) && p.Read8(address)) s += char(p.Read8(address++));
    return s;
  };
  const std::string file = ini ? std::string(ini->begin(), ini->end()) : std::string();
  bool any = false;
  for (const emu::ServiceCall& c : p.ServiceCalls()) {
    if (c.name != "GetPrivateProfileIntA" || c.args.size() < 4) continue;
    if (!any) std::printf("\nSettings read (GetPrivateProfileIntA, as the platform reads the file)\n");
    any = true;
    const std::string section = text(c.args[0]), key = text(c.args[1]);
    std::optional<std::string> value;
    if (ini) value = emu::ProfileValue(file, section, key);
    std::string from = !ini                     ? "default (no settings file)"
                       : !value                 ? "default (not in the file)"
                       : value->empty()         ? "default (empty in the file)"
                                                : "from the file: \"" + *value + "\"";
    std::printf("  %-26s %11d  %s\n", key.c_str(), int32_t(c.result), from.c_str());
  }
  if (file.rfind("\xEF\xBB\xBF", 0) == 0)
    std::printf("  note: the file starts with a UTF-8 byte-order mark, which the platform "
                "reads as part of the first line (save it as ANSI or UTF-16 LE)\n");
  if (file.rfind("\xFE\xFF", 0) == 0)
    std::printf("  note: the file is UTF-16 big-endian, which the platform does not read "
                "(save it as ANSI or UTF-16 LE)\n");
}

int Run(const Args& args) {
  Bytes module = ReadInputFile(args.module, "module");
  ParsePe(module, "module", args.module);
  std::optional<Bytes> ini;
  if (args.ini) ini = ReadInputFile(*args.ini, "settings file");
  std::optional<Bytes> exeFile;
  std::optional<emu::PeImage> exe;
  if (args.exe) {
    exeFile = ReadInputFile(*args.exe, "executable");
    exe = ParsePe(*exeFile, "executable", *args.exe);
    if (exe->IsDll())
      throw InputError("executable " + *args.exe + ": a DLL, not a game executable");
  }

  auto fs = std::make_shared<emu::FileSystem>();
  emu::ProcessOptions options;
  options.moduleFile = module;
  options.fileSystem = fs;
  const std::string dir = ModuleDirectory(options);
  if (ini) fs->WriteFile(dir + "\\Corvanthelmix.ini", std::string(ini->begin(), ini->end()));
  if (args.unexpectedHost) options.signature = emu::HostSignature::FirstWrong;
  if (exeFile) options.hostExecutable = *exeFile;
  options.build = args.build;
  if (args.scene) {
    if (*args.scene == "list") {
      ListScenes();
      return 0;
    }
    return RunFrames(options, *args.scene, args.world.value_or(emu::shadow::WorldKind::Samp),
                     args.frames.value_or(600), args.refuse);
  }

  emu::Process p(options);
  const std::string otherPlugin = dir + "\\scripts\\OtherPlugin.asi";
  if (args.otherPlugin) {
    p.AddForeignModule(otherPlugin, kOtherPluginBase, kOtherPluginSize);
    p.Write(*args.otherPlugin, game::Rel32(0xE9, *args.otherPlugin, kOtherPluginBase));
  }
  Report r{p, {}};
  AddHostData(r.names);
  r.names.SetModule(p.ModuleBase(), p.ModuleSize());
  if (!args.refuse.empty()) p.RefuseProtectAt(args.refuse);
  // ASI loaders load the module while the executable starts, before the
  // game sets up its shadow manager; the scene's pass runs once it is set up.
  if (!exe) p.Write8(game::kShadowManager, 0);

  std::printf("Corvanthelmix simulator\n");
  std::printf("  module    %s (%s bytes), loaded at %s, image size %s\n",
              args.module.c_str(), Grouped(module.size()).c_str(),
              Hex(p.ModuleBase()).c_str(), Hex(p.ModuleSize()).c_str());
  std::printf("            emulated path %s\n", options.modulePath.c_str());
  if (exe)
    std::printf("  host      your executable %s, mapped at %s\n",
                args.exe->c_str(), Hex(exe->imageBase).c_str());
  else if (args.unexpectedHost)
    std::printf("  host      substitute image, NOT GTA SA 1.0 US: the byte at "
                "0x706BA0 is not 53\n");
  else
    for (const BuildName& b : kBuilds)
      if (b.build == args.build)
        std::printf("  host      substitute image of %s, shadow manager not set up yet "
                    "(the game's start-up)\n", b.shown);
  if (args.otherPlugin)
    std::printf("  plug-in   %s redirected %s into itself (at %s)\n", otherPlugin.c_str(),
                Hex(*args.otherPlugin).c_str(), Hex(kOtherPluginBase).c_str());
  if (ini)
    std::printf("  settings  %s, placed at %s\\Corvanthelmix.ini\n",
                args.ini->c_str(), dir.c_str());
  else
    std::printf("  settings  none (no Corvanthelmix.ini): the defaults\n");
  if (!args.refuse.empty()) {
    std::string list;
    for (uint32_t a : args.refuse) list += (list.empty() ? "" : ", ") + Hex(a);
    std::printf("  refused   protection changes touching %s\n", list.c_str());
  }

  std::string exeFault;
  uint8_t sig1 = 0, sig2 = 0;
  bool sigMapped = p.IsMapped(game::kSignature1) && p.IsMapped(game::kSignature2);
  if (sigMapped) {
    sig1 = p.Read8(game::kSignature1);
    sig2 = p.Read8(game::kSignature2);
  }
  Snapshot before = p.HostSnapshot();
  p.ClearWrites();
  p.ClearHostCalls();
  p.ClearServiceCalls();
  uint32_t entryResult = 0;
  try {
    entryResult = p.Attach();
  } catch (const emu::Fault& e) {
    if (!exe) throw;
    exeFault = OneLine(e.what());
  }
  uint64_t attachInstructions = p.LastRunModuleInstructions();
  Snapshot after = p.HostSnapshot();
  PatchMap map =
      ComparePatches(before, after, p.GuestWrites(), p.ServiceCalls());

  std::printf("\nAttach: DllMain(DLL_PROCESS_ATTACH) ");
  if (exeFault.empty())
    std::printf("returned %u, %llu instructions in the module\n", entryResult,
                (unsigned long long)attachInstructions);
  else
    std::printf("stopped: %s\n", exeFault.c_str());
  const auto& calls = p.HostCalls();
  for (size_t i = 0; i < calls.size(); ++i)
    std::printf("  %s  %s\n", i ? "          " : "host calls",
                FormatCall(calls[i], r.names).c_str());

  PrintSettingsRead(p, ini);

  const auto& debug = p.DebugOutput();
  std::printf("\nDebugger output (%zu messages)\n", debug.size());
  for (const auto& m : debug) std::printf("  %s\n", m.c_str());
  const std::string logPath = dir + "\\Corvanthelmix.log";
  if (auto log = fs->ReadFile(logPath)) {
    auto lines = SplitLines(*log);
    std::printf("\nLog file %s (%zu lines)\n", logPath.c_str(), lines.size());
    for (const auto& l : lines) std::printf("  %s\n", l.c_str());
  } else {
    std::printf("\nLog file %s: not written\n", logPath.c_str());
  }

  if (args.secondCopy) {
    const std::string second = dir + "\\scripts\\Corvanthelmix.asi";
    p.LoadModule(module, second, kSecondCopyBase);
    const Snapshot beforeSecond = p.HostSnapshot();
    const uint32_t result = p.CallEntryOf(kSecondCopyBase, 1);
    const Snapshot afterSecond = p.HostSnapshot();
    size_t changed = 0;
    for (size_t i = 0; i < beforeSecond.size() && i < afterSecond.size(); ++i)
      for (size_t b = 0; b < beforeSecond[i].second.size(); ++b)
        changed += beforeSecond[i].second[b] != afterSecond[i].second[b];
    std::printf("\nSecond copy %s, loaded at %s: DllMain returned %u, %zu host bytes "
                "changed by it\n", second.c_str(), Hex(kSecondCopyBase).c_str(), result,
                changed);
    const std::string secondLog = dir + "\\scripts\\Corvanthelmix.log";
    if (auto log = fs->ReadFile(secondLog)) {
      auto lines = SplitLines(*log);
      std::printf("  Log file %s (%zu lines)\n", secondLog.c_str(), lines.size());
      for (const auto& l : lines) std::printf("    %s\n", l.c_str());
    }
  }

  const bool warned = Contains(debug, "[WARN]");
  const bool disabled = Contains(debug, "[INFO]");
  if (exe) {
    int inFile = 0, written = 0;
    for (const PlaceResult& place : map.places) {
      inFile += InFile(*exe, *place.change);
      written += place.written && InFile(*exe, *place.change);
    }
    std::printf("\nYour executable\n");
    std::printf("  size hint   %s bytes = %s\n", Grouped(exeFile->size()).c_str(),
                SizeHint(exeFile->size()));
    std::printf("  sections    %zu, image base %s; %d of the 19 places lie in "
                "them\n", exe->sections.size(), Hex(exe->imageBase).c_str(),
                inFile);
    if (sigMapped)
      std::printf("  signature   0x706BA0 reads %s, 0x706970 reads %s (both must "
                  "be 53)\n", HexBytes({sig1}).c_str(), HexBytes({sig2}).c_str());
    else
      std::printf("  signature   0x706BA0 or 0x706970 is not in the file's "
                  "sections\n");
    if (warned)
      std::printf("  host check  FAILS: the module logs [WARN] and leaves this "
                  "executable unchanged\n");
    else if (disabled)
      std::printf("  host check  passes; the settings disable the module "
                  "(Enabled=0), so nothing would be written\n");
    else
      std::printf("  host check  passes: the module would overwrite %d places "
                  "of this file (listed below)\n", written);
    if (!exeFault.empty())
      std::printf("  attach      stopped: the module read or ran memory this "
                  "file does not provide;\n              in the game this "
                  "would crash: %s\n", exeFault.c_str());
    PrintPatchMap(r, map, &*exe);
    if (!exeFault.empty()) {
      std::cerr << "simulate: the attach stopped on this executable: "
                << exeFault << "\n";
      return 1;
    }
    return 0;
  }

  PrintPatchMap(r, map, nullptr);
  if (map.Written() == 0) {
    std::printf("\nNo shadow pass: the module left the host unchanged.\n");
    return 0;
  }
  std::vector<game::Piece> beforePass;
  for (const Args::Later& later : args.later)
    if (later.frame == 1) {
      if (beforePass.empty()) std::printf("\nLater changes before the shadow pass\n");
      MakeLater(p, *later.change, dir);
      beforePass.insert(beforePass.end(), later.change->pieces.begin(), later.change->pieces.end());
    }
  p.ClearServiceCalls();
  const size_t linesBefore = p.DebugOutput().size();
  RunPass(r, map, beforePass);
  if (!args.later.empty()) RunLaterFrames(p, args.later, dir, linesBefore);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Args args = Parse(argc, argv);
    if (args.help) {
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
      return 0;
    }
    return Run(args);
  } catch (const InputError& e) {
    std::fflush(stdout);
    std::cerr << "simulate: " << OneLine(e.what()) << "\n";
    return 2;
  } catch (const UsageError& e) {
    std::fflush(stdout);
    std::cerr << "simulate: " << OneLine(e.what()) << " (see --help)\n";
    return 2;
  } catch (const emu::Fault& e) {
    std::fflush(stdout);
    std::cerr << "simulate: emulation failed: " << OneLine(e.what()) << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::cerr << "simulate: " << OneLine(e.what()) << "\n";
    return 1;
  }
}
