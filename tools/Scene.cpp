#include "Scene.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "GameHost.h"

namespace tools {

const char* KindName(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::Call: return "call";
    case ChangeKind::Nops: return "NOP run";
    case ChangeKind::Byte: return "byte";
    case ChangeKind::Jump: return "jump block";
    case ChangeKind::ShortJump: return "short jump";
    case ChangeKind::SizeByte: return "size byte";
  }
  return "?";
}

namespace {

struct Expected {
  HostChange change;
  int value;  // the byte a byte row writes, or -1
};

const std::vector<Expected>& ExpectedChanges() {
  using K = ChangeKind;
  static const std::vector<Expected> table = {
      {{0x5E6664, K::Call, 5, "EntityShadowRequestHook", "entity shadow request"}, -1},
      {{0x5E68A2, K::Nops, 11, nullptr, ""}, -1},
      {{0x706BCC, K::Byte, 1, nullptr, "EB: jmp short"}, 0xEB},
      {{0x5E6766, K::Byte, 1, nullptr, "EB: jmp short"}, 0xEB},
      {{0x7113C0, K::ShortJump, 2, nullptr, "EB 00: jmp short to the next instruction"}, -1},
      {{0x711D9D, K::ShortJump, 2, nullptr, "EB 00: jmp short to the next instruction"}, -1},
      {{0x706987, K::Jump, 15, "PlayerFlagHook", "jump and 10 NOPs"}, -1},
      {{0x706A54, K::Byte, 1, nullptr, "100"}, 0x64},
      {{0x706B29, K::Call, 5, "ShadowOwnerCaptureHook", "shadow record owner"}, -1},
      {{0x705C4A, K::Call, 5, "ShadowRenderObjectHook", "render object into shadow"}, -1},
      {{0x707CF1, K::Call, 5, "GuardedEntityCallHook", "guarded entity call"}, -1},
      {{0x5B1F3C, K::Call, 5, "GuardedShadowRequestHook", "guarded shadow request"}, -1},
      {{0x53EA08, K::Nops, 10, nullptr, "before the call at 0x53EA12"}, -1},
      {{0x53EA12, K::Call, 5, "ShadowSlotUpdateHook", "shadow slot update"}, -1},
      {{0x7064C2, K::SizeByte, 1, nullptr, "shadow exponent"}, -1},
      {{0x7064F9, K::SizeByte, 1, nullptr, "blur exponent"}, -1},
      {{0x706825, K::SizeByte, 1, nullptr, "blur exponent"}, -1},
      {{0x706832, K::SizeByte, 1, nullptr, "blur exponent"}, -1},
      {{0x706812, K::SizeByte, 1, nullptr, "blur passes"}, -1},
  };
  return table;
}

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

std::string CheckForm(const Expected& e, const Bytes& after) {
  const HostChange& c = e.change;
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
      return after[0] == e.value ? "" : "expected " + HexBytes({uint8_t(e.value)});
    case ChangeKind::SizeByte:
      if (c.address != 0x706812 && (after[0] < 7 || after[0] > 11))
        return "exponent outside 7..11";
      return "";
  }
  return "";
}

}  // namespace

const std::vector<HostChange>& HostChanges() {
  static const std::vector<HostChange> changes = [] {
    std::vector<HostChange> out;
    for (const Expected& e : ExpectedChanges()) out.push_back(e.change);
    return out;
  }();
  return changes;
}

const HostChange* FindChange(uint32_t address) {
  for (const HostChange& c : HostChanges())
    if (c.address == address) return &c;
  return nullptr;
}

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
  const auto& expected = ExpectedChanges();
  for (size_t i = 0; i < expected.size(); ++i) {
    const Expected& e = expected[i];
    const HostChange& c = HostChanges()[i];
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
      place.problem = CheckForm(e, place.after);
      if (c.kind == ChangeKind::Call || c.kind == ChangeKind::Jump) {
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

Bytes ReadInputFile(const std::string& path, const std::string& what) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(path, ec)) throw InputError(what + " " + path + ": no such file");
  if (!fs::is_regular_file(path, ec))
    throw InputError(what + " " + path + ": not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(what + " " + path + ": cannot be read");
  Bytes bytes((std::istreambuf_iterator<char>(in)),
              std::istreambuf_iterator<char>());
  if (in.bad()) throw InputError(what + " " + path + ": read error");
  return bytes;
}

std::string ModuleDirectory(const emu::ProcessOptions& options) {
  size_t slash = options.modulePath.rfind('\\');
  return slash == std::string::npos ? std::string()
                                    : options.modulePath.substr(0, slash);
}

void Names::Add(const std::string& name, uint32_t base, uint32_t size) {
  objects_[base] = {name, size};
}

void Names::SetModule(uint32_t base, uint32_t size) {
  moduleBase_ = base;
  moduleSize_ = size;
}

std::optional<std::string> Names::Known(uint32_t address) const {
  auto it = objects_.upper_bound(address);
  if (it != objects_.begin()) {
    --it;
    uint32_t offset = address - it->first;
    if (offset < it->second.size)
      return offset == 0 ? it->second.name : it->second.name + "+" + Hex(offset);
  }
  if (moduleSize_ && address - moduleBase_ < moduleSize_)
    return "module+" + Hex(address - moduleBase_);
  return std::nullopt;
}

std::string Names::Of(uint32_t address) const {
  return Known(address).value_or(Hex(address));
}

void AddHostData(Names& names) {
  names.Add("ShadowManager", emu::game::kShadowManager, 4);
  for (uint32_t i = 0; i < emu::game::kShadowSlotCount; ++i)
    names.Add("ShadowSlots[" + std::to_string(i) + "]",
              emu::game::kShadowSlots + 4 * i, 4);
  names.Add("LocalPlayerPed", emu::game::kLocalPlayerPed, 4);
  names.Add("value@0xB7C4E8", emu::game::kShadowFloorValue, 2);
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string HexBytes(const Bytes& bytes) {
  std::string out;
  char text[4];
  for (uint8_t b : bytes) {
    std::snprintf(text, sizeof text, "%02X", b);
    if (!out.empty()) out += ' ';
    out += text;
  }
  return out;
}

std::string Grouped(uint64_t value) {
  std::string digits = std::to_string(value), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string RoutineName(uint32_t address) {
  const emu::game::Routine* r = emu::game::FindRoutine(address);
  return r ? r->name : "host";
}

std::string FormatCall(const emu::HostCall& call, const Names& names) {
  std::string out = RoutineName(call.address) + " " + Hex(call.address);
  const emu::game::Routine* r = emu::game::FindRoutine(call.address);
  if (!r || r->form == emu::game::CallForm::Member)
    out += "  ecx=" + names.Of(call.ecx);
  out += "  (";
  for (size_t i = 0; i < call.args.size(); ++i)
    out += (i ? ", " : "") + names.Of(call.args[i]);
  return out + ")";
}

std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace tools
