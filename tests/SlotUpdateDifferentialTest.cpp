// Randomized differential check of the player shadow maintenance hooks: for
// each seeded host state (slots with duplicates, null and valid shadow record pointers, any
// state, manager byte and 16-bit value, owners and the camera near and far
// with or without a matrix, any square of the shadow distance, a host bind routine that may change
// what the sweep sees) the reference model predicts the host calls, the
// stores and every byte of the host objects and data; the module must agree.
#include <string>

#include "DifferentialPlacing.h"

namespace {

namespace game = emu::game;
namespace diff = differential;

constexpr uint32_t kEntityBytes = 0x140;  // through the shadow record pointer at +0x134
constexpr int kEntities = 6, kObjects = 4, kRecords = 6, kMatrices = 4;

// What the host's bind routine 0x706520 does in a case.
enum class Bind { Nothing, SetsOwner, SetsOwnerAndState, ChangesASlot };

class SlotDifferential : public ::testing::Test {
 protected:
  void SetUp() override {
    p_ = harness::AttachedProcess();
    entities_ = diff::Objects(*p_, kEntities, kEntityBytes);
    objects_ = diff::Objects(*p_, kObjects, game::kRenderObjectSize);
    records_ = diff::Objects(*p_, kRecords, game::kRecordSize);
    matrices_ = diff::Objects(*p_, kMatrices, game::kMatrixLinkSize);
    frame_ = p_->Alloc(game::kFrameSize);
    // Past the module's first later look at the host (on the first frame
    // with the manager ready): what it stores to of its own is its frame
    // counter, left out of the comparison with the model.
    p_->Write8(model::kShadowManager, 1);
    p_->ClearWrites();
    p_->RunCallSite(game::kSiteSlotUpdate, emu::Regs{});
    state_ = harness::ModuleStateStores(*p_);
    ASSERT_EQ(state_.size(), 1u);
  }

  // The guest's stores without those to the module's frame counter.
  std::vector<emu::GuestWrite> HostStores() const {
    std::vector<emu::GuestWrite> stores;
    for (const auto& w : p_->GuestWrites())
      if (!(w == state_[0])) stores.push_back(w);
    return stores;
  }

  uint32_t State() {
    return rng_.Chance(0.7) ? uint32_t(rng_() % 5) : uint32_t(rng_());
  }

  void Scramble() {
    const diff::Spot at = diff::PlaceCamera(rng_, *p_, matrices_);
    for (uint32_t o : objects_) {
      rng_.Fill(*p_, o, game::kRenderObjectSize);
      p_->Write32(o + model::kRenderObjectFrame, rng_.Chance(0.3) ? 0 : frame_);
    }
    for (uint32_t e : entities_) {
      diff::Scatter(rng_, *p_, matrices_, e, kEntityBytes, at);
      p_->Write32(e + model::kEntityRenderObject, rng_.PickOrNull(objects_, 0.2));
      uint32_t shadowRecord = rng_.Chance(0.15) ? uint32_t(rng_()) : rng_.PickOrNull(records_, 0.3);
      p_->Write32(e + model::kEntityShadowRecord, shadowRecord);
    }
    for (uint32_t r : records_) {
      rng_.Fill(*p_, r, game::kRecordSize);
      uint32_t owner = rng_.PickOrNull(entities_, 0.2);
      p_->Write32(r + model::kRecordOwner, owner);
      p_->Write32(r + model::kRecordRwObjectType, State());
      // About half the owners point back, so that the state rule is reached.
      if (owner && rng_.Chance(0.5)) p_->Write32(owner + model::kEntityShadowRecord, r);
    }
    uint32_t player = rng_.PickOrNull(entities_, 0.2);
    p_->Write32(model::kLocalPlayerPed, player);
    for (uint32_t i = 0; i < model::kShadowSlotCount; ++i)
      p_->Write32(model::kShadowSlots + 4 * i, rng_.PickOrNull(records_, 0.35));
    // Often the player's own record, in slot 0 and elsewhere, or more than once.
    if (player && rng_.Chance(0.5)) {
      uint32_t mine = rng_.Pick(records_);
      p_->Write32(mine + model::kRecordOwner, player);
      if (rng_.Chance(0.5)) p_->Write32(player + model::kEntityShadowRecord, mine);
      int copies = 1 + int(rng_() % 3);
      for (int c = 0; c < copies; ++c) {
        uint32_t slot = c == 0 && rng_.Chance(0.6) ? 0 : rng_() % model::kShadowSlotCount;
        p_->Write32(model::kShadowSlots + 4 * slot, mine);
      }
    }
    rng_.Fill(*p_, model::kShadowManager, 4);
    if (rng_.Chance(0.25)) p_->Write8(model::kShadowManager, 0);
    constexpr uint16_t kFloor = game::kShadowStrengthFloor;
    const uint16_t edges[] = {0, kFloor - 1, kFloor, kFloor + 1, 0x7FFF, 0x8000, 0xFFFF};
    rng_.Fill(*p_, model::kShadowStrength - 4, 8);
    if (rng_.Chance(0.5)) p_->Write16(model::kShadowStrength, edges[rng_() % 7]);
  }

