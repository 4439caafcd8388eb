// The shadow render hook against the reference model on random host states:
// every host call with its arguments, every byte of host memory, the bytes
// the module wrote and read, the flags the host saw, the callback results and
// the registers must match.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Differential.h"
#include "RenderHookModel.h"

namespace {

namespace rm = rendermodel;
namespace diff = differential;
namespace game = emu::game;
using emu::Process;

constexpr uint32_t kHostCallback = 0xDEAD0000;  // unmapped: a call faults
constexpr uint32_t kSeedBase = 0x5EED0000;
constexpr uint32_t kMatrixBytes = game::kBoneMatrixCount * game::kMatrixSize;

// Routines whose behaviour a case programs.
const uint32_t kRoutines[] = {
    rm::kRpClumpForAllAtomics,          rm::kAtomicQuickRender, rm::kRwFrameGetLTM,
    rm::kGetAnimHierarchyFromSkinClump, rm::kRpHAnimIDGetIndex, rm::kRpHAnimHierarchyGetMatrixArray,
    rm::kSetGunFlashAlpha,              rm::kRwFrameUpdateObjects};

using emu::Hex;

std::string Describe(const rm::Call& c) {
  std::string s = "call " + Hex(c.address) + " ecx=" + Hex(c.ecx) + " (";
  for (size_t i = 0; i < c.args.size(); ++i) s += (i ? ", " : "") + Hex(c.args[i]);
  return s + ")";
}

// One random host state: objects in the process and in the model's memory,
// the host's behaviour, the owner to capture and the render call.
struct Case {
  rm::Memory memory;
  rm::HostProgram program;
  uint32_t owner = 0, object = 0, data = 0;
  uint32_t low = 0xFFFFFFFF, high = 0;  // span of the objects
};

class Generator {
 public:
  Generator(Process& p, uint32_t seed) : p_(p), rng_(seed) {}

  Case Make() {
    Case c;
    c_ = &c;
    const uint32_t character = Object(game::kEntitySize);
    Poke8(character + rm::kEntityType, Chance(65) ? Pick<uint32_t>({3, 0x0B, 0x83, 0xFB})
                                                  : Pick<uint32_t>({0x04, 0x07, 0x02, Byte()}));
    const int objectKind = Below(10);
    c.object = objectKind < 8 ? Object(game::kRenderObjectSize) : objectKind == 8 ? 0 : Word();
    const int ownerObject = Below(20);
    Poke32(character + rm::kEntityRenderObject,
           ownerObject < 16 ? c.object : ownerObject < 18 ? 0 : Object(game::kRenderObjectSize));
    const uint32_t weapon = Weapon(c.object);
    Poke32(character + rm::kCharWeaponRenderObject, weapon);
    const int slotKind = Below(10);
    Poke8(character + rm::kCharActiveWeaponSlot,
          slotKind < 5 ? Below(13) : slotKind < 7 ? Pick<uint32_t>({13, 0x80, 0xFF}) : Byte());
    for (uint32_t slot = 0; slot < 13; ++slot)
      Poke32(character + rm::kCharWeaponSlots + slot * rm::kCharWeaponSlotSize, WeaponType());
    c.owner = Chance(10) ? 0 : character;
    c.data = Word();

    const uint32_t hierarchy = Chance(10) ? 0 : Word() | 1;
    const int indexKind = Below(10);
    const uint32_t index = indexKind < 5 ? Below(64)
                                         : Pick<uint32_t>({63, 64, 0xFFFFFFFF, 0x80000000, Word()});
    const uint32_t matrices = Chance(10) ? 0 : Matrices();

    std::vector<uint32_t> parts;
    c.program.parts[c.object] = Parts(weapon, parts);  // any object: the walk is the host's
    if (weapon && weapon != c.object) c.program.parts[weapon] = Parts(weapon, parts);

    auto& r = c.program.results;
    r[rm::kRpClumpForAllAtomics] = {Word(), Word()};
    for (int i = 0; i < 8; ++i) r[rm::kAtomicQuickRender].push_back(Word());
    r[rm::kRwFrameGetLTM] = {Word(), Word()};
    r[rm::kGetAnimHierarchyFromSkinClump] = {hierarchy};
    r[rm::kRpHAnimIDGetIndex] = {index};
    r[rm::kRpHAnimHierarchyGetMatrixArray] = {matrices};
    r[rm::kSetGunFlashAlpha] = {Word()};
    r[rm::kRwFrameUpdateObjects] = {Word()};
    for (int i = 0; i < 8; ++i)
      c.program.flagsLeft.push_back(Chance(30) ? Pick<uint32_t>({0, 0xFFFFFFFF, 0xEC}) : Word());

    // A host that changes the character, its weapon or a part meanwhile.
    if (Chance(35)) {
      const uint32_t routine = Pick<uint32_t>(
          {rm::kRpClumpForAllAtomics, rm::kGetAnimHierarchyFromSkinClump, rm::kRpHAnimIDGetIndex,
           rm::kRpHAnimHierarchyGetMatrixArray, rm::kSetGunFlashAlpha, rm::kRwFrameUpdateObjects,
           rm::kRwFrameGetLTM});
      std::vector<rm::Poke> pokes;
      for (int n = 1 + Below(3); n > 0; --n) pokes.push_back(HostChange(character, weapon, parts));
      auto& calls = c.program.pokes[routine];
      calls.resize(Below(2) + 1);
      calls.back() = pokes;
    }
    return c;
  }

