// Behavioural models of the game's real-time shadow code, written from the
// public reverse-engineering of GTA SA 1.0 US (gta-reversed-modern,
// plugin-sdk), and a world of characters and objects they work on, run
// frame by frame around the real module.
//
// The models stand in for the game's routines at their addresses: the
// module reaches them through the substitute host's routine table, and
// they reach the rewritten places by nested runs of those places, so every
// hook runs inside the game's flow as the game would call it. A place the
// installer did not change (a refused write) still holds the image's fill
// pattern: the model then does what the game's own instruction there does.
// Every object the game allocates lives on the process's object pages:
// deleting one poisons it, and a model reads and writes only through
// checked accesses, so a use after free by the module or by the game's
// flow around it is a fault that names the object.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "GameHost.h"
#include "Process.h"

namespace emu::shadow {

// Places the models pass, beside the rewritten call sites of GameHost.h.
inline constexpr uint32_t kShadowSizePlace = 0x7064C2;   // CRealTimeShadow::Create: m_camera.Create(7)
inline constexpr uint32_t kBlurSizePlace = 0x7064F9;     // m_blurCamera.Create(6)
inline constexpr uint32_t kPassCountPlace = 0x706812;    // CRealTimeShadowManager::Init: Create(true, 4, true)
inline constexpr uint32_t kManagerBlurPlace = 0x706825;  // m_BlurCamera.Create(6)
inline constexpr uint32_t kGradientPlace = 0x706832;     // m_GradientCamera.Create(6)
inline constexpr uint8_t kGameShadowSize = 7, kGameBlurSize = 6, kGamePassCount = 4;

inline constexpr uint32_t kFrameSite = game::kSiteSlotUpdateNops;  // mov ecx, manager; call 0x706AB0
inline constexpr uint32_t kFrameTailSite = game::kSiteSlotUpdate;  // call 0x727140
inline constexpr uint32_t kFrameSiteEnd = game::kSlotUpdateFrameEnd;
inline constexpr uint32_t kPedPreRenderSite = game::kSiteEntityShadowRequest;  // call CEntity::UpdateRpHAnim
inline constexpr uint32_t kPedQualityJump = 0x5E6766;
inline constexpr uint32_t kPedRequestBlock = 0x5E68A2;   // mov ecx, manager; push esi; call 0x706BA0
inline constexpr uint32_t kPedRequestBlockSize = 11;
inline constexpr uint32_t kRequestQualityJump = 0x706BCC;
inline constexpr uint32_t kGetShadowPlayerBlock = game::kSitePlayerFlag;
inline constexpr uint32_t kUpdateRecordSite = game::kSiteOwnerCapture;  // call CRealTimeShadow::Update
inline constexpr uint32_t kClumpCameraSite = game::kSiteRenderObject;  // call RpClumpForAllAtomics
inline constexpr uint32_t kStoreBoneSite = game::kSiteGuardedEntityCall;  // call CPed::GetBonePosition

// Record fields besides the owner and the state of GameHost.h.
inline constexpr uint32_t kRecordKeepAlive = 0x04;  // m_bKeepAlive
inline constexpr uint32_t kRecordIntensity = 0x05;  // m_nIntensity
inline constexpr uint32_t kManagerNeedsReinit = 0x01;
inline constexpr uint32_t kIntensityStep = 3, kIntensityMax = 100;
inline constexpr uint32_t kRwAtomic = 1, kRwClump = 2;

// Video memory of the real-time shadows, as the game's Init creates them:
// sixteen records each hold a shadow image and a blur image, and the
// manager two more of the blur size, four bytes a pixel.
inline constexpr uint32_t kRecords = game::kShadowSlotCount;
inline constexpr uint64_t VideoMemoryBytes(uint32_t shadowSide, uint32_t blurSide) {
  return 4ull * (kRecords * (uint64_t(shadowSide) * shadowSide + uint64_t(blurSide) * blurSide) +
                 2ull * blurSide * blurSide);
}

// Writes the game's own values at the five size places (the executable's
// bytes before any plug-in), so that a size the module does not write
// shows as the game's.
void WriteGameSizeBytes(Process& process);

// What enters the world.
struct Character {
  std::string name;
  uint32_t parts = 2;      // atomics of its clump
  bool weapon = false;     // holding a weapon (a clump with one part)
  bool cutscene = false;   // a cutscene object (entity kind 4), not a character
};

struct WorldOptions {
  // g_fx.GetFxQuality(): 3 draws every real-time shadow, 2 the player's.
  uint8_t fxQuality = 2;
};

class World {
 public:
  World(Process& process, WorldOptions options = {});
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // --- the game's routines, called as the game calls them -----------------
  void ManagerInit();                    // CRealTimeShadowManager::Init, 0x7067C0
  void ManagerExit();                    // Exit, 0x706A60
  void ManagerUpdate();                  // Update, 0x706AB0
  void RequestShadow(uint32_t entity);   // DoShadowThisFrame, 0x706BA0

