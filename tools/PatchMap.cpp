#include "PatchMap.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "Text.h"

namespace tools {

namespace {

// Byte lookup over the regions of a snapshot.
class SnapshotView {
 public:
  explicit SnapshotView(const Snapshot& snapshot) : snapshot_(snapshot) {
    for (size_t i = 0; i < snapshot.size(); ++i)
      order_.push_back({snapshot[i].first, i});
    std::sort(order_.begin(), order_.end());
  }
  std::optional<uint8_t> At(uint32_t address) const {
    auto it = std::upper_bound(
        order_.begin(), order_.end(),
        std::make_pair(address, std::numeric_limits<size_t>::max()));
    if (it == order_.begin()) return std::nullopt;
    const auto& [start, bytes] = snapshot_[std::prev(it)->second];
    if (address - start >= bytes.size()) return std::nullopt;
    return bytes[address - start];
  }

 private:
  const Snapshot& snapshot_;
  std::vector<std::pair<uint32_t, size_t>> order_;
};

std::string CheckForm(const HostChange& c, const Bytes& after) {
  auto all90 = [&](size_t from) {
    for (size_t i = from; i < after.size(); ++i)
      if (after[i] != 0x90) return false;
    return true;
  };
  switch (c.kind) {
    case ChangeKind::Call:
      return after[0] == 0xE8 ? "" : "not a relative call (E8)";
    case ChangeKind::Jump:
      return after[0] == 0xE9 && all90(5) ? ""
                                          : "not a relative jump (E9) and NOPs";
    case ChangeKind::Nops:
      return all90(0) ? "" : "not all NOPs (90)";
    case ChangeKind::ShortJump:
      return after == Bytes{0xEB, 0x00} ? "" : "not EB 00 (jmp short to the next instruction)";
    case ChangeKind::Byte:
      return after[0] == c.value ? "" : "expected " + HexBytes({uint8_t(c.value)});
    case ChangeKind::SizeByte:
      if (c.setting != emu::game::SizeSetting::BlurPasses && (after[0] < 7 || after[0] > 11))
        return "exponent outside 7..11";
      return "";
  }
  return "";
}

}  // namespace

int PatchMap::Written() const {
  return int(std::count_if(places.begin(), places.end(),
                           [](const PlaceResult& p) { return p.written; }));
}

const PlaceResult* PatchMap::Find(uint32_t address) const {
  for (const PlaceResult& p : places)
    if (p.change->address == address) return &p;
  return nullptr;
}

PatchMap ComparePatches(const Snapshot& before, const Snapshot& after,
                        const GuestWrites& writes,
                        const std::vector<emu::ServiceCall>& services) {
  SnapshotView old(before), now(after);
  PatchMap map;
  for (const HostChange& c : HostChanges()) {
    PlaceResult place;
    place.change = &c;
    bool mapped = true;
    for (uint32_t a = c.address; a < c.address + c.length; ++a) {
      auto b = old.At(a), n = now.At(a);
      if (!b || !n) {
        mapped = false;
        break;
      }
      place.before.push_back(*b);
      place.after.push_back(*n);
    }
    if (!mapped) {
      place.before.clear();
      place.after.clear();
    }
    place.written = mapped && place.before != place.after;
    for (const auto& w : writes)
      if (w.address < c.address + c.length && c.address < w.address + w.size)
        place.written = true;
    for (const auto& call : services)
      if (call.name == "VirtualProtect" && call.result == 0 &&
          call.args.size() >= 2 && call.args[0] < c.address + c.length &&
          c.address < call.args[0] + call.args[1])
        place.refused = true;
    if (place.written && mapped) {
      place.problem = CheckForm(c, place.after);
      if (IsRel32(c)) {
        uint32_t disp = place.after[1] | place.after[2] << 8 |
                        place.after[3] << 16 | uint32_t(place.after[4]) << 24;
        place.target = c.address + 5 + disp;
      }
    }
    map.places.push_back(std::move(place));
  }

  auto known = [](uint32_t a) {
    for (const HostChange& c : HostChanges())
      if (a >= c.address && a < c.address + c.length) return true;
    return false;
  };
  for (const auto& [start, bytes] : after) {
    for (uint32_t i = 0; i < bytes.size(); ++i) {
      uint32_t a = start + i;
      auto b = old.At(a);
      if (b && *b == bytes[i]) continue;
      if (known(a)) continue;
      if (!map.stray.empty() &&
          map.stray.back().address + map.stray.back().after.size() == a) {
        map.stray.back().before.push_back(b.value_or(0));
        map.stray.back().after.push_back(bytes[i]);
      } else {
        map.stray.push_back({a, {b.value_or(0)}, {bytes[i]}});
      }
    }
  }
  return map;
}

}  // namespace tools
