#include "GameHost.h"

#include <algorithm>
#include <bit>

#include "Guest.h"

namespace emu::game {

const std::vector<Routine>& Routines() {
  static const std::vector<Routine> routines = {
      {kDoShadowThisFrame, "DoShadowThisFrame", CallForm::Member, 1},
      {kUpdateRpHAnim, "UpdateRpHAnim", CallForm::Member, 0},
      {kRealTimeShadowUpdate, "RealTimeShadowUpdate", CallForm::Member, 0},
      {kGetBonePosition, "GetBonePosition", CallForm::Member, 3},
      {kSetupForThisEntity, "SetupForThisEntity", CallForm::Member, 1},
      {kShadowManagerUpdate, "ShadowManagerUpdate", CallForm::Member, 0},
      {kShadowManagerExit, "ShadowManagerExit", CallForm::Member, 0},
      {kShadowManagerInit, "ShadowManagerInit", CallForm::Member, 0},
      {kMirrorsBeforeMainRender, "MirrorsBeforeMainRender", CallForm::Plain, 0},
      {kRpClumpForAllAtomics, "RpClumpForAllAtomics", CallForm::Plain, 3, true},
      {kAtomicQuickRender, "AtomicQuickRender", CallForm::Plain, 2},
      {kRwFrameGetLTM, "RwFrameGetLTM", CallForm::Plain, 1},
      {kGetAnimHierarchyFromSkinClump, "GetAnimHierarchyFromSkinClump", CallForm::Plain, 1},
      {kRpHAnimIDGetIndex, "RpHAnimIDGetIndex", CallForm::Plain, 2},
      {kRpHAnimHierarchyGetMatrixArray, "RpHAnimHierarchyGetMatrixArray", CallForm::Plain, 1},
      {kSetGunFlashAlpha, "SetGunFlashAlpha", CallForm::Member, 1},
      {kRwFrameUpdateObjects, "RwFrameUpdateObjects", CallForm::Plain, 1},
  };
  return routines;
}

const Routine* FindRoutine(uint32_t address) {
  for (const Routine& r : Routines())
    if (r.address == address) return &r;
  return nullptr;
}

const std::vector<Fingerprint>& Fingerprints() {
  using B = HostBuild;
  static const std::vector<Fingerprint> table = {
      {B::Us10, 0x82457C, kFingerprintRetailValue},     {B::Eu10, 0x8245BC, kFingerprintRetailValue},
      {B::Us101, 0x8252FC, kFingerprintRetailValue},    {B::Eu101, 0x82533C, kFingerprintRetailValue},
      {B::Steam30, 0x85EC4A, kFingerprintRetailValue},  {B::SteamNewerA, 0x858D21, kFingerprintSteamValue},
      {B::SteamNewerB, 0x858D51, kFingerprintSteamValue}, {B::SteamNewerC, 0x858C61, kFingerprintSteamValue},
      {B::Launcher, 0x858501, kFingerprintSteamValue},
  };
  return table;
}

namespace {

std::vector<uint8_t> Le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// A header as the executable's own: MZ, PE, and the image size.
std::vector<uint8_t> Header(uint32_t imageSize) {
  constexpr uint32_t kNt = 0x80;
  std::vector<uint8_t> h(0x200, 0);
  auto put16 = [&](uint32_t at, uint16_t v) { h[at] = uint8_t(v); h[at + 1] = uint8_t(v >> 8); };
  auto put32 = [&](uint32_t at, uint32_t v) { put16(at, uint16_t(v)); put16(at + 2, uint16_t(v >> 16)); };
  put16(0, 0x5A4D);
  put32(0x3C, kNt);
  put32(kNt, 0x00004550);
  put16(kNt + 4, 0x14C);                 // i386
  put16(kNt + 0x18, 0x10B);              // PE32
  put32(kNt + 0x18 + 0x1C, kImageBase);  // ImageBase
  put32(kNt + 0x18 + 0x38, imageSize);
  return h;
}

}  // namespace

SubstituteImage BuildSubstituteImage(const ImageOptions& o) {
  SubstituteImage image;
  image.base = kImageBase;
  image.size = kDataEnd - kImageBase;
  image.codeBegin = kCodeBegin;
  image.codeEnd = kCodeEnd;
  image.dataBegin = kDataBegin;
  image.dataEnd = kDataEnd;
  image.codeBlock = kHostCodeBlock;
  image.routines = Routines();
  image.reservedPages = o.reservedPages;
  image.codeWritable = o.codeWritable;
  const uint32_t codeProtection = o.codeWritable ? prot::kExecuteReadWrite : o.codeProtection;

  for (auto [address, protection] : o.pages)
    if (!protection) image.holes.push_back(address & ~(kPageSize - 1));
  for (auto [address, protect] : o.reservedPages) image.holes.push_back(address & ~(kPageSize - 1));
  if (o.signature == HostSignature::FirstUnmapped)
    image.holes.push_back(kSignature1 & ~(kPageSize - 1));
  std::sort(image.holes.begin(), image.holes.end());
  image.holes.erase(std::unique(image.holes.begin(), image.holes.end()), image.holes.end());

  auto mapAround = [&](uint32_t begin, uint32_t end, uint32_t protection, const char* name,
                       uint32_t block) {
    uint32_t a = begin;
    for (uint32_t hole : image.holes) {
      if (hole < begin || hole >= end) continue;
      if (hole > a) image.regions.push_back({a, hole, protection, name, block});
      a = hole + kPageSize;
    }
    if (end > a) image.regions.push_back({a, end, protection, name, block});
  };
  mapAround(kImageBase, kCodeBegin, prot::kReadOnly, "the host header", 0);
  mapAround(kCodeBegin, kCodeEnd, codeProtection, "the host code", kHostCodeBlock);
  mapAround(kDataBegin, kDataEnd, prot::kReadWrite, "the host data", 0);

  image.bytes.push_back({kImageBase, Header(image.size)});
  std::vector<uint8_t> code(kCodeEnd - kCodeBegin);
  for (uint32_t a = kCodeBegin; a < kCodeEnd; ++a) code[a - kCodeBegin] = CodeFill(a);
  code[kSignature1 - kCodeBegin] = o.signature == HostSignature::FirstWrong ? 0x55 : kSignatureByte;
  code[kSignature2 - kCodeBegin] = o.signature == HostSignature::SecondWrong ? 0x55 : kSignatureByte;
  const std::vector<uint8_t> call = Rel32(0xE8, kSiteCharacterShadowCall, kShadowCameraUpdateClump);
  std::copy(call.begin(), call.end(), code.begin() + (kSiteCharacterShadowCall - kCodeBegin));
  image.bytes.push_back({kCodeBegin, std::move(code)});
  std::vector<HostBuild> builds{o.build};
  builds.insert(builds.end(), o.moreBuilds.begin(), o.moreBuilds.end());
  // What the game's start-up leaves there.
  image.bytes.push_back({kMaxDistancePedShadowsSqr,
                         Le32(std::bit_cast<uint32_t>(kMaxDistancePedShadowsSqrAtStartUp))});
  for (HostBuild build : builds)
    for (const Fingerprint& f : Fingerprints())
      if (f.build == build) image.bytes.push_back({f.address, Le32(f.value)});

  if (o.signature == HostSignature::FirstGuarded)
    image.protections.push_back({kSignature1, 1, codeProtection | prot::kGuard});
  for (auto [address, protection] : o.pages)
    if (protection) image.protections.push_back({address & ~(kPageSize - 1), kPageSize, protection});
  return image;
}

std::vector<uint8_t> Rel32(uint8_t opcode, uint32_t place, uint32_t target) {
  std::vector<uint8_t> bytes{opcode};
  const std::vector<uint8_t> displacement = Le32(target - (place + 5));
  bytes.insert(bytes.end(), displacement.begin(), displacement.end());
  return bytes;
}

uint8_t CodeFill(uint32_t address) {
  // A fixed integer hash of the address: neighbouring bytes differ, and a
  // block copied to another place no longer matches its new addresses.
  uint32_t x = address * 0x9E3779B1u;
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  x *= 0xC2B2AE35u;
  x ^= x >> 16;
  return uint8_t(x);
}

}  // namespace emu::game
