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

}  // namespace model