  std::vector<diff::Span> Spans() const {
    std::vector<diff::Span> spans;
    diff::AddSpans(spans, "entity", entities_, kEntityBytes);
    diff::AddSpans(spans, "render object", objects_, game::kRenderObjectSize);
    diff::AddSpans(spans, "record", records_, game::kRecordSize);
    diff::AddPlacingSpans(spans, matrices_);
    spans.push_back({"manager and slots", model::kShadowManager, 4 + 4 * model::kShadowSlotCount});
    spans.push_back({"LocalPlayerPed", model::kLocalPlayerPed, 4});
    spans.push_back({"around the shadow strength", model::kShadowStrength - 4, 8});
    return spans;
  }

  static emu::Regs RandomRegs(model::Random& rng) {
    emu::Regs regs;
    regs.eax = rng();
    regs.ecx = rng();
    regs.edx = rng();
    regs.ebx = rng();
    regs.esi = rng();
    regs.edi = rng();
    regs.ebp = rng();
    return regs;
  }

  std::string SlotCase(uint32_t seed) {
    rng_.seed(seed);
    p_->ClearHostProgramming();
    Scramble();

    Bind bind = Bind(rng_() % 4);
    uint32_t newState = State();
    uint32_t changedSlot = rng_() % model::kShadowSlotCount;
    uint32_t newRecord = rng_.PickOrNull(records_, 0.3);
    // The same host behaviour for the module (effect) and the model.
    auto bindEffect = [=](uint32_t record, uint32_t owner, auto write) {
      switch (bind) {
        case Bind::Nothing: break;
        case Bind::SetsOwnerAndState:
          write(record + model::kRecordRwObjectType, newState);
          [[fallthrough]];
        case Bind::SetsOwner:
          write(record + model::kRecordOwner, owner);
          break;
        case Bind::ChangesASlot:
          write(model::kShadowSlots + 4 * changedSlot, newRecord);
          break;
      }
    };
    p_->SetHostEffect(model::kSetupForThisEntity, [=](emu::HostCallContext& ctx) {
      bindEffect(ctx.call.ecx, ctx.call.args.at(0),
                 [&](uint32_t a, uint32_t v) { ctx.process.Write32(a, v); });
    });
    emu::Regs regs = RandomRegs(rng_);

    model::Memory m = diff::Snapshot(*p_, Spans());
    model::HostModel host;
    host.effect = [&](const model::Call& call, model::Memory& mem) -> uint32_t {
      if (call.address == model::kSetupForThisEntity)
        bindEffect(call.ecx, call.args.at(0),
                   [&](uint32_t a, uint32_t v) { mem.Poke32(a, v); });
      return 0;
    };
    try {
      model::ShadowSlotUpdateHook(m, host);
    } catch (const std::logic_error& e) {
      return e.what();
    }

    p_->ClearHostCalls();
    p_->ClearWrites();
    emu::RunResult r;
    if (std::string fault = diff::Run(*p_, game::kSiteSlotUpdate, regs, {}, r); !fault.empty())
      return fault;
    if (r.stoppedAt != game::kSiteSlotUpdate + 5) return "stopped at " + diff::Hex(r.stoppedAt);
    std::string d = diff::ReturnDifference(regs, r.regs, p_->StackTop());
    if (!d.empty()) return d;
    const auto& calls = p_->HostCalls();
    if (!calls.empty() && calls.back().returnAddress != game::kSiteSlotUpdate + 5)
      return "0x727140 entered with return address " + diff::Hex(calls.back().returnAddress);
    d = diff::CallsDifference(calls, host.calls, model::kMirrorsBeforeMainRender);
    if (d.empty()) d = diff::MemoryDifference(*p_, m);
    if (d.empty()) d = diff::StoresDifference(HostStores(), m.writes);
    return d;
  }

