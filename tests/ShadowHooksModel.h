// A small reference model of the entity shadow guards and the player shadow
// maintenance hooks, written from their documented algorithms. It works on a
// copy of the host objects (Memory) and a scripted host (HostModel), and
// predicts the host calls, the stores, the result and the stack removed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "GameHost.h"
#include "ModelMemory.h"
#include "Process.h"

namespace model {

// Seeded random choices for the differential tests' host states; usable
// wherever a standard random engine is.
class Random {
 public:
  using result_type = std::mt19937::result_type;
  static constexpr result_type min() { return std::mt19937::min(); }
  static constexpr result_type max() { return std::mt19937::max(); }
  result_type operator()() { return engine_(); }
  void seed(uint32_t value) { engine_.seed(value); }

  bool Chance(double p) { return std::bernoulli_distribution(p)(engine_); }
  uint32_t Pick(const std::vector<uint32_t>& pool) {
    return pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(engine_)];
  }
  uint32_t PickOrNull(const std::vector<uint32_t>& pool, double nullChance) {
    return Chance(nullChance) ? 0 : Pick(pool);
  }
  // Random bytes over a range of guest memory.
  void Fill(emu::Process& p, uint32_t address, uint32_t size) {
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = uint8_t(engine_());
    p.Write(address, bytes);
  }

 private:
  std::mt19937 engine_;
};

// Host addresses and offsets: the substitute host's (GameHost.h), under
// the names the models use where they differ.
using namespace emu::game;
inline constexpr uint32_t kSlotCount = kShadowSlotCount;
inline constexpr uint32_t kEntityBackLink = kEntityShadowRecord;


struct Call {
  uint32_t address = 0;
  uint32_t ecx = 0;
  std::vector<uint32_t> args;
  bool operator==(const Call&) const = default;
};

// The host as the model sees it: every call is recorded, and `effect` (if
// set) may change memory and give the result (default 0).
struct HostModel {
  std::function<uint32_t(const Call&, Memory&)> effect;
  std::vector<Call> calls;

  uint32_t operator()(Memory& m, uint32_t address, uint32_t ecx,
                      std::vector<uint32_t> args = {}) {
    calls.push_back({address, ecx, std::move(args)});
    return effect ? effect(calls.back(), m) : 0;
  }
};

// What a hook's run leaves, besides memory and the recorded calls.
struct Outcome {
  std::optional<uint32_t> eax;         // only where the result is defined
  uint32_t bytesRemoved = 0;           // stack arguments removed at return
  std::optional<uint32_t> currentOwner;  // set by the owner capture only
};

inline bool IsDrawable(const Memory& m, uint32_t entity) {
  uint32_t object = m.Peek32(entity + kEntityRenderObject);
  return object != 0 && m.Peek32(object + kRenderObjectFrame) != 0;
}

inline Outcome EntityShadowRequest(Memory& m, HostModel& host, uint32_t e) {
  Outcome out;
  host(m, kUpdateRpHAnim, e);
  if (IsDrawable(m, e)) out.eax = host(m, kDoShadowThisFrame, kShadowManager, {e});
  return out;
}

inline Outcome OwnerCapture(Memory& m, HostModel& host, uint32_t record) {
  Outcome out;
  uint32_t owner = m.Peek32(record + kRecordOwner);
  out.currentOwner = owner;
  if (owner != 0 && IsDrawable(m, owner))
    out.eax = host(m, kRealTimeShadowUpdate, record);
  return out;
}

inline Outcome GuardedEntityCall(Memory& m, HostModel& host, uint32_t e,
                                 const std::vector<uint32_t>& args) {
  Outcome out;
  out.bytesRemoved = 12;
  if (IsDrawable(m, e)) out.eax = host(m, kGetBonePosition, e, args);
  return out;
}

inline Outcome GuardedShadowRequest(Memory& m, HostModel& host, uint32_t ecx,
                                    uint32_t e) {
  Outcome out;
  out.bytesRemoved = 4;
  out.eax = 0;
  if (e != 0 && IsDrawable(m, e)) out.eax = host(m, kDoShadowThisFrame, ecx, {e});
  return out;
}

// A record set up for its owner draws an atomic or a clump.
inline bool IsSetUp(const Memory& m, uint32_t record) {
  uint32_t type = m.Peek32(record + kRecordRwObjectType);
  return type == kRpAtomic || type == kRpClump;
}

