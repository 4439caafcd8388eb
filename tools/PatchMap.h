// What became of each of the host changes (game/HostChanges.h) between two
// host snapshots: written or refused, the new bytes checked for their form,
// and changed bytes outside every known place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Bytes.h"
#include "HostChanges.h"
#include "Process.h"

namespace tools {

using Snapshot = std::vector<std::pair<uint32_t, Bytes>>;
using GuestWrites = std::vector<emu::GuestWrite>;

// The host changes the module is expected to make (game/HostChanges.h).
using emu::game::ChangeKind;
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

}  // namespace tools
