#include "HostChanges.h"

#include "GameHost.h"

namespace emu::game {

const char* KindName(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::Call: return "call";
    case ChangeKind::Nops: return "NOP run";
    case ChangeKind::Byte: return "byte";
    case ChangeKind::Jump: return "jump block";
    case ChangeKind::ShortJump: return "short jump";
    case ChangeKind::SizeByte: return "size byte";
  }
  return "?";
}

const std::vector<HostChange>& HostChanges() {
  using K = ChangeKind;
  using S = SizeSetting;
  static const std::vector<HostChange> table = {
      {kSiteEntityShadowRequest, K::Call, 5, -1, S::None, "EntityShadowRequestHook", "entity shadow request"},
      {kSitePedRequestNops, K::Nops, 11, -1, S::None, nullptr, ""},
      {kSiteRequestQualityJump, K::Byte, 1, 0xEB, S::None, nullptr, "EB: jmp short"},
      {kSitePedQualityJump, K::Byte, 1, 0xEB, S::None, nullptr, "EB: jmp short"},
      {kSiteStencilBranch1, K::ShortJump, 2, -1, S::None, nullptr, "EB 00: jmp short to the next instruction"},
      {kSiteStencilBranch2, K::ShortJump, 2, -1, S::None, nullptr, "EB 00: jmp short to the next instruction"},
      {kSitePlayerFlag, K::Jump, 15, -1, S::None, "PlayerFlagHook", "jump and 10 NOPs"},
      {kSiteFullIntensity, K::Byte, 1, 0x64, S::None, nullptr, "100"},
      {kSiteOwnerCapture, K::Call, 5, -1, S::None, "ShadowOwnerCaptureHook", "shadow record owner"},
      {kSiteRenderObject, K::Call, 5, -1, S::None, "ShadowRenderObjectHook", "render object into shadow"},
      {kSiteGuardedEntityCall, K::Call, 5, -1, S::None, "GuardedEntityCallHook", "guarded entity call"},
      {kSiteGuardedShadowRequest, K::Call, 5, -1, S::None, "GuardedShadowRequestHook", "guarded shadow request"},
      {kSiteSlotUpdateNops, K::Nops, 10, -1, S::None, nullptr, "before the call at 0x53EA12"},
      {kSiteSlotUpdate, K::Call, 5, -1, S::None, "ShadowSlotUpdateHook", "shadow slot update"},
      {kSiteShadowExponent, K::SizeByte, 1, -1, S::ShadowExponent, nullptr, "shadow exponent"},
      {kSiteBlurExponent1, K::SizeByte, 1, -1, S::BlurExponent, nullptr, "blur exponent"},
      {kSiteBlurExponent2, K::SizeByte, 1, -1, S::BlurExponent, nullptr, "blur exponent"},
      {kSiteBlurExponent3, K::SizeByte, 1, -1, S::BlurExponent, nullptr, "blur exponent"},
      {kSiteBlurPasses, K::SizeByte, 1, -1, S::BlurPasses, nullptr, "blur passes"},
  };
  return table;
}

const HostChange* FindChange(uint32_t address) {
  for (const HostChange& c : HostChanges())
    if (c.address == address) return &c;
  return nullptr;
}

std::vector<std::optional<uint8_t>> ExpectedBytes(const HostChange& c, SizeBytes sizes) {
  std::vector<std::optional<uint8_t>> bytes(c.length, uint8_t(0x90));
  switch (c.kind) {
    case ChangeKind::Call:
    case ChangeKind::Jump:
      bytes[0] = c.kind == ChangeKind::Call ? 0xE8 : 0xE9;
      for (uint32_t i = 1; i < 5 && i < c.length; ++i) bytes[i] = std::nullopt;
      break;
    case ChangeKind::Nops:
      break;
    case ChangeKind::ShortJump:
      bytes = {uint8_t(0xEB), uint8_t(0x00)};
      break;
    case ChangeKind::Byte:
      bytes[0] = uint8_t(c.value);
      break;
    case ChangeKind::SizeByte:
      bytes[0] = c.setting == SizeSetting::ShadowExponent ? sizes.shadow
                 : c.setting == SizeSetting::BlurExponent ? sizes.blur
                                                          : sizes.passes;
      break;
  }
  return bytes;
}

}  // namespace emu::game