  std::string FlagCase(uint32_t seed) {
    rng_.seed(seed);
    uint32_t player = rng_.Chance(0.2) ? 0 : uint32_t(rng_());
    p_->Write32(model::kLocalPlayerPed, player);
    emu::Regs regs = RandomRegs(rng_);
    if (rng_.Chance(0.4)) regs.ebp = player;
    else if (rng_.Chance(0.3)) regs.ebp = 0;

    model::Memory m;
    m.Add("LocalPlayerPed", model::kLocalPlayerPed, p_->Read(model::kLocalPlayerPed, 4));
    emu::Regs want = regs;
    uint32_t continuation = model::PlayerFlagHook(m, regs.ebp, want.eax, want.edx);
    want.esp = p_->StackTop();

    p_->ClearHostCalls();
    p_->ClearWrites();
    emu::RunResult r;
    if (std::string fault = diff::Run(*p_, game::kSitePlayerFlag, regs, {}, r,
                                      {model::kPlayerFlagNotLocal, model::kPlayerFlagLocal});
        !fault.empty())
      return fault;
    if (r.stoppedAt != continuation)
      return "continued at " + diff::Hex(r.stoppedAt) + ", model " + diff::Hex(continuation);
    const std::pair<const char*, std::pair<uint32_t, uint32_t>> pairs[] = {
        {"EAX", {r.regs.eax, want.eax}}, {"ECX", {r.regs.ecx, want.ecx}},
        {"EDX", {r.regs.edx, want.edx}}, {"EBX", {r.regs.ebx, want.ebx}},
        {"ESP", {r.regs.esp, want.esp}}, {"EBP", {r.regs.ebp, want.ebp}},
        {"ESI", {r.regs.esi, want.esi}}, {"EDI", {r.regs.edi, want.edi}}};
    for (const auto& [name, v] : pairs)
      if (v.first != v.second)
        return std::string(name) + " " + diff::Hex(v.first) + ", model " + diff::Hex(v.second);
    if (!p_->HostCalls().empty()) return "a host call was made";
    return diff::StoresDifference(p_->GuestWrites(), {});
  }

  std::unique_ptr<emu::Process> p_;
  model::Random rng_;
  std::vector<uint32_t> entities_, objects_, records_, matrices_;
  uint32_t frame_ = 0;
  std::vector<emu::GuestWrite> state_;
};

TEST_F(SlotDifferential, ShadowSlotUpdateHook) {
  diff::CheckSeeds(diff::Seeds(5000000), [this](uint32_t seed) { return SlotCase(seed); });
}

TEST_F(SlotDifferential, PlayerFlagHook) {
  diff::CheckSeeds(diff::Seeds(6000000), [this](uint32_t seed) { return FlagCase(seed); });
}

}  // namespace
