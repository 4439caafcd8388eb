/*
 * Describes every host place the module is expected to patch, with the kind of change, its length
 * and the byte it should carry, and turns one entry into the byte pattern a check can compare
 * against memory. KindName gives each kind a word for messages, FindChange looks an entry up by
 * exact address, and ExpectedBytes takes the three size bytes from the caller, since they depend
 * on settings chosen elsewhere.
 */
#include "HostChanges.h"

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
  // Reached only for a value outside the six enumerators.
  return "?";
}

const std::vector<HostChange>& HostChanges() {
  using K = ChangeKind;
  using S = SizeSetting;
  // The fourth column is the byte a Byte entry must hold and -1 everywhere else; the fifth picks
  // which size byte a SizeByte entry takes.
  static const std::vector<HostChange> table = {
      {0x5E6664, K::Call, 5, -1, S::None, "EntityShadowRequestHook", "entity shadow request"},
      {0x5E68A2, K::Nops, 11, -1, S::None, nullptr, ""},
      {0x706BCC, K::Byte, 1, 0xEB, S::None, nullptr, "EB: jmp short"},
      {0x5E6766, K::Byte, 1, 0xEB, S::None, nullptr, "EB: jmp short"},
      {0x7113C0, K::ShortJump, 2, -1, S::None, nullptr, "EB 00: jmp short to the next instruction"},
      {0x711D9D, K::ShortJump, 2, -1, S::None, nullptr, "EB 00: jmp short to the next instruction"},
      {0x706987, K::Jump, 15, -1, S::None, "PlayerFlagHook", "jump and 10 NOPs"},
      {0x706A54, K::Byte, 1, 0x64, S::None, nullptr, "100"},
      {0x706B29, K::Call, 5, -1, S::None, "ShadowOwnerCaptureHook", "shadow record owner"},
      {0x705C4A, K::Call, 5, -1, S::None, "ShadowRenderObjectHook", "render object into shadow"},
      {0x707CF1, K::Call, 5, -1, S::None, "GuardedEntityCallHook", "guarded entity call"},
      {0x5B1F3C, K::Call, 5, -1, S::None, "GuardedShadowRequestHook", "guarded shadow request"},
      {0x53EA08, K::Nops, 10, -1, S::None, nullptr, "before the call at 0x53EA12"},
      {0x53EA12, K::Call, 5, -1, S::None, "ShadowSlotUpdateHook", "shadow slot update"},
      {0x7064C2, K::SizeByte, 1, -1, S::ShadowExponent, nullptr, "shadow exponent"},
      {0x7064F9, K::SizeByte, 1, -1, S::BlurExponent, nullptr, "blur exponent"},
      {0x706825, K::SizeByte, 1, -1, S::BlurExponent, nullptr, "blur exponent"},
      {0x706832, K::SizeByte, 1, -1, S::BlurExponent, nullptr, "blur exponent"},
      {0x706812, K::SizeByte, 1, -1, S::BlurPasses, nullptr, "blur passes"},
  };
  return table;
}

const HostChange* FindChange(uint32_t address) {
  for (const HostChange& c : HostChanges())
    if (c.address == address) return &c;
  return nullptr;
}

// Starts from NOPs over the whole length and leaves nullopt where any byte is acceptable: the
// 15-byte jump at 0x706987 gives E9, four free displacement bytes, then ten 0x90.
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
      // Replaces the vector outright, so the pattern is EB 00 whatever the entry's length.
      bytes = {uint8_t(0xEB), uint8_t(0x00)};
      break;
    case ChangeKind::Byte:
      bytes[0] = uint8_t(c.value);
      break;
    case ChangeKind::SizeByte:
      // BlurPasses, and any setting that is neither exponent, takes the passes byte.
      bytes[0] = c.setting == SizeSetting::ShadowExponent ? sizes.shadow
                 : c.setting == SizeSetting::BlurExponent ? sizes.blur
                                                          : sizes.passes;
      break;
  }
  return bytes;
}

}  // namespace emu::game
