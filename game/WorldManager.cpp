// CRealTimeShadowManager and its records: Init, Exit, Update, the request,
// GetRealTimeShadow, SetupForThisEntity, ReturnRealTimeShadow. They follow
// gta-reversed's source/game_sa/RealTimeShadowManager.cpp and plugin-sdk's
// CRealTimeShadow.h (the record's layout, 0x4C bytes); where a function is
// not reversed there (GetRealTimeShadow, SetupForThisEntity, ReInit), its
// model says what it assumes.
#include "ShadowModels.h"

#include <algorithm>

#include "GameHost.h"
#include "WorldParts.h"

namespace emu::shadow {

using namespace parts;

// CRealTimeShadowManager::Init (0x7067C0; RealTimeShadowManager.cpp): sixteen records, each created
// with CRealTimeShadow::Create(true, 4, true), whose cameras take their
// size exponents from the pushes at 0x7064C2 and 0x7064F9; the pass count
// is the push at 0x706812; the manager's blur and gradient cameras take
// theirs from 0x706825 and 0x706832. The bytes are read when Init runs.
void World::ShadowManagerInit() {
  if (p_.Read8(game::kShadowManager)) return;
  ++counter_;
  uint8_t shadow = p_.Read8(game::kSiteShadowExponent), blur = p_.Read8(game::kSiteBlurExponent1);
  passCount_ = p_.Read8(game::kSiteBlurPasses);
  std::string init = " (Init " + std::to_string(counter_) + ")";
  for (uint32_t i = 0; i < kShadowSlotCount; ++i) {
    std::string name = "record " + std::to_string(i) + init;
    uint32_t r = NewObject(game::kRecordSize, name);
    // Assumed: the constructor (0x706410) leaves the object type as
    // Destroy does, -1.
    p_.Write32(r + game::kRecordRwObjectType, game::kRwObjectNone);
    images_[r] = {NewImage(shadow, "shadow image of " + name), NewImage(blur, "blur image of " + name)};
    p_.Write32(game::kShadowSlots + 4 * i, r);
  }
  managerBlur_ = NewImage(p_.Read8(game::kSiteBlurExponent2), "the manager's blur image" + init);
  managerGradient_ = NewImage(p_.Read8(game::kSiteBlurExponent3), "the manager's gradient image" + init);
  initShadowSide_ = 1u << (shadow & 31);
  initBlurSide_ = 1u << (blur & 31);
  initManagerBlurSide_ = imageSide_.at(managerBlur_);
  initGradientSide_ = imageSide_.at(managerGradient_);
  p_.Write8(game::kShadowManager, 1);
}

// Exit (0x706A60; RealTimeShadowManager.cpp): each record with an owner is deleted (its destructor
// clears the owner), then the owner, through its destructors; records
// without an owner, and every slot pointer, stay as they are. The owner's
// shadow record pointer still points to the record just deleted, so alone ~CPhysical gives it
// back while the manager is still initialised and reads freed memory: the
// game never meets this, as CGame::ShutDownForRestart deletes the world's
// entities before Exit. Under SA-MP the destructor gives nothing back.
void World::ShadowManagerExit() {
  if (!p_.Read8(game::kShadowManager)) return;
  const std::string who = "CRealTimeShadowManager::Exit";
  for (uint32_t i = 0; i < kShadowSlotCount; ++i) {
    uint32_t r = Slot(i);
    if (!r) continue;
    uint32_t owner = Read32(r + game::kRecordOwner, who);
    if (!owner) continue;
    Write32(r + game::kRecordOwner, 0, who);  // CRealTimeShadow::Destroy
    DeleteImage(images_.at(r).shadow);
    DeleteImage(images_.at(r).blur);
    images_.erase(r);
    setUpFor_.erase(r);
    p_.DeleteObject(r);
    RequireLive(owner, who);
    Destroy(owner);
  }
  DeleteImage(managerBlur_);
  DeleteImage(managerGradient_);
  managerBlur_ = managerGradient_ = 0;
  p_.Write8(game::kShadowManager, 0);
}

void World::ShutDownForRestart() {
  for (uint32_t e : Entities()) Destroy(e);
  ShadowManagerExit();
}

// Update (0x706AB0; RealTimeShadowManager.cpp): the intensity steps, the
// record rendered and its shadow stored while it has intensity, given back
// at 0. ReInit (0x706870, not reversed) is assumed to
// recreate the render targets at the sizes the cameras already have
// (after a device reset) and to leave records, owners, shadow record pointers and
// intensities alone: the model only clears the flag. Assumed: a null slot
// (before Init) is skipped; the game would read through it.
void World::ShadowManagerUpdate() {
  const std::string who = "CRealTimeShadowManager::Update";
  bool ready = p_.Read8(game::kShadowManager) != 0;
  if (ready) CheckAfterSlotUpdate();
  if (ready && p_.Read8(game::kShadowManager + kManagerNeedsReinit))
    p_.Write8(game::kShadowManager + kManagerNeedsReinit, 0);
  for (uint32_t i = 0; i < kShadowSlotCount; ++i) {
    uint32_t r = Slot(i);
    if (!r) continue;
    uint32_t owner = Read32(r + game::kRecordOwner, who);
    if (!owner) continue;
    uint32_t intensity = Read8(r + game::kRecordIntensity, who);
    if (Read8(r + game::kRecordKeepAlive, who))
      intensity = std::min(kRecordFullIntensity, intensity + kIntensityStep);
    else
      intensity = std::max(intensity, kIntensityStep) - kIntensityStep;
    Write8(r + game::kRecordIntensity, uint8_t(intensity), who);
    if (intensity) {
      UpdateRecord(r);
      ++renders_;
      uint32_t shown = Read32(r + game::kRecordOwner, who);
      switch (StoreRealTimeShadow(shown)) {
        case Stored::Far: ++farRenders_; break;
        case Stored::OffScreen: ++offScreenRenders_; break;
        case Stored::Drawn: dynamic_.push_back(shown); break;
        case Stored::NoShadowRecord: break;
      }
    } else if (ready) {
      Write32(owner + game::kEntityShadowRecord, 0, who);
      Write32(r + game::kRecordOwner, 0, who);
    }
  }
  for (uint32_t i = 0; i < kShadowSlotCount; ++i)
    if (uint32_t r = Slot(i)) Write8(r + game::kRecordKeepAlive, 0, who);
}

// The call of CRealTimeShadow::Update at 0x706B29, inside Update.
void World::UpdateRecord(uint32_t r) {
  RequireLiveOwner(r, "the record update at 0x706B29");
  if (Untouched(game::kSiteOwnerCapture, 5)) {
    RealTimeShadowUpdate(r);
    return;
  }
  Regs regs = HostRegs();
  regs.ecx = r;
  p_.RunCallSite(game::kSiteOwnerCapture, regs, {}, {game::kSiteOwnerCapture + 5});
}

// DoShadowThisFrame (0x706BA0; RealTimeShadowManager.cpp): past the quality test (its conditional
// jump at 0x706BCC; quality 3 passes everyone, 2 a ped of type
// PED_TYPE_PLAYER1: the local player, and SA-MP's remote players), an
// entity whose shadow record pointer points to a record keeps it alive this frame; one without
// gets a record.
void World::DoShadowThisFrame(uint32_t e) {
  const std::string who = "CRealTimeShadowManager::DoShadowThisFrame";
  RequireLive(e, who + " (0x706BA0)");
  bool pass = !Untouched(game::kSiteRequestQualityJump, 1) && p_.Read8(game::kSiteRequestQualityJump) == 0xEB;
  if (!pass) {
    bool ped = (Read8(e + game::kEntityType, who) & game::kEntityTypeMask) == game::kEntityTypePed;
    pass = options_.fxQuality == 3 ||
           (options_.fxQuality == 2 && ped && Read32(e + kPedType, who) == kPedTypePlayer1);
  }
  if (!pass) return;
  if (std::find(asked_.begin(), asked_.end(), e) == asked_.end()) asked_.push_back(e);
  uint32_t shadowRecord = Read32(e + game::kEntityShadowRecord, who);
  if (shadowRecord)
    Write8(shadowRecord + game::kRecordKeepAlive, 1, who);
  else
    GetRealTimeShadow(e);
}

// GetRealTimeShadow (0x706970, not reversed: RealTimeShadowManager.cpp has
// an unfinished sketch, with no distance test). Modelled: nothing before
// Init; the block at 0x706987 decides whether the entity is the local
// player (0x7069EA) or not (0x706996); untouched, the game's own test is
// taken to compare with the local player too. The player takes slot 0's
// record when it is free or already the player's; any other entity the
// first record without an owner. The record is set up for the entity, the
// entity's shadow record pointer points to it, its keep-alive byte is set and its intensity is
// the byte at 0x706A54 (the immediate of the store there, as the module and
// other plug-ins take it; the image's own byte where no one wrote it); no
// free record, no shadow.
uint32_t World::GetRealTimeShadow(uint32_t e) {
  const std::string who = "CRealTimeShadowManager::GetRealTimeShadow";
  if (!p_.Read8(game::kShadowManager)) return 0;
  bool player;
  if (Untouched(game::kSitePlayerFlag, 15)) {
    player = e == Player();
  } else {
    Regs regs = HostRegs();
    regs.ebp = e;
    RunResult r = p_.RunCallSite(game::kSitePlayerFlag, regs, {},
                                 {game::kPlayerFlagNotLocal, game::kPlayerFlagLocal});
    player = r.stoppedAt == game::kPlayerFlagLocal;
  }
  uint32_t record = 0;
  if (player) {
    uint32_t r = Slot(0);
    if (r) {
      uint32_t owner = Read32(r + game::kRecordOwner, who);
      if (!owner || owner == e) record = r;
    }
  } else {
    for (uint32_t i = 0; i < kShadowSlotCount && !record; ++i) {
      uint32_t r = Slot(i);
      if (r && !Read32(r + game::kRecordOwner, who)) record = r;
    }
  }
  if (!record) return 0;
  SetupForThisEntity(record, e);
  Write32(e + game::kEntityShadowRecord, record, who);
  Write8(record + game::kRecordKeepAlive, 1, who);
  Write8(record + game::kRecordIntensity, p_.Read8(game::kSiteNewRecordIntensity), who);
  return record;
}

// SetupForThisEntity (0x706520, not reversed; plugin-sdk's
// CRealTimeShadow.h declares it). Modelled: the record's
// owner becomes the entity and its m_nRwObjectType (+0x24) the type of the
// entity's RwObject (1 atomic, 2 clump); the bounding sphere is taken from
// the object's frame (read, not kept). Assumed: it touches neither the
// entity's shadow record pointer nor the keep-alive byte nor the intensity.
void World::SetupForThisEntity(uint32_t r, uint32_t e) {
  const std::string who = "CRealTimeShadow::SetupForThisEntity";
  RequireLive(e, who + " (0x706520)");
  setUpFor_[r] = things_.at(e).ref;
  setUps_.push_back({r, e});
  uint32_t object = Read32(e + game::kEntityRenderObject, who);
  uint8_t type = Read8(object + game::kRenderObjectType, who);
  uint32_t frame = Read32(object + game::kRenderObjectFrame, who);
  Read32(frame + game::kFrameMatrix, who);
  Write32(r + game::kRecordOwner, e, who);
  Write32(r + game::kRecordRwObjectType, type, who);
}

// ReturnRealTimeShadow (0x705B30; RealTimeShadowManager.cpp): while the manager is ready, the owner's
// shadow record pointer and the owner are cleared, whatever it points to.
void World::ReturnRealTimeShadow(uint32_t r) {
  const std::string who = "CRealTimeShadowManager::ReturnRealTimeShadow";
  if (!p_.Read8(game::kShadowManager)) return;
  uint32_t owner = Read32(r + game::kRecordOwner, who);
  Write32(owner + game::kEntityShadowRecord, 0, who);
  Write32(r + game::kRecordOwner, 0, who);
}

}  // namespace emu::shadow
