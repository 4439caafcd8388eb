// Randomized differential check of the four entity shadow guards: for each
// seeded host state (entities and the camera placed with or without a
// matrix, near and far, and any square of the shadow distance) the
// reference model predicts the host calls, the result,
// the stack removed, the stores and every byte of the host objects, and the
// module, run from its call site, must agree.
#include <string>

#include "DifferentialPlacing.h"

namespace {

namespace game = emu::game;
namespace diff = differential;

constexpr uint32_t kEntityBytes = 0x40;  // the guards read +0x04 to +0x18
constexpr int kEntities = 3, kObjects = 3, kMatrices = 3;

enum class Hook { EntityRequest, Capture, EntityCall, GuardedRequest };

class GuardDifferential : public ::testing::Test {
 protected:
  void SetUp() override {
    p_ = harness::AttachedProcess();
    entities_ = diff::Objects(*p_, kEntities, kEntityBytes);
    objects_ = diff::Objects(*p_, kObjects, game::kRenderObjectSize);
    matrices_ = diff::Objects(*p_, kMatrices, game::kMatrixLinkSize);
    record_ = p_->Alloc(game::kRecordSize);
    frame_ = p_->Alloc(game::kFrameSize);
  }

  // Random bytes everywhere, then random (null or valid) shadow record pointers.
  void Scramble() {
    const diff::Spot at = diff::PlaceCamera(rng_, *p_, matrices_);
    for (uint32_t e : entities_) {
      diff::Scatter(rng_, *p_, matrices_, e, kEntityBytes, at);
      p_->Write32(e + model::kEntityRenderObject, rng_.Chance(0.25) ? 0 : rng_.Pick(objects_));
    }
    for (uint32_t o : objects_) {
      rng_.Fill(*p_, o, game::kRenderObjectSize);
      p_->Write32(o + model::kRenderObjectFrame, rng_.Chance(0.35) ? 0 : frame_);
    }
    rng_.Fill(*p_, record_, game::kRecordSize);
    p_->Write32(record_ + model::kRecordOwner, rng_.Chance(0.25) ? 0 : rng_.Pick(entities_));
  }

  std::vector<diff::Span> Spans() const {
    std::vector<diff::Span> spans;
    diff::AddSpans(spans, "entity", entities_, kEntityBytes);
    diff::AddSpans(spans, "render object", objects_, game::kRenderObjectSize);
    spans.push_back({"record", record_, game::kRecordSize});
    diff::AddPlacingSpans(spans, matrices_);
    return spans;
  }

  // Where the module keeps CurrentShadowOwner: the one store a capture
  // makes into the module's image.
  uint32_t FindOwnerSlot() {
    Scramble();
    p_->Write32(record_ + model::kRecordOwner, entities_[0]);
    p_->ClearWrites();
    emu::Regs regs = harness::HostRegs();
    regs.ecx = record_;
    p_->RunCallSite(game::kSiteOwnerCapture, regs);
    auto writes = harness::ModuleImageWrites(*p_);
    return writes.size() == 1 && writes[0].size == 4 ? writes[0].address : 0;
  }