// The tail call 0x727140 is recorded with ECX 0: its ECX is not defined.
inline void SlotUpdate(Memory& m, HostModel& host) {
  if (static_cast<int16_t>(m.Peek16(kShadowStrength)) < kShadowStrengthFloor)
    m.Write16(kShadowStrength, static_cast<uint16_t>(kShadowStrengthFloor));

  if (m.Peek8(kShadowManager) != 0) {
    uint32_t r = m.Peek32(kShadowSlots);
    uint32_t p = m.Peek32(kLocalPlayerPed);
    if (p != 0 && r != 0 && IsDrawable(m, p)) {
      uint32_t o = m.Peek32(r + kRecordOwner);
      bool setUp = o == p && IsSetUp(m, r) && m.Peek32(p + kEntityBackLink) == r;
      if (!setUp) {
        if (o != 0 && o != p && m.Peek32(o + kEntityBackLink) == r)
          m.Write32(o + kEntityBackLink, 0);
        host(m, kSetUpRecordForEntity, r, {p});
      }
      m.Write32(p + kEntityBackLink, r);
      m.Write16(r + kRecordKeepAlive, 0x6401);
    }

    for (uint32_t i = 0; i < kSlotCount; ++i) {
      uint32_t rec = m.Peek32(kShadowSlots + 4 * i);
      if (rec == 0) continue;
      uint32_t o = m.Peek32(rec + kRecordOwner);
      if (o == 0) continue;
      if (IsDrawable(m, o)) {
        if (m.Peek32(o + kEntityBackLink) != rec) {
          // Given back whatever its state; the link stays.
          m.Write32(rec + kRecordOwner, 0);
          m.Write16(rec + kRecordKeepAlive, 0);
        } else if (!IsSetUp(m, rec)) {
          host(m, kSetUpRecordForEntity, rec, {o});
        }
      } else {
        if (m.Peek32(o + kEntityBackLink) == rec) m.Write32(o + kEntityBackLink, 0);
        m.Write32(rec + kRecordOwner, 0);
        m.Write16(rec + kRecordKeepAlive, 0);
      }
    }
    host(m, kManagerUpdate, kShadowManager);
  }
  host(m, kMirrorsBeforeMainRender, 0);
}

// PlayerFlagHook's register contract: returns the continuation; `edx` and
// `eax` are updated, every other register is left alone.
inline uint32_t PlayerFlag(const Memory& m, uint32_t ebp, uint32_t& eax,
                           uint32_t& edx) {
  bool local = ebp == m.Peek32(kLocalPlayerPed);
  edx = (edx & 0xFFFFFF00u) | (local ? 1u : 0u);
  eax = local ? kPlayerFlagLocal : kPlayerFlagNotLocal;
  return eax;
}

// --- comparing the model with an emulated process ---------------------------

struct Span {
  std::string name;
  uint32_t address, size;
};

// Model memory holding the process's current bytes of every span.
inline Memory Snapshot(emu::Process& p, const std::vector<Span>& spans) {
  Memory m;
  for (const Span& s : spans) m.Add(s.name, s.address, p.Read(s.address, s.size));
  return m;
}

using emu::Hex;

inline std::string Describe(const std::vector<uint32_t>& args) {
  std::string s = "(";
  for (size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + Hex(args[i]);
  return s + ")";
}

// Empty when they agree, else the first difference.
inline std::string MemoryDifference(emu::Process& p, const Memory& m) {
  for (const Memory::Region& r : m.Regions()) {
    std::vector<uint8_t> actual = p.Read(r.address, uint32_t(r.bytes.size()));
    for (size_t i = 0; i < actual.size(); ++i)
      if (actual[i] != r.bytes[i])
        return "byte " + r.name + "+" + Hex(uint32_t(i)) + ": module left " +
               Hex(actual[i]) + ", model " + Hex(r.bytes[i]);
  }
  return "";
}

// `ignoreEcxOf`: a routine whose ECX is not defined at its call.
inline std::string CallsDifference(const std::vector<emu::HostCall>& actual,
                                   const std::vector<Call>& expected,
                                   uint32_t ignoreEcxOf = 0) {
  for (size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
    std::string a = i < actual.size()
                        ? Hex(actual[i].address) + " ecx " +
                              (actual[i].address == ignoreEcxOf ? "-" : Hex(actual[i].ecx)) +
                              " " + Describe(actual[i].args)
                        : "nothing";
    std::string e = i < expected.size()
                        ? Hex(expected[i].address) + " ecx " +
                              (expected[i].address == ignoreEcxOf ? "-" : Hex(expected[i].ecx)) +
                              " " + Describe(expected[i].args)
                        : "nothing";
    if (a != e) return "host call " + std::to_string(i) + ": module made " + a + ", model " + e;
  }
  return "";
}

// The guest's stores, as a set of (address, size), against the model's.
inline std::string StoresDifference(const std::vector<emu::GuestWrite>& actual,
                                    std::vector<Access> expected) {
  std::vector<Access> got;
  for (const auto& w : actual) got.push_back({w.address, w.size});
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  if (got == expected) return "";
  std::string s = "stores: module";
  for (const auto& w : got) s += " " + Hex(w.address) + "/" + std::to_string(w.size);
  s += "; model";
  for (const auto& w : expected) s += " " + Hex(w.address) + "/" + std::to_string(w.size);
  return s;
}

}  // namespace model
