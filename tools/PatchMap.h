// Shared by the simulator and the benchmark: what became of each of the
// host changes (game/HostChanges.h) between two host snapshots, the
// tools' errors and input files, names for guest addresses, and small text
// helpers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "HostChanges.h"
#include "Process.h"

namespace tools {

using Bytes = std::vector<uint8_t>;
using Snapshot = std::vector<std::pair<uint32_t, Bytes>>;
using GuestWrites = std::vector<emu::GuestWrite>;

// A wrong command line or an unusable input file: one line for the user.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// An input file that is missing, unreadable or malformed.
struct InputError : UsageError {
  using UsageError::UsageError;
};

// The host changes the module is expected to make (game/HostChanges.h).
using emu::game::ChangeKind;
using emu::game::FindChange;
using emu::game::HostChange;
using emu::game::HostChanges;
using emu::game::KindName;

// What became of one place between two snapshots.
struct PlaceResult {
  const HostChange* change = nullptr;
  bool written = false;  // a guest write touched it, or its bytes differ
  bool refused = false;  // a protection change touching it was refused
  Bytes before, after;
  std::optional<uint32_t> target;  // decoded call or jump destination
  std::string problem;             // new bytes not of the expected form
};

// Changed bytes outside every known place.
struct StrayChange {
  uint32_t address = 0;
  Bytes before, after;
};

struct PatchMap {
  std::vector<PlaceResult> places;
  std::vector<StrayChange> stray;
  int Written() const;
  const PlaceResult* Find(uint32_t address) const;
};

PatchMap ComparePatches(const Snapshot& before, const Snapshot& after,
                        const GuestWrites& writes,
                        const std::vector<emu::ServiceCall>& services);

// Reads a whole regular file or throws InputError naming it.
Bytes ReadInputFile(const std::string& path, const std::string& what);

// The emulated directory of the module ("C:\...\GTA San Andreas").
std::string ModuleDirectory(const emu::ProcessOptions& options);

// Names for guest addresses: host data, scene objects, the module image.
class Names {
 public:
  void Add(const std::string& name, uint32_t base, uint32_t size);
  void SetModule(uint32_t base, uint32_t size);
  // "player+0x134", "ShadowSlots[3]", "module+0x3000", or plain hex.
  std::string Of(uint32_t address) const;
  // Only when the address lies in a named object or the module image.
  std::optional<std::string> Known(uint32_t address) const;

 private:
  struct Object {
    std::string name;
    uint32_t size;
  };
  std::map<uint32_t, Object> objects_;
  uint32_t moduleBase_ = 0, moduleSize_ = 0;
};

// Host data every report names the same way.
void AddHostData(Names& names);

using emu::Hex;                             // 0x5E6664, Hex(v, 8): 0x005E6664
std::string HexBytes(const Bytes& bytes);   // "E8 12 00 00 00"
std::string Grouped(uint64_t value);        // 14,405,632
std::string RoutineName(uint32_t address);  // from the substitute host
// "RequestShadow 0x706BA0  ecx=ShadowManager  (player)"
std::string FormatCall(const emu::HostCall& call, const Names& names);
// One line, for error messages.
std::string OneLine(std::string text);

}  // namespace tools