  // One seeded case; empty when module and model agree.
  std::string Case(Hook hook, uint32_t seed) {
    rng_.seed(seed);
    p_->ClearHostProgramming();
    Scramble();

    // Results of the routines a guard may reach, and what 0x532B20 does.
    uint32_t results[] = {uint32_t(rng_()), uint32_t(rng_()), uint32_t(rng_()),
                          uint32_t(rng_())};
    const uint32_t routines[] = {model::kDoShadowThisFrame, model::kUpdateRpHAnim,
                                 model::kRealTimeShadowUpdate, model::kGetBonePosition};
    for (int i = 0; i < 4; ++i) p_->SetHostResult(routines[i], results[i]);
    uint32_t entity = rng_.Pick(entities_);
    uint32_t prepareAt = 0, prepareValue = 0;
    if (hook == Hook::EntityRequest && rng_.Chance(0.6)) {
      if (rng_.Chance(0.5)) {
        prepareAt = entity + model::kEntityRenderObject;
        prepareValue = rng_.Chance(0.3) ? 0 : rng_.Pick(objects_);
      } else {
        prepareAt = rng_.Pick(objects_) + model::kRenderObjectFrame;
        prepareValue = rng_.Chance(0.5) ? 0 : frame_;
      }
      p_->SetHostEffect(model::kUpdateRpHAnim, [=](emu::HostCallContext& ctx) {
        ctx.process.Write32(prepareAt, prepareValue);
      });
    }

    emu::Regs regs;
    regs.eax = rng_();
    regs.ebx = rng_();
    regs.edx = rng_();
    regs.esi = rng_();
    regs.edi = rng_();
    regs.ebp = rng_();
    std::vector<uint32_t> args;
    uint32_t site = 0;

    model::Memory m = diff::Snapshot(*p_, Spans());
    model::HostModel host;
    host.effect = [&](const model::Call& call, model::Memory& mem) -> uint32_t {
      if (call.address == model::kUpdateRpHAnim && prepareAt)
        mem.Poke32(prepareAt, prepareValue);
      for (int i = 0; i < 4; ++i)
        if (routines[i] == call.address) return results[i];
      return 0;
    };
    model::Outcome out;
    try {
    switch (hook) {
      case Hook::EntityRequest:
        site = game::kSiteEntityShadowRequest;
        regs.ecx = entity;
        out = model::EntityShadowRequestHook(m, host, entity);
        break;
      case Hook::Capture:
        site = game::kSiteOwnerCapture;
        regs.ecx = record_;
        p_->Write32(ownerSlot_, rng_());
        out = model::ShadowOwnerCaptureHook(m, host, record_);
        break;
      case Hook::EntityCall:
        site = game::kSiteGuardedEntityCall;
        regs.ecx = entity;
        args = {uint32_t(rng_()), uint32_t(rng_()), uint32_t(rng_())};
        out = model::GuardedEntityCallHook(m, host, entity, args);
        break;
      case Hook::GuardedRequest: {
        site = game::kSiteGuardedShadowRequest;
        regs.ecx = rng_();  // the host's object: never read
        uint32_t e = rng_.Chance(0.25) ? 0 : entity;
        args = {e};
        out = model::GuardedShadowRequestHook(m, host, regs.ecx, e);
        break;
      }
    }
    } catch (const std::logic_error& e) {
      return e.what();
    }

    p_->ClearHostCalls();
    p_->ClearWrites();
    uint32_t siteEsp = p_->StackTop() - 4 * uint32_t(args.size());
    emu::RunResult r;
    if (std::string fault = diff::Run(*p_, site, regs, args, r); !fault.empty()) return fault;

    if (r.stoppedAt != site + 5) return "stopped at " + diff::Hex(r.stoppedAt);
    std::string d = diff::ReturnDifference(regs, r.regs, siteEsp + out.bytesRemoved);
    if (!d.empty()) return d;
    if (out.eax && r.regs.eax != *out.eax)
      return "EAX " + diff::Hex(r.regs.eax) + ", model " + diff::Hex(*out.eax);
    d = diff::CallsDifference(p_->HostCalls(), host.calls);
    if (d.empty()) d = diff::MemoryDifference(*p_, m);
    if (!d.empty()) return d;
    std::vector<model::Access> stores = m.writes;
    if (out.currentOwner) {
      stores.push_back({ownerSlot_, 4});
      if (p_->Read32(ownerSlot_) != *out.currentOwner)
        return "CurrentShadowOwner " + diff::Hex(p_->Read32(ownerSlot_)) + ", model " +
               diff::Hex(*out.currentOwner);
    }
    for (size_t i = 0; i < args.size(); ++i)
      if (p_->Read32(siteEsp + 4 * uint32_t(i)) != args[i])
        return "argument slot " + std::to_string(i) + " changed";
    return diff::StoresDifference(p_->GuestWrites(), stores);
  }

  void Check(Hook hook, uint32_t firstSeed) {
    if (hook == Hook::Capture) {
      ownerSlot_ = FindOwnerSlot();
      ASSERT_NE(ownerSlot_, 0u) << "no single 4-byte store of the captured owner";
    }
    diff::CheckSeeds(diff::Seeds(firstSeed), [&](uint32_t seed) { return Case(hook, seed); });
  }

  std::unique_ptr<emu::Process> p_;
  model::Random rng_;
  std::vector<uint32_t> entities_, objects_, matrices_;
  uint32_t record_ = 0, frame_ = 0, ownerSlot_ = 0;
};

TEST_F(GuardDifferential, EntityShadowRequestHook) { Check(Hook::EntityRequest, 1000000); }
TEST_F(GuardDifferential, ShadowOwnerCaptureHook) { Check(Hook::Capture, 2000000); }
TEST_F(GuardDifferential, GuardedEntityCallHook) { Check(Hook::EntityCall, 3000000); }
TEST_F(GuardDifferential, GuardedShadowRequestHook) { Check(Hook::GuardedRequest, 4000000); }

}  // namespace
