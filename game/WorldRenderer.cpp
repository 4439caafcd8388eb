// The renderer's calls: the record routine's camera and its part walk,
// the store routine, the bone position, and the pre-renders that ask for
// shadows, from the render lists.
#include "ShadowModels.h"

#include <algorithm>

#include "GameHost.h"
#include "WorldParts.h"

namespace emu::shadow {

using namespace parts;

// CRealTimeShadow::Update (0x706600): the owner's object places the
// camera; a clump goes through the camera update 0x705BF0 and its call of
// RpClumpForAllAtomics at 0x705C4A, an atomic through 0x705C80 (which
// does not reach it); other types draw nothing. Then the blur through the
// record's images and the manager's.
void World::RecordRoutine(uint32_t r) {
  const std::string who = "CRealTimeShadow::Update";
  RequireLiveOwner(r, who + " (0x706600)");
  uint32_t type = Read32(r + game::kRecordRwObjectType, who);
  if (type == game::kRpAtomic || type == game::kRpClump) {
    uint32_t owner = Read32(r + game::kRecordOwner, who);
    uint32_t object = Read32(owner + game::kEntityRenderObject, who);
    uint32_t frame = Read32(object + game::kRenderObjectFrame, who);
    Read32(frame + game::kFrameMatrix, who);
    if (type == game::kRpClump) {
      uint32_t data = images_.count(r) ? images_.at(r).shadow : 0;
      if (Untouched(kClumpCameraSite, 5))
        ForAllAtomics(object, game::kAtomicQuickRender, data);
      else
        p_.RunCallSite(kClumpCameraSite, HostRegs(), {object, game::kAtomicQuickRender, data},
                       {kClumpCameraSite + 5});
    } else {
      Read8(object + game::kRenderObjectType, "CShadowCamera::Update(RpAtomic*)");
    }
  }
  auto im = images_.find(r);
  if (im == images_.end()) throw Fault(who + ": record " + Hex(r) + " has no images");
  Read32(im->second.shadow, who);
  Read32(im->second.blur, who);
  if (passCount_) Read32(managerBlur_, who);
  Read32(managerGradient_, who);
}

// RpClumpForAllAtomics (0x749B70): each atomic to the callback, stopping
// at the first null result; the clump is the result.
uint32_t World::ForAllAtomics(uint32_t clump, uint32_t callback, uint32_t data) {
  Read8(clump + game::kRenderObjectType, "RpClumpForAllAtomics");
  auto parts = parts_.find(clump);
  if (parts == parts_.end()) return clump;
  std::vector<uint32_t> list = parts->second;
  bool inModule = callback - p_.ModuleBase() < p_.ModuleSize();
  if (callback != game::kAtomicQuickRender && !inModule)
    throw Fault("RpClumpForAllAtomics: callback " + Hex(callback) + " is neither the game's nor the module's");
  for (uint32_t part : list) {
    uint32_t result = inModule ? p_.CallGuest(callback, {part, data}) : RenderAtomic(part);
    if (!result) break;
  }
  return clump;
}

// atomicQuickRender (0x705620): draws the atomic and returns it.
uint32_t World::RenderAtomic(uint32_t part) {
  const std::string who = "atomicQuickRender";
  uint32_t frame = Read32(part + game::kPartFrame, who);
  if (frame) Read32(frame + game::kFrameMatrix, who);
  uint32_t geometry = Read32(part + game::kPartMesh, who);
  if (geometry) Read32(geometry + game::kMeshFlags, who);
  return part;
}

// CShadows::StoreRealTimeShadow (0x707CA0): nothing when the link is
// null; a character's position comes from CPed::GetBonePosition through
// the call at 0x707CF1, any other entity's from its matrix; then the
// visibility test, which takes FindPlayerPed() as seen and asks the camera
// for anyone else; what it stores is drawn later, which the models leave
// out.
void World::StoreRealTimeShadow(uint32_t e) {
  const std::string who = "CShadows::StoreRealTimeShadow";
  RequireLive(e, who + " (0x707CA0)");
  if (!Read32(e + game::kEntityShadowRecord, who)) return;
  if ((Read8(e + game::kEntityType, who) & 7) == kCharacterKind) {
    if (Untouched(kStoreBoneSite, 5)) {
      BonePosition(e, bonePosition_);
    } else {
      Regs regs = HostRegs();
      regs.ecx = e;
      p_.RunCallSite(kStoreBoneSite, regs, {bonePosition_, kBoneRoot, 0}, {kStoreBoneSite + 5});
    }
  } else {
    Read32(Read32(e + kEntityMatrix, who), who);
  }
  if (FindPlayerPed() != e) Read32(Read32(e + kEntityMatrix, who), who);  // TheCamera.IsSphereVisible
}

// CPed::GetBonePosition (0x5E4280): the bone's place from the clump's
// frame, written to the output vector.
void World::BonePosition(uint32_t ped, uint32_t out) {
  const std::string who = "CPed::GetBonePosition";
  RequireLive(ped, who + " (0x5E4280)");
  uint32_t clump = Read32(ped + game::kEntityRenderObject, who);
  uint32_t frame = Read32(clump + game::kRenderObjectFrame, who);
  uint32_t x = Read32(frame + game::kFrameMatrix + 0x30, who);
  Write32(out, x, who);
  Write32(out + 4, 0, who);
  Write32(out + 8, 0, who);
}

// CPed::PreRenderAfterTest (0x5E65A0, not reversed). Assumed: the call
// of UpdateRpHAnim at 0x5E6664, then the shadow block: with the quality
// jump at 0x5E6766 made unconditional, the block's real-time request is
// skipped; otherwise the quality test lets the request at 0x5E68A2 run for
// quality 3, or 2 and a ped of type PED_TYPE_PLAYER1 (as DoShadowThisFrame
// tests). UpdateRpHAnim reads the clump without a test: a character without
// its RwObject never gets here (its visibility test fails first).
void World::PedPreRender(uint32_t ped) {
  if (Untouched(kPedPreRenderSite, 5)) {
    uint32_t clump = Read32(ped + game::kEntityRenderObject, "CEntity::UpdateRpHAnim");
    Read8(clump + game::kRenderObjectType, "CEntity::UpdateRpHAnim");
  } else {
    Regs regs = HostRegs();
    regs.ecx = ped;
    regs.esi = ped;
    p_.RunCallSite(kPedPreRenderSite, regs);
  }
  if (!p_.Read16(game::kShadowStrength)) return;  // m_nShadowStrength
  if (!Untouched(kPedQualityJump, 1) && p_.Read8(kPedQualityJump) == 0xEB) return;
  bool quality = options_.fxQuality == 3 ||
                 (options_.fxQuality == 2 && p_.Read32(ped + kPedType) == kPedTypePlayer1);
  if (!quality) return;
  if (Untouched(kPedRequestBlock, kPedRequestBlockSize)) {
    RequestShadow(ped);
  } else {
    Regs regs = HostRegs();
    regs.esi = ped;
    p_.RunCallSite(kPedRequestBlock, regs, {}, {kPedRequestBlock + kPedRequestBlockSize});
  }
}

// CCutsceneObject's pre-render: its request at 0x5B1F3C.
void World::CutscenePreRender(uint32_t object) {
  if (Untouched(game::kSiteGuardedShadowRequest, 5)) {
    RequestShadow(object);
    return;
  }
  Regs regs = HostRegs();
  regs.ecx = game::kShadowManager;
  p_.RunCallSite(game::kSiteGuardedShadowRequest, regs, {object});
}

// CRenderer::ConstructRenderList and CRenderer::PreRender: entities with
// an RwObject on screen are pre-rendered (an invisible entity is only
// listed with pre-render effects, which characters do not have). A ped
// driving or riding is out of the world's lists; its vehicle's pre-render
// (CVehicle::PreRenderDriverAndPassengers; assumed reached from
// CAutomobile's and CBike's, not reversed) runs its PreRenderAfterTest.
std::vector<uint32_t> World::RenderList() const {
  std::vector<uint32_t> list;
  for (uint32_t e : Entities()) {
    const Thing& t = things_.at(e);
    if (t.onScreen && p_.Read32(e + game::kEntityRenderObject)) list.push_back(e);
  }
  return list;
}

}  // namespace emu::shadow
