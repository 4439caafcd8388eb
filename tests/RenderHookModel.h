// A reference model of the shadow render hook at 0x705C4A and of the per-part
// callback it hands to the host's part walk: for a host state (memory and the
// behaviour of the host routines) it predicts the host calls, the memory the
// module reads and writes, and the results. Written from the host contract
// alone; addresses and offsets are the substitute host's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "GameHost.h"
#include "ModelMemory.h"

namespace rendermodel {

// Host routines and offsets: the substitute host's (GameHost.h), under
// its names.
using namespace emu::game;

using model::Access;
using model::Call;
using model::Memory;
using model::OutOfModel;

// A host write made while a host routine runs.
struct Poke {
  uint32_t address;
  uint8_t size;  // 1 or 4
  uint32_t value;
};

// What the host routines do, per call. The n-th call (0-based) of a routine
// returns results[routine][n] (beyond the list: the object for 0x749B70, 0
// for the others) and, on entry, applies pokes[routine][n].
struct HostProgram {
  std::map<uint32_t, std::vector<uint32_t>> parts;  // per object, for 0x749B70
  std::map<uint32_t, std::vector<uint32_t>> results;
  std::map<uint32_t, std::vector<std::vector<Poke>>> pokes;
  // At the n-th 0x705620 call, after the flags are looked at: the value the
  // host leaves in the part's Mesh flags word.
  std::vector<uint32_t> flagsLeft;
};

struct Outcome {
  uint32_t eax = 0;
  std::vector<Call> calls;
  // Per 0x705620 call: the flags word of the part's Mesh during the call,
  // or nothing when the part has no Mesh.
  std::vector<std::optional<uint32_t>> flagsSeen;
  // Per 0x749B70 call: what the callback returned for each part.
  std::vector<std::vector<uint32_t>> callbackResults;
};

// The module state the hook reads.
struct ModuleState {
  int32_t weaponShadow = 1;
  uint32_t currentShadowOwner = 0;
  uint32_t partCallback = 0;  // where the module's callback lives
};

class Model {
 public:
  Model(Memory& memory, const HostProgram& program, const ModuleState& state)
      : mem_(memory), program_(program), state_(state) {}

  // ShadowRenderObjectHook(object, hostCallback, data).
  uint32_t ShadowRenderObjectHook(uint32_t object, uint32_t /*hostCallback: never used*/,
                        uint32_t data) {
    const uint32_t r = Host(kRpClumpForAllAtomics, 0, {object, state_.partCallback, data});
    if (state_.weaponShadow == 0) return Done(r);
    const uint32_t owner = state_.currentShadowOwner;
    if (owner == 0) return Done(r);
    if ((mem_.Read8(owner + kEntityType) & kEntityTypeMask) != kEntityTypePed) return Done(r);
    if (mem_.Read32(owner + kEntityRenderObject) != object) return Done(r);
    const uint32_t weapon = mem_.Read32(owner + kCharWeaponRenderObject);
    if (weapon == 0) return Done(r);
    if (mem_.Read8(weapon + kRenderObjectType) != 2) return Done(r);
    const uint32_t frame = mem_.Read32(weapon + kRenderObjectFrame);
    const uint32_t hierarchy = Host(kGetAnimHierarchyFromSkinClump, 0, {object});
    if (frame == 0 || hierarchy == 0) return Done(r);
    const uint8_t slot = mem_.Read8(owner + kCharActiveWeaponSlot);
    const uint32_t weaponType =
        slot > 12 ? 0 : mem_.Read32(owner + kCharWeaponSlots + slot * kCharWeaponSlotSize);
    const uint32_t bone = weaponType == kWeaponParachute ? kBoneSpine1 : kBoneRightWrist;
    const uint32_t index = Host(kRpHAnimIDGetIndex, 0, {hierarchy, bone});
    const uint32_t matrices = Host(kRpHAnimHierarchyGetMatrixArray, 0, {hierarchy});
    if (matrices == 0 || index > 63) return Done(r);
    mem_.WriteBytes(frame + kFrameMatrix,
                    mem_.ReadBytes(matrices + index * kMatrixSize, kMatrixSize));
    Host(kSetGunFlashAlpha, owner, {0});
    Host(kRwFrameUpdateObjects, 0, {frame});
    Host(kRpClumpForAllAtomics, 0, {weapon, state_.partCallback, data});
    return Done(r);
  }

  // ShadowPartCallback(part, data).
  uint32_t ShadowPartCallback(uint32_t part, uint32_t data) {
    if (part == 0) return 0;
    const uint32_t frame = mem_.Read32(part + kPartFrame);
    if (frame != 0) Host(kRwFrameGetLTM, 0, {frame});
    const uint32_t mesh = mem_.Read32(part + kPartMesh);
    if (mesh == 0) return Host(kAtomicQuickRender, 0, {part, data});
    const uint32_t saved = mem_.Read32(mesh + kMeshFlags);
    mem_.Write32(mesh + kMeshFlags, saved & 0xFFFFFF13u);
    const uint32_t result = Host(kAtomicQuickRender, 0, {part, data});
    mem_.Write32(mesh + kMeshFlags, saved);
    return result;
  }

  Outcome outcome;

 private:
  uint32_t Done(uint32_t r) {
    outcome.eax = r;
    return r;
  }

  uint32_t Host(uint32_t routine, uint32_t ecx, std::vector<uint32_t> args) {
    outcome.calls.push_back({routine, ecx, args});
    const size_t n = count_[routine]++;
    if (auto p = program_.pokes.find(routine);
        p != program_.pokes.end() && n < p->second.size())
      for (const Poke& poke : p->second[n]) {
        if (poke.size == 1)
          mem_.Poke8(poke.address, uint8_t(poke.value));
        else
          mem_.Poke32(poke.address, poke.value);
      }
    uint32_t result = routine == kRpClumpForAllAtomics ? args[0] : 0;
    if (auto r = program_.results.find(routine);
        r != program_.results.end() && n < r->second.size())
      result = r->second[n];

    if (routine == kRpClumpForAllAtomics) {
      // The host hands each part to the callback it was given.
      const size_t slot = outcome.callbackResults.size();
      outcome.callbackResults.emplace_back();
      if (args[1] == state_.partCallback)
        if (auto parts = program_.parts.find(args[0]); parts != program_.parts.end())
          for (uint32_t part : parts->second) {
            const uint32_t value = ShadowPartCallback(part, args[2]);
            outcome.callbackResults[slot].push_back(value);
          }
    } else if (routine == kAtomicQuickRender) {
      const uint32_t mesh = args[0] ? mem_.Peek32(args[0] + kPartMesh) : 0;
      if (mesh == 0) {
        outcome.flagsSeen.push_back(std::nullopt);
      } else {
        outcome.flagsSeen.push_back(mem_.Peek32(mesh + kMeshFlags));
        const size_t k = outcome.flagsSeen.size() - 1;
        if (k < program_.flagsLeft.size())
          mem_.Poke32(mesh + kMeshFlags, program_.flagsLeft[k]);
      }
    }
    return result;
  }

  Memory& mem_;
  const HostProgram& program_;
  ModuleState state_;
  std::map<uint32_t, size_t> count_;
};

}  // namespace rendermodel