  // --- the world --------------------------------------------------------------
  uint32_t Enter(const Character& character);  // created and added
  // Leaves the world: deleted as its destructor does (the player's pointer
  // cleared first when it is the player).
  void Leave(uint32_t entity);
  void SetPlayer(uint32_t entity);  // CWorld::Players[0].m_pPed
  uint32_t Player() const;
  // In a vehicle or hidden: the RwObject pointer is null until given back.
  void LoseObject(uint32_t entity);
  void RestoreObject(uint32_t entity);
  // The weapon object is created when drawn and deleted when holstered.
  void DrawWeapon(uint32_t entity);
  void HolsterWeapon(uint32_t entity);
  bool Alive(uint32_t entity) const;
  std::string NameOf(uint32_t entity) const;
  uint32_t Slot(uint32_t index) const;  // the record pointer in a slot
  std::vector<uint32_t> Entities() const;  // live ones, in creation order

  // --- a frame ------------------------------------------------------------------
  // The game's frame from the pre-render on: each character's and cutscene
  // object's pre-render, then the frame's manager update at 0x53EA08.
  // A fault (an access to a deleted object, an unmapped read) ends it and
  // is returned as a problem.
  std::vector<std::string> RunFrame();
  // The checks of every frame: records name live owners whose links name
  // them, links name records that name their entity back, no entity owns
  // two records (unless `twoRecordsAllowed`), every image has the size Init
  // gave it.
  std::vector<std::string> Check(bool twoRecordsAllowed = false) const;
  // One line: each slot's owner and intensity.
  std::string SlotLine() const;
  // Bytes of the images now alive (the video memory they stand for).
  uint64_t LiveImageBytes() const;

  // Checked accesses: a deleted object or an unmapped address is a Fault
  // naming who made the access.
  uint32_t Read32(uint32_t address, const std::string& who) const;
  uint8_t Read8(uint32_t address, const std::string& who) const;
  void Write32(uint32_t address, uint32_t value, const std::string& who);
  void Write8(uint32_t address, uint8_t value, const std::string& who);

 private:
  struct Thing {
    std::string name;
    bool character = false, cutscene = false, alive = true;
    uint32_t object = 0;        // its clump (kept while lost)
    uint32_t hierarchy = 0, matrices = 0;
    std::vector<uint32_t> owned;  // objects deleted with it
  };
  struct Images {
    uint32_t shadow = 0, blur = 0;
  };

  void InstallModels();
  uint32_t NewObject(uint32_t size, const std::string& name);
  uint32_t NewClump(const std::string& name, uint32_t parts, std::vector<uint32_t>& owned);
  uint32_t NewImage(uint32_t sizeExponent, const std::string& name);
  void DeleteImage(uint32_t image);
  bool Untouched(uint32_t place, uint32_t size) const;  // still the image's fill

  void PedPreRender(uint32_t ped);
  void CutscenePreRender(uint32_t object);
  void FrameSite();
  uint32_t GetRealTimeShadow(uint32_t entity);
  void SetupForThisEntity(uint32_t record, uint32_t entity);
  void ReturnRealTimeShadow(uint32_t record);
  void UpdateRecord(uint32_t record);
  void RecordRoutine(uint32_t record);
  void StoreRealTimeShadow(uint32_t entity);
  void BonePosition(uint32_t ped, uint32_t out);
  uint32_t ForAllAtomics(uint32_t object, uint32_t callback, uint32_t data);
  uint32_t RenderAtomic(uint32_t part);
  void Destroy(uint32_t entity);

  Process& p_;
  WorldOptions options_;
  std::map<uint32_t, Thing> things_;        // by entity address
  std::vector<uint32_t> order_;             // creation order
  std::map<uint32_t, std::vector<uint32_t>> parts_;  // clump -> atomics
  std::map<uint32_t, uint32_t> hierarchyOf_;  // clump -> hierarchy
  std::map<uint32_t, uint32_t> matricesOf_;   // hierarchy -> matrix array
  std::map<uint32_t, std::vector<uint32_t>> weapons_;  // entity -> weapon objects
  std::map<uint32_t, Images> images_;          // record -> its images
  std::map<uint32_t, uint32_t> imageSide_;     // image -> pixels a side
  uint32_t managerBlur_ = 0, managerGradient_ = 0;
  // Sides the size bytes gave when Init ran; the pass count it read.
  uint32_t initShadowSide_ = 0, initBlurSide_ = 0, initManagerBlurSide_ = 0,
           initGradientSide_ = 0;
  uint8_t passCount_ = 0;
  uint32_t bonePosition_ = 0;  // the store routine's output vector
  int counter_ = 0;
};

}  // namespace emu::shadow