 private:
  uint32_t Word() { return rng_(); }
  uint32_t Byte() { return rng_() & 0xFF; }
  uint32_t Below(uint32_t n) { return rng_() % n; }
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  template <typename T>
  T Pick(std::initializer_list<T> values) {
    return values.begin()[Below(uint32_t(values.size()))];
  }

  // A host object full of random bytes.
  uint32_t Object(uint32_t size) {
    const uint32_t address = p_.Alloc(size);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = uint8_t(rng_());
    p_.Write(address, bytes);
    c_->memory.Add("", address, bytes);
    c_->low = std::min(c_->low, address);
    c_->high = std::max(c_->high, address + size);
    mapped_.insert(address);
    return address;
  }
  bool Mapped(uint32_t address) const { return mapped_.count(address) != 0; }
  void Poke8(uint32_t address, uint32_t value) {
    p_.Write8(address, uint8_t(value));
    c_->memory.Poke8(address, uint8_t(value));
  }
  void Poke32(uint32_t address, uint32_t value) {
    p_.Write32(address, value);
    c_->memory.Poke32(address, value);
  }

  uint32_t Weapon(uint32_t object) {
    if (Chance(10)) return 0;
    // Now and then the drawn object itself.
    const uint32_t weapon = Chance(5) && Mapped(object) ? object : Object(game::kRenderObjectSize);
    Poke8(weapon + rm::kRenderObjectType,
          Chance(75) ? 2 : Pick<uint32_t>({1, 0, 3, 0x82, Byte()}));
    Poke32(weapon + rm::kRenderObjectFrame, Chance(12) ? 0 : Object(game::kFrameSize));
    return weapon;
  }

  // A matrix array of random bytes, with NaNs, infinities, denormals and
  // the x87 unit's integer indefinite planted among them: a copy through
  // floating-point loads would change some of them.
  uint32_t Matrices() {
    const uint32_t array = Object(kMatrixBytes);
    const uint64_t special[] = {
        0x7FF0000000000001, 0xFFF8000000000000, 0x8000000000000000, 0x7FFFFFFFFFFFFFFF,
        0x8000000000000001, 0x0000000000000001, 0x7F8000017FC00000, 0xFF800001FFFFFFFF,
        0x000000017F800000, 0x807FFFFF00400000};
    for (uint32_t at = 0; at < kMatrixBytes; at += 8)
      if (Chance(40)) {
        const uint64_t bits = special[Below(uint32_t(std::size(special)))];
        Poke32(array + at, uint32_t(bits));
        Poke32(array + at + 4, uint32_t(bits >> 32));
      }
    return array;
  }

  uint32_t WeaponType() {
    return Chance(30) ? 46 : Pick<uint32_t>({45, 47, 0, 0x12E, 0xFFFFFF2E, Word()});
  }

  uint32_t Mesh() {
    const uint32_t mesh = Object(game::kMeshSize);
    if (Chance(40)) Poke32(mesh + rm::kMeshFlags, Pick<uint32_t>({0xFFFFFFFF, 0xEC, 0, 0x13}));
    return mesh;
  }

