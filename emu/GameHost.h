// The substitute GTA SA 1.0 US image: its fixed addresses, object layouts
// and routines, stated here on their own (never taken from the module),
// and the image built from them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace emu {

// The signature bytes the substitute image carries.
enum class HostSignature {
  Expected,       // 0x53 at 0x706BA0 and at 0x706970
  FirstWrong,     // 0x706BA0 reads something else
  SecondWrong,    // 0x706970 reads something else
  FirstUnmapped,  // the page of 0x706BA0 is not mapped at all
  FirstGuarded,   // that page is a guard page (PAGE_GUARD)
};

// Which executable the substitute image stands for: the fingerprint it
// carries (game::Fingerprints). Every build keeps the signature bytes that
// `HostSignature` gives (1.0 EU matches them on the real file too).
enum class HostBuild {
  Us10, Eu10, Us101, Eu101, Steam30, SteamNewerA, SteamNewerB, SteamNewerC, Launcher,
  Unknown,  // no fingerprint (a rebuilt 1.0 US executable)
};

}  // namespace emu

namespace emu::game {

// Image ranges of the substitute host.
inline constexpr uint32_t kImageBase = 0x400000;
inline constexpr uint32_t kCodeBegin = 0x401000;   // read+execute
inline constexpr uint32_t kCodeEnd = 0x858000;
inline constexpr uint32_t kDataBegin = 0x858000;   // read+write
inline constexpr uint32_t kDataEnd = 0xC50000;
// Host code changes protection page by page (the patch primitives): it is
// mapped in blocks of this size so that each change stays cheap.
inline constexpr uint32_t kHostCodeBlock = 0x10000;

// Build fingerprints: a 32-bit value at an address of each known build.
inline constexpr uint32_t kRetailFingerprint = 0x000094BF;
inline constexpr uint32_t kSteamFingerprint = 0x3539F633;

struct Fingerprint {
  HostBuild build;
  uint32_t address, value;
};
// One per build but Unknown.
const std::vector<Fingerprint>& Fingerprints();

// Signature bytes.
inline constexpr uint32_t kSignature1 = 0x706BA0;
inline constexpr uint32_t kSignature2 = 0x706970;
inline constexpr uint8_t kSignatureByte = 0x53;

// Data.
inline constexpr uint32_t kShadowManager = 0xC40350;
inline constexpr uint32_t kShadowSlots = 0xC40354;
inline constexpr uint32_t kShadowSlotCount = 16;
inline constexpr uint32_t kLocalPlayerPed = 0xB7CD98;
inline constexpr uint32_t kShadowFloorValue = 0xB7C4E8;

// Entity.
inline constexpr uint32_t kEntityRenderObject = 0x18;
inline constexpr uint32_t kEntityKind = 0x36;
inline constexpr uint32_t kEntityShadowRecord = 0x134;
inline constexpr uint32_t kCharWeaponRenderObject = 0x4F4;
inline constexpr uint32_t kCharWeaponSlots = 0x5A0;
inline constexpr uint32_t kCharWeaponSlotSize = 28;
inline constexpr uint32_t kCharActiveWeaponSlot = 0x718;
inline constexpr uint32_t kEntitySize = 0x720;
// RenderObject.
inline constexpr uint32_t kRenderObjectType = 0x00;
inline constexpr uint32_t kRenderObjectFrame = 0x04;
inline constexpr uint32_t kRenderObjectSize = 0x20;
// ShadowRecord.
inline constexpr uint32_t kRecordOwner = 0x00;
inline constexpr uint32_t kRecordBytes = 0x04;  // +0x04 and +0x05
inline constexpr uint32_t kRecordState = 0x24;
inline constexpr uint32_t kRecordSize = 0x40;
// Part, Mesh, Frame, Hierarchy.
inline constexpr uint32_t kPartFrame = 0x04;
inline constexpr uint32_t kPartMesh = 0x18;
inline constexpr uint32_t kPartSize = 0x20;
inline constexpr uint32_t kMeshFlags = 0x08;
inline constexpr uint32_t kMeshSize = 0x10;
inline constexpr uint32_t kFrameMatrix = 0x10;  // 64 bytes
inline constexpr uint32_t kFrameSize = 0x60;
inline constexpr uint32_t kMatrixSize = 64;
inline constexpr uint32_t kBoneMatrixCount = 64;  // what a test's array holds
inline constexpr uint32_t kHierarchySize = 0x40;

// Routines.
inline constexpr uint32_t kRequestShadow = 0x706BA0;
inline constexpr uint32_t kEntityPrepare = 0x532B20;
inline constexpr uint32_t kRecordProcess = 0x706600;
inline constexpr uint32_t kEntityGuarded = 0x5E4280;
inline constexpr uint32_t kRecordBind = 0x706520;
inline constexpr uint32_t kManagerUpdate = 0x706AB0;
inline constexpr uint32_t kManagerShutdown = 0x706A60;
inline constexpr uint32_t kManagerInit = 0x7067C0;
inline constexpr uint32_t kSlotUpdateTail = 0x727140;
inline constexpr uint32_t kForAllParts = 0x749B70;
inline constexpr uint32_t kRenderPart = 0x705620;
inline constexpr uint32_t kFramePrepare = 0x7F0990;
inline constexpr uint32_t kGetHierarchy = 0x734A40;
inline constexpr uint32_t kBoneIndex = 0x7C51A0;
inline constexpr uint32_t kBoneMatrices = 0x7C5120;
inline constexpr uint32_t kWeaponPlaced = 0x5DF400;
inline constexpr uint32_t kFrameUpdated = 0x7F0910;
inline constexpr uint32_t kPlayerFlagNotLocal = 0x706996;
inline constexpr uint32_t kPlayerFlagLocal = 0x7069EA;

enum class CallForm { Member, Plain };

struct Routine {
  uint32_t address;
  const char* name;
  CallForm form;
  uint32_t argumentCount;  // stack arguments; a member routine removes them
};

// Every host routine the module may reach.
const std::vector<Routine>& Routines();
const Routine* FindRoutine(uint32_t address);

// Patched places.
inline constexpr uint32_t kSiteEntityShadowRequest = 0x5E6664;
inline constexpr uint32_t kSiteOwnerCapture = 0x706B29;
inline constexpr uint32_t kSiteRenderObject = 0x705C4A;
inline constexpr uint32_t kSiteGuardedEntityCall = 0x707CF1;
inline constexpr uint32_t kSiteGuardedShadowRequest = 0x5B1F3C;
inline constexpr uint32_t kSiteSlotUpdate = 0x53EA12;
inline constexpr uint32_t kSitePlayerFlag = 0x706987;

// Host code the module reads but never writes. The record routine 0x706600
// draws a character into its shadow through a call at 0x706662; the
// substitute host assumes it calls the clump shadow camera update 0x705BF0
// (the character case of CRealTimeShadow::Update in the public
// reverse-engineering; no source gives the call's own bytes).
inline constexpr uint32_t kSiteCharacterShadowCall = 0x706662;
inline constexpr uint32_t kClumpShadowCameraUpdate = 0x705BF0;
// The host's call of the manager update that the module's NOP run replaces:
// mov ecx, 0xC40350 (B9 50 03 C4 00), call 0x706AB0 (E8 9E 80 1C 00).
inline constexpr uint32_t kSiteSlotUpdateNops = 0x53EA08;
inline constexpr uint32_t kSlotUpdateFrameEnd = 0x53EA17;  // after the call at 0x53EA12

// The byte pattern that fills unpatched host code (known, address-derived).
uint8_t CodeFill(uint32_t address);

// E8 (call) or E9 (jump) rel32 at place, leading to target, as another
// plug-in or the game itself would have it there.
std::vector<uint8_t> Rel32(uint8_t opcode, uint32_t place, uint32_t target);

// --- the substitute image, as the process maps it ---------------------------

struct ImageOptions {
  HostSignature signature = HostSignature::Expected;
  HostBuild build = HostBuild::Us10;
  std::vector<HostBuild> moreBuilds;  // further fingerprints, written after
  uint32_t codeProtection = 0x20;     // PAGE_EXECUTE_READ
  // Pages that get another protection after mapping; 0 leaves them unmapped.
  std::vector<std::pair<uint32_t, uint32_t>> pages;
};

struct SubstituteImage {
  struct Region {
    uint32_t begin, end, protection;
    const char* name;
    uint32_t block;  // mapping block (see Guest::Map), 0: one
  };
  struct Protection {
    uint32_t address, size, protection;
  };
  uint32_t size = 0;                  // SizeOfImage, from kImageBase
  std::vector<Region> regions;        // mapped, in address order
  std::vector<uint32_t> holes;        // pages inside the image left unmapped
  // Bytes written where they fall on mapped pages.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> bytes;
  std::vector<Protection> protections;  // set after mapping, in order
};

SubstituteImage BuildSubstituteImage(const ImageOptions& options);

}  // namespace emu::game
