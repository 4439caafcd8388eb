#include "ShadowModels.h"

#include <algorithm>
#include <cstdio>

#include "GameHost.h"

namespace emu::shadow {
namespace {

constexpr uint32_t kCharacterKind = 3, kObjectKind = 4;
constexpr uint32_t kClumpSize = game::kRenderObjectSize, kAtomicSize = game::kPartSize,
                   kGeometrySize = game::kMeshSize;
constexpr uint32_t kImageSize = 0x10;  // +0x00: pixels a side
constexpr uint32_t kMatrixArraySize = game::kBoneMatrixCount * game::kMatrixSize;
constexpr uint32_t kBoneIndex = 5;
constexpr uint32_t kEntityMatrix = 0x14;  // CPlaceable::m_matrix
constexpr uint32_t kMatrixSize = 0x48;
constexpr uint32_t kBoneRoot = 1;
constexpr uint32_t kDefaultWeaponType = 24;

}  // namespace

void WriteGameSizeBytes(Process& process) {
  process.Write8(kShadowSizePlace, kGameShadowSize);
  process.Write8(kBlurSizePlace, kGameBlurSize);
  process.Write8(kPassCountPlace, kGamePassCount);
  process.Write8(kManagerBlurPlace, kGameBlurSize);
  process.Write8(kGradientPlace, kGameBlurSize);
}

const char* WorldName(WorldKind kind) { return kind == WorldKind::Samp ? "samp" : "alone"; }

std::optional<WorldKind> FindWorld(const std::string& name) {
  for (WorldKind k : {WorldKind::Samp, WorldKind::Alone})
    if (name == WorldName(k)) return k;
  return std::nullopt;
}

World::World(Process& process, WorldOptions options) : p_(process), options_(options) {
  bonePosition_ = NewObject(12, "the store routine's bone position");
  InstallModels();
}

// --- checked access ------------------------------------------------------------

namespace {
void Access(const Process& p, uint32_t a, uint32_t size, const std::string& who,
            const char* verb) {
  for (uint32_t at : {a, a + size - 1}) {
    auto o = p.ObjectAt(at);
    if (o && o->deleted)
      throw Fault(who + " " + verb + " deleted " + o->name + " at +" + Hex(a - o->base));
    if (!p.IsMapped(at)) throw Fault(who + " " + verb + " unmapped memory at " + Hex(a));
  }
}
}  // namespace

uint32_t World::Read32(uint32_t a, const std::string& who) const {
  Access(p_, a, 4, who, "reads");
  return p_.Read32(a);
}
uint8_t World::Read8(uint32_t a, const std::string& who) const {
  Access(p_, a, 1, who, "reads");
  return p_.Read8(a);
}
void World::Write32(uint32_t a, uint32_t v, const std::string& who) {
  Access(p_, a, 4, who, "writes");
  p_.Write32(a, v);
}
void World::Write8(uint32_t a, uint8_t v, const std::string& who) {
  Access(p_, a, 1, who, "writes");
  p_.Write8(a, v);
}

// --- objects ----------------------------------------------------------------------

uint32_t World::NewObject(uint32_t size, const std::string& name) {
  return p_.NewObject(size, name);
}

uint32_t World::NewClump(const std::string& name, uint32_t parts, std::vector<uint32_t>& owned) {
  uint32_t clump = NewObject(kClumpSize, "clump of " + name);
  uint32_t frame = NewObject(game::kFrameSize, "frame of " + name);
  p_.Write8(clump + game::kRenderObjectType, kRwClump);
  p_.Write32(clump + game::kRenderObjectFrame, frame);
  owned.insert(owned.end(), {clump, frame});
  for (uint32_t k = 0; k < parts; ++k) {
    std::string part = "atomic " + std::to_string(k) + " of " + name;
    uint32_t atomic = NewObject(kAtomicSize, part);
    uint32_t atomicFrame = NewObject(game::kFrameSize, "frame of " + part);
    uint32_t geometry = NewObject(kGeometrySize, "geometry of " + part);
    p_.Write32(atomic + game::kPartFrame, atomicFrame);
    p_.Write32(atomic + game::kPartMesh, geometry);
    p_.Write32(geometry + game::kMeshFlags, 0xFF);
    parts_[clump].push_back(atomic);
    owned.insert(owned.end(), {atomic, atomicFrame, geometry});
  }
  return clump;
}

uint32_t World::NewImage(uint32_t exponent, const std::string& name) {
  uint32_t side = 1u << (exponent & 31);
  uint32_t image = NewObject(kImageSize, name + " (" + std::to_string(side) + " pixels a side)");
  p_.Write32(image, side);
  imageSide_[image] = side;
  return image;
}

void World::DeleteImage(uint32_t image) {
  imageSide_.erase(image);
  p_.DeleteObject(image);
}

bool World::Untouched(uint32_t place, uint32_t size) const {
  for (uint32_t a = place; a < place + size; ++a)
    if (p_.Read8(a) != game::CodeFill(a)) return false;
  return true;
}

bool World::AllNops(uint32_t place, uint32_t size) const {
  for (uint32_t a = place; a < place + size; ++a)
    if (p_.Read8(a) != 0x90) return false;
  return true;
}

// --- pools ------------------------------------------------------------------------

// CPool::New: steps past the index it handed out last and scans upward for
// a free one, wrapping once.
uint32_t World::PoolNew(Pool& pool, const std::string& name) {
  if (pool.address.empty()) {
    pool.address.assign(pool.capacity, 0);
    pool.used.assign(pool.capacity, false);
  }
  bool wrapped = false;
  do {
    if (++pool.firstFree >= int(pool.capacity)) {
      if (wrapped) throw Fault(std::string("the ") + pool.name + " pool is full");
      wrapped = true;
      pool.firstFree = 0;
    }
  } while (pool.used[pool.firstFree]);
  pool.used[pool.firstFree] = true;
  uint32_t& a = pool.address[pool.firstFree];
  if (!a) a = p_.NewObject(game::kEntitySize, name);
  else p_.ReuseObject(a, name);
  return a;
}

// CPool::Delete: the slot is free and the next New starts past the lower of
// it and the index handed out last. Under SA-MP the memory stays as the
// destructors left it and the module's sweep may still read the owner's
// object pointer and link, and clear the link; alone, nothing reads a
// freed slot, so any access faults.
void World::PoolDelete(Pool& pool, uint32_t a) {
  auto at = std::find(pool.address.begin(), pool.address.end(), a);
  if (at == pool.address.end()) throw Fault(Hex(a) + " is in no pool");
  int index = int(at - pool.address.begin());
  pool.used[index] = false;
  if (index < pool.firstFree) pool.firstFree = index;
  std::vector<Process::FreedField> allowed;
  if (options_.kind == WorldKind::Samp)
    allowed = {{game::kEntityRenderObject, 4, false}, {game::kEntityShadowRecord, 4, true}};
  p_.DeleteObject(a, std::move(allowed));
}

World::Pool& World::PoolOf(uint32_t e) { return things_.at(e).cutscene ? objects_ : peds_; }

uint32_t World::Enter(const Character& character) {
  std::string label = (character.cutscene ? "cutscene object " : "character ") + character.name;
  uint32_t e = PoolNew(character.cutscene ? objects_ : peds_, label);
  // The constructors set every field the models and the module read.
  p_.Write(e, std::vector<uint8_t>(game::kEntitySize, 0));
  Thing t;
  t.name = character.name;
  t.serial = nextSerial_++;
  lives_[t.serial] = character.name;
  t.character = !character.cutscene;
  t.cutscene = character.cutscene;
  t.onScreen = character.onScreen;
  t.object = NewClump(character.name, character.parts, t.owned);
  p_.Write8(e + game::kEntityKind, uint8_t(character.cutscene ? kObjectKind : kCharacterKind));
  p_.Write32(e + game::kEntityRenderObject, t.object);
  uint32_t matrix = NewObject(kMatrixSize, "matrix of " + character.name);
  t.owned.push_back(matrix);
  p_.Write32(e + kEntityMatrix, matrix);
  if (t.character) {
    t.hierarchy = NewObject(game::kHierarchySize, "hierarchy of " + character.name);
    t.matrices = NewObject(kMatrixArraySize, "bone matrices of " + character.name);
    t.owned.insert(t.owned.end(), {t.hierarchy, t.matrices});
    hierarchyOf_[t.object] = t.hierarchy;
    matricesOf_[t.hierarchy] = t.matrices;
    p_.Write32(e + game::kCharWeaponSlots, kDefaultWeaponType);
    p_.Write32(e + kPedType, kPedTypeCivilian);
  }
  things_[e] = std::move(t);
  order_.push_back(e);
  if (character.weapon) DrawWeapon(e);
  return e;
}

void World::Leave(uint32_t e) {
  auto t = things_.find(e);
  if (t == things_.end() || !t->second.alive) throw Fault("Leave: " + Hex(e) + " is not in the world");
  for (uint32_t i = 0; i < kRecords; ++i)
    if (uint32_t r = Slot(i); r && p_.Read32(r + game::kRecordOwner) == e) ownerLeft_ = true;
  Destroy(e);
}

// The destructors, then the pool: ~CPed takes the weapon, ~CPhysical gives
// back the record its link names (unless SA-MP's NOPs stand there),
// ~CEntity deletes the RwObject and clears the pointer. A player's slot is
// cleared with it.
void World::Destroy(uint32_t e) {
  Thing& t = things_.at(e);
  for (uint32_t i = 0; i < kPlayerSlots; ++i)
    if (p_.Read32(kPlayers + i * kPlayerInfoSize) == e) p_.Write32(kPlayers + i * kPlayerInfoSize, 0);
  HolsterWeapon(e);
  if (!AllNops(kDestructorReturnPlace, kDestructorReturnSize)) {
    uint32_t link = Read32(e + game::kEntityShadowRecord, "CPhysical::~CPhysical of " + t.name);
    if (link) ReturnRealTimeShadow(link);
  }
  p_.Write32(e + game::kEntityRenderObject, 0);
  for (uint32_t o : t.owned) p_.DeleteObject(o);
  t.owned.clear();
  t.alive = false;
  order_.erase(std::remove(order_.begin(), order_.end(), e), order_.end());
  PoolDelete(t.cutscene ? objects_ : peds_, e);
}

// The player's character is a CPlayerPed: of type PED_TYPE_PLAYER1.
void World::SetPlayer(uint32_t e) {
  p_.Write32(game::kLocalPlayerPed, e);
  if (e) p_.Write32(e + kPedType, kPedTypePlayer1);
}
uint32_t World::Player() const { return p_.Read32(game::kLocalPlayerPed); }

void World::SetRemotePlayer(int number, uint32_t e) {
  if (options_.kind != WorldKind::Samp || number < 2 || uint32_t(number) >= kPlayerSlots)
    throw Fault("no remote player slot " + std::to_string(number) + " in the game " +
                WorldName(options_.kind));
  p_.Write32(kPlayers + number * kPlayerInfoSize, e);
  if (e) p_.Write32(e + kPedType, kPedTypePlayer1);
}

void World::FocusDuringProcess(int number) { focusDuringProcess_.push_back(number); }

// FindPlayerPed(-1): CWorld::Players[CWorld::PlayerInFocus].m_pPed.
uint32_t World::FindPlayerPed() const {
  uint8_t focus = p_.Read8(kPlayerInFocus);
  return focus < kPlayerSlots ? p_.Read32(kPlayers + focus * kPlayerInfoSize) : 0;
}

void World::SetOnScreen(uint32_t e, bool onScreen) { things_.at(e).onScreen = onScreen; }
void World::SetVehicle(uint32_t e, Vehicle vehicle) { things_.at(e).vehicle = vehicle; }

void World::GiveRecord(uint32_t r, uint32_t e) {
  SetupForThisEntity(r, e);
  Write32(e + game::kEntityShadowRecord, r, "the scene");
}

void World::LoseObject(uint32_t e) { p_.Write32(e + game::kEntityRenderObject, 0); }
void World::RestoreObject(uint32_t e) {
  p_.Write32(e + game::kEntityRenderObject, things_.at(e).object);
}

void World::DrawWeapon(uint32_t e) {
  Thing& t = things_.at(e);
  if (p_.Read32(e + game::kCharWeaponRenderObject)) return;
  std::vector<uint32_t> owned;
  uint32_t weapon = NewClump("weapon of " + t.name, 1, owned);
  weapons_[e] = owned;
  p_.Write32(e + game::kCharWeaponRenderObject, weapon);
}

void World::HolsterWeapon(uint32_t e) {
  auto w = weapons_.find(e);
  if (w == weapons_.end()) return;
  p_.Write32(e + game::kCharWeaponRenderObject, 0);
  for (uint32_t o : w->second) p_.DeleteObject(o);
  weapons_.erase(w);
}

bool World::Alive(uint32_t e) const {
  auto t = things_.find(e);
  if (t == things_.end() || !t->second.alive) return false;
  auto o = p_.ObjectAt(e);
  return o && !o->deleted;
}

void World::RequireLive(uint32_t e, const std::string& who) const {
  if (Alive(e)) return;
  auto o = p_.ObjectAt(e);
  throw Fault(who + " is given " + (o ? (o->deleted ? "deleted " : "") + o->name : Hex(e)));
}

void World::RequireLiveOwner(uint32_t r, const std::string& who) const {
  uint32_t owner = p_.Read32(r + game::kRecordOwner);
  if (owner && !Alive(owner)) {
    auto o = p_.ObjectAt(owner);
    throw Fault(who + " is given a record owned by " +
                (o ? (o->deleted ? "deleted " : "") + o->name : Hex(owner)));
  }
}

std::string World::NameOf(uint32_t e) const {
  auto t = things_.find(e);
  return t == things_.end() ? Hex(e) : t->second.name;
}

uint32_t World::Slot(uint32_t i) const { return p_.Read32(game::kShadowSlots + 4 * i); }

std::vector<uint32_t> World::Entities() const {
  std::vector<uint32_t> out;
  for (uint32_t e : order_)
    if (Alive(e)) out.push_back(e);
  return out;
}

// --- the models -----------------------------------------------------------------

void World::InstallModels() {
  Process& p = p_;
  p.SetHostEffect(game::kManagerInit, [this](HostCallContext&) { ManagerInit(); });
  p.SetHostEffect(game::kManagerShutdown, [this](HostCallContext&) { ManagerExit(); });
  p.SetHostEffect(game::kManagerUpdate, [this](HostCallContext&) { ManagerUpdate(); });
  p.SetHostEffect(game::kRequestShadow,
                  [this](HostCallContext& c) { RequestShadow(c.call.args.at(0)); });
  p.SetHostEffect(game::kRecordBind, [this](HostCallContext& c) {
    SetupForThisEntity(c.call.ecx, c.call.args.at(0));
  });
  p.SetHostEffect(game::kRecordProcess, [this](HostCallContext& c) { RecordRoutine(c.call.ecx); });
  p.SetHostEffect(game::kEntityGuarded, [this](HostCallContext& c) {
    BonePosition(c.call.ecx, c.call.args.at(0));
  });
  // CEntity::UpdateRpHAnim: the character's clump and its hierarchy.
  p.SetHostEffect(game::kEntityPrepare, [this](HostCallContext& c) {
    uint32_t clump = Read32(c.call.ecx + game::kEntityRenderObject, "CEntity::UpdateRpHAnim");
    if (clump) Read8(clump + game::kRenderObjectType, "CEntity::UpdateRpHAnim");
  });
  p.SetHostEffect(game::kForAllParts, [this](HostCallContext& c) {
    c.result = ForAllAtomics(c.call.args.at(0), c.call.args.at(1), c.call.args.at(2));
  });
  p.SetHostEffect(game::kRenderPart,
                  [this](HostCallContext& c) { c.result = RenderAtomic(c.call.args.at(0)); });
  // RwFrameGetLTM gives the frame's matrix; RwFrameUpdateObjects reads it.
  p.SetHostEffect(game::kFramePrepare, [this](HostCallContext& c) {
    Read32(c.call.args.at(0) + game::kFrameMatrix, "RwFrameGetLTM");
    c.result = c.call.args.at(0) + game::kFrameMatrix;
  });
  p.SetHostEffect(game::kFrameUpdated, [this](HostCallContext& c) {
    Read32(c.call.args.at(0) + game::kFrameMatrix, "RwFrameUpdateObjects");
    c.result = c.call.args.at(0);
  });
  p.SetHostEffect(game::kGetHierarchy, [this](HostCallContext& c) {
    uint32_t clump = c.call.args.at(0);
    Read8(clump + game::kRenderObjectType, "GetAnimHierarchyFromSkinClump");
    auto h = hierarchyOf_.find(clump);
    c.result = h == hierarchyOf_.end() ? 0 : h->second;
  });
  p.SetHostEffect(game::kBoneIndex, [this](HostCallContext& c) {
    Read32(c.call.args.at(0), "RpHAnimIDGetIndex");
    c.result = kBoneIndex;
  });
  p.SetHostEffect(game::kBoneMatrices, [this](HostCallContext& c) {
    Read32(c.call.args.at(0), "RpHAnimHierarchyGetMatrixArray");
    auto m = matricesOf_.find(c.call.args.at(0));
    c.result = m == matricesOf_.end() ? 0 : m->second;
  });
  p.SetHostEffect(game::kWeaponPlaced, [this](HostCallContext& c) {
    Read32(c.call.ecx + game::kCharWeaponRenderObject, "CPed::SetGunFlashAlpha");
  });
}

// CRealTimeShadowManager::Init (0x7067C0): sixteen records, each created
// with CRealTimeShadow::Create(true, 4, true), whose cameras take their
// size exponents from the pushes at 0x7064C2 and 0x7064F9; the pass count
// is the push at 0x706812; the manager's blur and gradient cameras take
// theirs from 0x706825 and 0x706832. The bytes are read when Init runs.
void World::ManagerInit() {
  if (p_.Read8(game::kShadowManager)) return;
  ++counter_;
  uint8_t shadow = p_.Read8(kShadowSizePlace), blur = p_.Read8(kBlurSizePlace);
  passCount_ = p_.Read8(kPassCountPlace);
  std::string init = " (Init " + std::to_string(counter_) + ")";
  for (uint32_t i = 0; i < kRecords; ++i) {
    std::string name = "record " + std::to_string(i) + init;
    uint32_t r = NewObject(game::kRecordSize, name);
    // Assumed: the constructor (0x706410) leaves the object type as
    // Destroy does, -1.
    p_.Write32(r + game::kRecordState, 0xFFFFFFFF);
    images_[r] = {NewImage(shadow, "shadow image of " + name), NewImage(blur, "blur image of " + name)};
    p_.Write32(game::kShadowSlots + 4 * i, r);
  }
  managerBlur_ = NewImage(p_.Read8(kManagerBlurPlace), "the manager's blur image" + init);
  managerGradient_ = NewImage(p_.Read8(kGradientPlace), "the manager's gradient image" + init);
  initShadowSide_ = 1u << (shadow & 31);
  initBlurSide_ = 1u << (blur & 31);
  initManagerBlurSide_ = imageSide_.at(managerBlur_);
  initGradientSide_ = imageSide_.at(managerGradient_);
  p_.Write8(game::kShadowManager, 1);
}

// Exit (0x706A60): each record with an owner is deleted (its destructor
// clears the owner), then the owner, through its destructors; records
// without an owner, and every slot pointer, stay as they are. The owner's
// link still names the record just deleted, so alone ~CPhysical gives it
// back while the manager is still initialised and reads freed memory: the
// game never meets this, as CGame::ShutDownForRestart deletes the world's
// entities before Exit. Under SA-MP the destructor gives nothing back.
void World::ManagerExit() {
  if (!p_.Read8(game::kShadowManager)) return;
  const std::string who = "CRealTimeShadowManager::Exit";
  for (uint32_t i = 0; i < kRecords; ++i) {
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
  ManagerExit();
}

// Update (0x706AB0). ReInit (0x706870, not reversed) is assumed to
// recreate the render targets at the sizes the cameras already have
// (after a device reset) and to leave records, owners, links and
// intensities alone: the model only clears the flag. Assumed: a null slot
// (before Init) is skipped; the game would read through it.
void World::ManagerUpdate() {
  const std::string who = "CRealTimeShadowManager::Update";
  bool ready = p_.Read8(game::kShadowManager) != 0;
  if (ready) CheckAfterSlotUpdate();
  if (ready && p_.Read8(game::kShadowManager + kManagerNeedsReinit))
    p_.Write8(game::kShadowManager + kManagerNeedsReinit, 0);
  for (uint32_t i = 0; i < kRecords; ++i) {
    uint32_t r = Slot(i);
    if (!r) continue;
    uint32_t owner = Read32(r + game::kRecordOwner, who);
    if (!owner) continue;
    uint32_t intensity = Read8(r + kRecordIntensity, who);
    if (Read8(r + kRecordKeepAlive, who))
      intensity = std::min(kIntensityMax, intensity + kIntensityStep);
    else
      intensity = std::max(intensity, kIntensityStep) - kIntensityStep;
    Write8(r + kRecordIntensity, uint8_t(intensity), who);
    if (intensity) {
      UpdateRecord(r);
      StoreRealTimeShadow(Read32(r + game::kRecordOwner, who));
    } else if (ready) {
      Write32(owner + game::kEntityShadowRecord, 0, who);
      Write32(r + game::kRecordOwner, 0, who);
    }
  }
  for (uint32_t i = 0; i < kRecords; ++i)
    if (uint32_t r = Slot(i)) Write8(r + kRecordKeepAlive, 0, who);
}

// The call of CRealTimeShadow::Update at 0x706B29, inside Update.
void World::UpdateRecord(uint32_t r) {
  RequireLiveOwner(r, "the record update at 0x706B29");
  if (Untouched(kUpdateRecordSite, 5)) {
    RecordRoutine(r);
    return;
  }
  Regs regs = HostRegs();
  regs.ecx = r;
  p_.RunCallSite(kUpdateRecordSite, regs, {}, {kUpdateRecordSite + 5});
}

// DoShadowThisFrame (0x706BA0): past the quality test (its conditional
// jump at 0x706BCC; quality 3 passes everyone, 2 a ped of type
// PED_TYPE_PLAYER1: the local player, and SA-MP's remote players), an
// entity whose link names a record keeps it alive this frame; one without
// gets a record.
void World::RequestShadow(uint32_t e) {
  const std::string who = "CRealTimeShadowManager::DoShadowThisFrame";
  RequireLive(e, who + " (0x706BA0)");
  bool pass = !Untouched(kRequestQualityJump, 1) && p_.Read8(kRequestQualityJump) == 0xEB;
  if (!pass) {
    bool ped = (Read8(e + game::kEntityKind, who) & 7) == kCharacterKind;
    pass = options_.fxQuality == 3 ||
           (options_.fxQuality == 2 && ped && Read32(e + kPedType, who) == kPedTypePlayer1);
  }
  if (!pass) return;
  if (std::find(asked_.begin(), asked_.end(), e) == asked_.end()) asked_.push_back(e);
  uint32_t link = Read32(e + game::kEntityShadowRecord, who);
  if (link)
    Write8(link + kRecordKeepAlive, 1, who);
  else
    GetRealTimeShadow(e);
}

// GetRealTimeShadow (0x706970, not reversed). Modelled: nothing before
// Init; the block at 0x706987 decides whether the entity is the local
// player (0x7069EA) or not (0x706996); untouched, the game's own test is
// taken to compare with the local player too. The player takes slot 0's
// record when it is free or already the player's; any other entity the
// first record without an owner. The record is set up for the entity, the
// entity's link names it and its keep-alive byte is set (so that it fades
// in from the intensity it has); no free record, no shadow.
uint32_t World::GetRealTimeShadow(uint32_t e) {
  const std::string who = "CRealTimeShadowManager::GetRealTimeShadow";
  if (!p_.Read8(game::kShadowManager)) return 0;
  bool player;
  if (Untouched(kGetShadowPlayerBlock, 15)) {
    player = e == Player();
  } else {
    Regs regs = HostRegs();
    regs.ebp = e;
    RunResult r = p_.RunCallSite(kGetShadowPlayerBlock, regs, {},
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
    for (uint32_t i = 0; i < kRecords && !record; ++i) {
      uint32_t r = Slot(i);
      if (r && !Read32(r + game::kRecordOwner, who)) record = r;
    }
  }
  if (!record) return 0;
  SetupForThisEntity(record, e);
  Write32(e + game::kEntityShadowRecord, record, who);
  Write8(record + kRecordKeepAlive, 1, who);
  return record;
}

// SetupForThisEntity (0x706520, not reversed). Modelled: the record's
// owner becomes the entity and its m_nRwObjectType (+0x24) the type of the
// entity's RwObject (1 atomic, 2 clump); the bounding sphere is taken from
// the object's frame (read, not kept). Assumed: it touches neither the
// entity's link nor the keep-alive byte nor the intensity.
void World::SetupForThisEntity(uint32_t r, uint32_t e) {
  const std::string who = "CRealTimeShadow::SetupForThisEntity";
  RequireLive(e, who + " (0x706520)");
  setUpFor_[r] = things_.at(e).serial;
  uint32_t object = Read32(e + game::kEntityRenderObject, who);
  uint8_t type = Read8(object + game::kRenderObjectType, who);
  uint32_t frame = Read32(object + game::kRenderObjectFrame, who);
  Read32(frame + game::kFrameMatrix, who);
  Write32(r + game::kRecordOwner, e, who);
  Write32(r + game::kRecordState, type, who);
}

// ReturnRealTimeShadow (0x705B30): while the manager is ready, the owner's
// link and the owner are cleared, whatever the link names.
void World::ReturnRealTimeShadow(uint32_t r) {
  const std::string who = "CRealTimeShadowManager::ReturnRealTimeShadow";
  if (!p_.Read8(game::kShadowManager)) return;
  uint32_t owner = Read32(r + game::kRecordOwner, who);
  Write32(owner + game::kEntityShadowRecord, 0, who);
  Write32(r + game::kRecordOwner, 0, who);
}

// CRealTimeShadow::Update (0x706600): the owner's object places the
// camera; a clump goes through the camera update 0x705BF0 and its call of
// RpClumpForAllAtomics at 0x705C4A, an atomic through 0x705C80 (which
// does not reach it); other types draw nothing. Then the blur through the
// record's images and the manager's.
void World::RecordRoutine(uint32_t r) {
  const std::string who = "CRealTimeShadow::Update";
  RequireLiveOwner(r, who + " (0x706600)");
  uint32_t type = Read32(r + game::kRecordState, who);
  if (type == kRwAtomic || type == kRwClump) {
    uint32_t owner = Read32(r + game::kRecordOwner, who);
    uint32_t object = Read32(owner + game::kEntityRenderObject, who);
    uint32_t frame = Read32(object + game::kRenderObjectFrame, who);
    Read32(frame + game::kFrameMatrix, who);
    if (type == kRwClump) {
      uint32_t data = images_.count(r) ? images_.at(r).shadow : 0;
      if (Untouched(kClumpCameraSite, 5))
        ForAllAtomics(object, game::kRenderPart, data);
      else
        p_.RunCallSite(kClumpCameraSite, HostRegs(), {object, game::kRenderPart, data},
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
  if (callback != game::kRenderPart && !inModule)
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
  if ((Read8(e + game::kEntityKind, who) & 7) == kCharacterKind) {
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

// --- the callers -------------------------------------------------------------------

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
  if (!p_.Read16(game::kShadowFloorValue)) return;  // m_nShadowStrength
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

// The frame's `mov ecx, manager; call 0x706AB0` at 0x53EA08 and the call
// of CMirrors::BeforeMainRender at 0x53EA12, as the installer (and SA-MP)
// left them.
void World::FrameSite() {
  Regs regs = HostRegs();
  bool head = Untouched(kFrameSite, kFrameTailSite - kFrameSite);
  bool tail = Untouched(kFrameTailSite, 5);
  if (head) ManagerUpdate();
  else p_.RunCallSite(kFrameSite, regs, {}, {tail ? kFrameTailSite : kFrameSiteEnd});
  if (!tail && head) p_.RunCallSite(kFrameTailSite, regs, {}, {kFrameSiteEnd});
}

// CGame::Process as far as shadows go: SA-MP puts CWorld::PlayerInFocus on
// a remote player around that player's processing, then back on the local
// one. Nothing modelled there asks FindPlayerPed(); the byte is what the
// render then finds.
void World::ProcessStep() {
  for (int number : focusDuringProcess_) {
    p_.Write8(kPlayerInFocus, uint8_t(number));
    FindPlayerPed();
    p_.Write8(kPlayerInFocus, 0);
  }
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

std::vector<std::string> World::RunFrame() {
  p_.ClearHostCalls();
  p_.ClearWrites();
  asked_.clear();
  frameProblems_.clear();
  slotUse_ = {};
  std::vector<std::string> problems;
  try {
    ProcessStep();
    std::vector<uint32_t> list = RenderList();
    for (uint32_t e : list) {
      const Thing& t = things_.at(e);
      if (t.cutscene) CutscenePreRender(e);
      else if (t.vehicle == Vehicle::None) PedPreRender(e);  // CPed::PreRender
    }
    for (uint32_t e : list)
      if (things_.at(e).vehicle != Vehicle::None) PedPreRender(e);  // by its vehicle
    FrameSite();
  } catch (const Fault& f) {
    problems.push_back(std::string("fault: ") + f.what());
  }
  for (const std::string& p : frameProblems_) problems.push_back("after the slot update: " + p);
  focusDuringProcess_.clear();
  ownerLeft_ = false;
  return problems;
}

// --- the checks -----------------------------------------------------------------------

std::vector<std::string> World::Check() const {
  std::vector<std::string> problems;
  bool ready = p_.Read8(game::kShadowManager) != 0;
  std::map<uint32_t, std::vector<uint32_t>> owned;  // entity -> slots
  auto slotOf = [&](uint32_t r) -> std::string {
    for (uint32_t i = 0; i < kRecords; ++i)
      if (Slot(i) == r) return "slot " + std::to_string(i) + "'s record";
    return "record " + Hex(r);
  };
  for (uint32_t i = 0; i < kRecords; ++i) {
    uint32_t r = Slot(i);
    if (!r) continue;
    auto o = p_.ObjectAt(r);
    if (!o || o->deleted) {
      if (ready) problems.push_back("slot " + std::to_string(i) + " names " + (o ? "deleted " + o->name : Hex(r)));
      continue;
    }
    uint32_t owner = p_.Read32(r + game::kRecordOwner);
    if (!owner) continue;
    if (!Alive(owner)) {
      auto oo = p_.ObjectAt(owner);
      problems.push_back("slot " + std::to_string(i) + "'s record names " +
                         (oo ? (oo->deleted ? "deleted " : "") + oo->name : Hex(owner)) + " as owner");
      continue;
    }
    owned[owner].push_back(i);
    // The game's own assertion: an owner's link names its record.
    uint32_t link = p_.Read32(owner + game::kEntityShadowRecord);
    if (link != r)
      problems.push_back("slot " + std::to_string(i) + "'s record is owned by " + NameOf(owner) +
                         ", whose link " + (link ? "names " + slotOf(link) : std::string("is null")));
    // A record set up for an earlier life at the same address is not its own.
    auto setUp = setUpFor_.find(r);
    uint32_t serial = things_.at(owner).serial;
    if (setUp == setUpFor_.end() || setUp->second != serial)
      problems.push_back("slot " + std::to_string(i) + "'s record is owned by " + NameOf(owner) +
                         " but was set up for " +
                         (setUp == setUpFor_.end() ? std::string("no one")
                                                   : lives_.at(setUp->second) + ", deleted, at the same address"));
  }
  for (uint32_t e : Entities()) {
    uint32_t link = p_.Read32(e + game::kEntityShadowRecord);
    if (link) {
      auto o = p_.ObjectAt(link);
      if (!o || o->deleted)
        problems.push_back(NameOf(e) + "'s link names " + (o ? "deleted " + o->name : Hex(link)));
      else if (uint32_t back = p_.Read32(link + game::kRecordOwner); back != e)
        problems.push_back(NameOf(e) + "'s link names " + slotOf(link) + ", whose owner is " +
                           (back ? NameOf(back) : std::string("null")));
    }
    auto mine = owned.find(e);
    if (mine != owned.end() && mine->second.size() > 1) {
      std::string slots;
      for (uint32_t i : mine->second) slots += (slots.empty() ? "" : ", ") + std::to_string(i);
      problems.push_back(NameOf(e) + " owns the records of slots " + slots);
    }
  }
  if (ready) {
    auto side = [&](uint32_t image, uint32_t want, const std::string& what) {
      auto s = imageSide_.find(image);
      auto o = p_.ObjectAt(image);
      if (s == imageSide_.end() || !o || o->deleted)
        problems.push_back(what + " is gone");
      else if (s->second != want || p_.Read32(image) != want)
        problems.push_back(what + " is " + std::to_string(s->second) + " pixels a side, Init gave " +
                           std::to_string(want));
    };
    for (uint32_t i = 0; i < kRecords; ++i) {
      auto im = images_.find(Slot(i));
      if (im == images_.end()) continue;
      std::string name = p_.ObjectAt(im->first)->name;
      side(im->second.shadow, initShadowSide_, "the shadow image of " + name);
      side(im->second.blur, initBlurSide_, "the blur image of " + name);
    }
    side(managerBlur_, initManagerBlurSide_, "the manager's blur image");
    side(managerGradient_, initGradientSide_, "the manager's gradient image");
  }
  return problems;
}

std::string World::SlotLine() const {
  std::string line;
  for (uint32_t i = 0; i < kRecords; ++i) {
    uint32_t r = Slot(i);
    std::string cell = std::to_string(i) + ":";
    auto o = r ? p_.ObjectAt(r) : std::nullopt;
    if (!r || !o || o->deleted) {
      cell += r ? "?" : "-";
    } else if (uint32_t owner = p_.Read32(r + game::kRecordOwner); !owner) {
      cell += ".";
    } else {
      cell += NameOf(owner) + (Alive(owner) ? "" : "(deleted)") + "/" +
              std::to_string(p_.Read8(r + kRecordIntensity));
    }
    line += (line.empty() ? "" : " ") + cell;
  }
  return line;
}

uint64_t World::LiveImageBytes() const {
  uint64_t bytes = 0;
  for (const auto& [image, side] : imageSide_) bytes += 4ull * side * side;
  return bytes;
}

uint64_t World::LeakedImageBytes() const {
  std::vector<uint32_t> reached = {managerBlur_, managerGradient_};
  for (uint32_t i = 0; i < kRecords; ++i)
    if (auto im = images_.find(Slot(i)); im != images_.end())
      reached.insert(reached.end(), {im->second.shadow, im->second.blur});
  uint64_t bytes = 0;
  for (const auto& [image, side] : imageSide_)
    if (std::find(reached.begin(), reached.end(), image) == reached.end()) bytes += 4ull * side * side;
  return bytes;
}

// What the module's slot update must leave for the game's Update: the
// frame's checks, and no link of a live entity written by the module
// naming a record that entity does not own. Also what the records serve.
void World::CheckAfterSlotUpdate() {
  for (const std::string& problem : Check()) frameProblems_.push_back(problem);
  for (const GuestWrite& w : p_.GuestWrites()) {
    for (uint32_t e : Entities()) {
      uint32_t link = e + game::kEntityShadowRecord;
      if (w.address >= link + 4 || w.address + w.size <= link) continue;
      uint32_t r = p_.Read32(link);
      if (!r) continue;
      auto setUp = setUpFor_.find(r);
      if (p_.Read32(r + game::kRecordOwner) != e || setUp == setUpFor_.end() ||
          setUp->second != things_.at(e).serial)
        frameProblems_.push_back("the module linked " + NameOf(e) + " to a record it does not own");
    }
  }
  std::vector<uint32_t> owners;
  for (uint32_t i = 0; i < kRecords; ++i) {
    uint32_t r = Slot(i);
    auto o = r ? p_.ObjectAt(r) : std::nullopt;
    if (!o || o->deleted) continue;
    uint32_t owner = p_.Read32(r + game::kRecordOwner);
    if (!owner) continue;
    if (std::find(owners.begin(), owners.end(), owner) == owners.end()) owners.push_back(owner);
    if (std::find(asked_.begin(), asked_.end(), owner) == asked_.end()) slotUse_.fading = true;
  }
  slotUse_.owners = int(owners.size());
  slotUse_.asking = int(asked_.size());
  slotUse_.fading |= ownerLeft_;
}

}  // namespace emu::shadow