  // Up to three parts, now and then a null one; all parts also go to `all`.
  std::vector<uint32_t> Parts(uint32_t weapon, std::vector<uint32_t>& all) {
    std::vector<uint32_t> parts;
    for (int n = Below(4); n > 0; --n) {
      if (Chance(10)) {
        parts.push_back(0);
        continue;
      }
      const uint32_t part = Object(game::kPartSize);
      const int frame = Below(10);
      uint32_t weaponFrame = weapon && Mapped(weapon) ? c_->memory.Peek32(weapon + rm::kRenderObjectFrame) : 0;
      Poke32(part + rm::kPartFrame, frame < 4   ? 0
                                    : frame < 5 ? weaponFrame
                                    : frame < 7 ? Word() | 1  // opaque to the module
                                                : Object(game::kFrameSize));
      Poke32(part + rm::kPartMesh, Chance(40) ? 0 : Mesh());
      parts.push_back(part);
      all.push_back(part);
    }
    return parts;
  }

  rm::Poke HostChange(uint32_t character, uint32_t weapon, const std::vector<uint32_t>& parts) {
    const bool weaponMapped = weapon && Mapped(weapon);
    switch (Below(8)) {
      case 0: {
        const uint32_t other = Weapon(0);
        return {character + rm::kCharWeaponRenderObject, 4, other};
      }
      case 1:
        if (weaponMapped)
          return {weapon + rm::kRenderObjectFrame, 4, Chance(20) ? 0 : Object(game::kFrameSize)};
        [[fallthrough]];
      case 2:
        return {character + rm::kEntityRenderObject, 4, Chance(50) ? 0 : Word()};
      case 3:
        return {character + rm::kEntityType, 1, Pick<uint32_t>({3, 4, 0x0B})};
      case 4:
        return {character + rm::kCharActiveWeaponSlot, 1, Below(16)};
      case 5:
        return {character + rm::kCharWeaponSlots + Below(13) * rm::kCharWeaponSlotSize, 4,
                Pick<uint32_t>({46, 0})};
      case 6:
        if (!parts.empty())
          return {parts[Below(uint32_t(parts.size()))] + rm::kPartMesh, 4, Chance(30) ? 0 : Mesh()};
        [[fallthrough]];
      default:
        if (weaponMapped) return {weapon + rm::kRenderObjectType, 1, Pick<uint32_t>({1, 2})};
        return {character + rm::kEntityType, 1, 3};
    }
  }

  Process& p_;
  std::mt19937 rng_;
  Case* c_ = nullptr;
  std::set<uint32_t> mapped_;
};

// What the host saw of the module, recorded by the programmed routines.
struct Observed {
  std::vector<std::optional<uint32_t>> flagsSeen;
  std::vector<std::vector<uint32_t>> callbackResults;
};

// Programs the process's host routines to behave as the model's host.
void Program(Process& p, const rm::HostProgram& program, uint32_t callback,
             std::shared_ptr<Observed> seen) {
  for (uint32_t routine : kRoutines) {
    auto count = std::make_shared<size_t>(0);
    p.SetHostEffect(routine, [&program, routine, callback, seen, count](emu::HostCallContext& c) {
      const std::vector<uint32_t> args = c.call.args;  // nested calls follow
      const size_t n = (*count)++;
      if (auto it = program.pokes.find(routine); it != program.pokes.end() && n < it->second.size())
        for (const rm::Poke& poke : it->second[n]) {
          if (poke.size == 1)
            c.process.Write8(poke.address, uint8_t(poke.value));
          else
            c.process.Write32(poke.address, poke.value);
        }
      uint32_t result = routine == rm::kRpClumpForAllAtomics ? args.at(0) : 0;
      if (auto it = program.results.find(routine); it != program.results.end() && n < it->second.size())
        result = it->second[n];

      if (routine == rm::kRpClumpForAllAtomics) {
        const size_t slot = seen->callbackResults.size();
        seen->callbackResults.emplace_back();
        auto parts = program.parts.find(args.at(0));
        if (args.at(1) == callback && parts != program.parts.end())
          for (uint32_t part : parts->second)  // a nested call: ESP, EBX, ESI,
            seen->callbackResults[slot].push_back(  // EDI and EBP are checked
                c.process.CallGuest(callback, {part, args[2]}));
      } else if (routine == rm::kAtomicQuickRender) {
        const uint32_t part = args.at(0);
        const uint32_t mesh = part ? c.process.Read32(part + rm::kPartMesh) : 0;
        if (mesh == 0) {
          seen->flagsSeen.push_back(std::nullopt);
        } else {
          seen->flagsSeen.push_back(c.process.Read32(mesh + rm::kMeshFlags));
          const size_t k = seen->flagsSeen.size() - 1;
          if (k < program.flagsLeft.size())
            c.process.Write32(mesh + rm::kMeshFlags, program.flagsLeft[k]);
        }
      }
      c.result = result;
    });
  }
}

// Host calls as the host sees them: ECX counts for the member routine only.
std::vector<rm::Call> ModuleCalls(const Process& p) {
  std::vector<rm::Call> calls;
  for (const emu::HostCall& h : p.HostCalls()) {
    const game::Routine* r = game::FindRoutine(h.address);
    calls.push_back({h.address, r && r->form == game::CallForm::Member ? h.ecx : 0, h.args});
  }
  return calls;
}

std::set<uint32_t> Bytes(const std::vector<rm::Access>& accesses) {
  std::set<uint32_t> bytes;
  for (const rm::Access& a : accesses)
    for (uint32_t i = 0; i < a.size; ++i) bytes.insert(a.address + i);
  return bytes;
}

template <typename T>
std::string Join(const std::vector<std::optional<T>>& values) {
  std::string s;
  for (const auto& v : values) s += (s.empty() ? "" : " ") + (v ? Hex(*v) : std::string("-"));
  return "[" + s + "]";
}

// How far the cases went, so that a generator that stops reaching a path
// shows.
struct Tally {
  std::map<uint32_t, int> reached;  // cases that called each routine
  int cases = 0, hostChanges = 0;
};

// Runs one case in the process and in the model; the first difference, or
// nothing when they agree.
std::string RunCase(Process& p, int32_t weaponShadow, uint32_t callback, uint32_t seed,
                    Tally& tally) {
  p.ResetObjects();
  p.ClearHostProgramming();
  p.ClearHostCalls();
  p.ClearWrites();
  Generator generator(p, seed);
  Case c = generator.Make();

  // The capture stores the owner whatever it holds; its RenderObject, which
  // may be any value here, is hidden from the capture's own test.
  emu::Regs regs = harness::HostRegs();
  regs.ecx = harness::NewRecord(p, c.owner);
  if (c.owner) p.Write32(c.owner + rm::kEntityRenderObject, 0);
  emu::RunResult run;
  if (std::string fault = diff::Run(p, game::kSiteOwnerCapture, regs, {}, run); !fault.empty())
    return "capture: " + fault;
  if (c.owner)
    p.Write32(c.owner + rm::kEntityRenderObject, c.memory.Peek32(c.owner + rm::kEntityRenderObject));
  p.ClearHostCalls();
  p.ClearWrites();

  rm::Memory expected = c.memory;
  rm::Model model(expected, c.program, {weaponShadow, c.owner, callback});
  try {
    model.ShadowRenderObjectHook(c.object, kHostCallback, c.data);
  } catch (const rm::OutOfModel& e) {
    return std::string("the case leaves the model: ") + e.what();
  }
  ++tally.cases;
  tally.hostChanges += !c.program.pokes.empty();
  std::set<uint32_t> called;
  for (const rm::Call& call : model.outcome.calls) called.insert(call.address);
  for (uint32_t routine : called) ++tally.reached[routine];

  auto seen = std::make_shared<Observed>();
  Program(p, c.program, callback, seen);
  p.WatchReads(c.low, c.high);
  const emu::Regs in = harness::HostRegs();
  if (std::string fault =
          diff::Run(p, game::kSiteRenderObject, in, {c.object, kHostCallback, c.data}, run);
      !fault.empty())
    return fault;

  const std::vector<rm::Call> calls = ModuleCalls(p);
  const auto& want = model.outcome.calls;
  for (size_t i = 0; i < std::max(calls.size(), want.size()); ++i) {
    if (i < calls.size() && i < want.size() && calls[i] == want[i]) continue;
    return "host call " + std::to_string(i) + ": module " +
           (i < calls.size() ? Describe(calls[i]) : "none") + ", model " +
           (i < want.size() ? Describe(want[i]) : "none");
  }
  if (run.regs.eax != model.outcome.eax)
    return "EAX " + Hex(run.regs.eax) + ", model " + Hex(model.outcome.eax);
  if (std::string d = diff::ReturnDifference(in, run.regs, p.StackTop() - 12); !d.empty())
    return d;
  if (seen->flagsSeen != model.outcome.flagsSeen)
    return "flags during 0x705620 " + Join(seen->flagsSeen) + ", model " +
           Join(model.outcome.flagsSeen);
  if (seen->callbackResults != model.outcome.callbackResults)
    return "callback results differ";

  if (std::string d = diff::MemoryDifference(p, expected); !d.empty()) return d;

  std::vector<rm::Access> written;
  for (const auto& w : harness::StrayWrites(p, p.StackTop())) written.push_back({w.address, w.size});
  const std::set<uint32_t> writtenBytes = Bytes(written), wantWritten = Bytes(expected.writes);
  if (writtenBytes != wantWritten) {
    for (uint32_t a : writtenBytes)
      if (!wantWritten.count(a)) return "write at " + Hex(a) + " that the model does not make";
    for (uint32_t a : wantWritten)
      if (!writtenBytes.count(a)) return "no write at " + Hex(a) + " where the model writes";
  }
  const std::set<uint32_t> mayRead = Bytes(expected.reads);
  for (uint32_t a : p.WatchedReads())
    if (!mayRead.count(a)) return "read at " + Hex(a) + " that the model does not make";
  return "";
}

struct Config {
  int32_t weaponShadow;
  std::optional<uint32_t> base;
  uint32_t cases;
};

class RenderHookDifferential : public testing::TestWithParam<Config> {};

TEST_P(RenderHookDifferential, ModuleMatchesTheModel) {
  const Config setup = GetParam();
  auto p = harness::AttachedWithWeaponShadow(setup.weaponShadow, setup.base);

  // The module's callback, from a walk while no owner is captured.
  const uint32_t probe = p->Alloc(game::kRenderObjectSize);
  p->RunCallSite(game::kSiteRenderObject, harness::HostRegs(), {probe, kHostCallback, 0});
  ASSERT_EQ(p->HostCalls().size(), 1u);
  const uint32_t callback = p->HostCalls()[0].args.at(1);
  ASSERT_LT(callback - p->ModuleBase(), p->ModuleSize());

  const std::vector<uint32_t> seeds = diff::Seeds(
      kSeedBase + uint32_t(setup.weaponShadow + 1) * 0x100000 + (setup.base ? 0x80000 : 0),
      setup.cases);
  Tally tally;
  const auto start = std::chrono::steady_clock::now();
  diff::CheckSeeds(seeds, [&](uint32_t seed) {
    return RunCase(*p, setup.weaponShadow, callback, seed, tally);
  });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("cases", int(seeds.size()));
  RecordProperty("milliseconds", int(seconds * 1000));

  // Every path of the hook is reached by a fair share of the cases.
  if (seeds.size() < 100) return;
  std::vector<uint32_t> paths = {rm::kRpClumpForAllAtomics, rm::kAtomicQuickRender, rm::kRwFrameGetLTM};
  if (setup.weaponShadow != 0)
    paths.insert(paths.end(),
                 {rm::kGetAnimHierarchyFromSkinClump, rm::kRpHAnimIDGetIndex, rm::kSetGunFlashAlpha});
  for (uint32_t routine : paths)
    EXPECT_GE(tally.reached[routine] * 20, tally.cases)
        << "fewer than 1 case in 20 reaches " << Hex(routine);
  EXPECT_GE(tally.hostChanges * 5, tally.cases);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderHookDifferential,
    testing::Values(Config{0, std::nullopt, 4000}, Config{1, std::nullopt, 5000},
                    Config{-1, std::nullopt, 5000}, Config{1, harness::kMovedBase, 1000}),
    [](const auto& info) {
      const Config& s = info.param;
      return std::string("WeaponShadow") + (s.weaponShadow < 0 ? "Minus1" : std::to_string(s.weaponShadow)) +
             (s.base ? "Moved" : "");
    });

}  // namespace
