// The nineteen changes the module is expected to make to the substitute
// host, in the order it makes them: fourteen rows, then the five size
// bytes, each with what the game holds there before and what pins it.
// Stated here on their own, like the rest of the substitute host; the
// tests, the simulator, the benchmark and the models all read this one
// table.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace emu::game {

enum class ChangeKind { Call, Nops, Byte, Jump, ShortJump, SizeByte };
// "call", "NOP run", "byte", "jump block", "short jump", "size byte"
const char* KindName(ChangeKind kind);

// Which setting a size byte carries.
enum class SizeSetting { None, ShadowExponent, BlurExponent, BlurPasses };

struct HostChange {
  uint32_t address;
  ChangeKind kind;
  uint32_t length;
  int value;            // the byte a byte row writes, or -1
  SizeSetting setting;  // size bytes only
  const char* hook;     // the routine a call or jump at this place reaches
  const char* note;     // what the change is for
  // What the module assumes the game holds there, and what pins that: a
  // plug-in's or SA-MP's bytes, the decompiled function around it, or
  // "assumed" where nothing does.
  const char* gameHolds;
  const char* pinnedBy;
  // The game's own bytes there, where something pins them (else empty: the
  // substitute image keeps its fill, which the models take as the game's
  // instruction).
  std::vector<uint8_t> gameBytes = {};
};

const std::vector<HostChange>& HostChanges();
const HostChange* FindChange(uint32_t address);  // by its first byte

// A call or jump to a module hook (E8 or E9 and a displacement).
inline bool IsRel32(const HostChange& c) {
  return c.kind == ChangeKind::Call || c.kind == ChangeKind::Jump;
}

// The size bytes for a set of settings (the default settings: 9, 8, 2).
struct SizeBytes {
  uint8_t shadow = 9, blur = 8, passes = 2;
};

// The bytes a change leaves, one per byte of its length; nullopt where a
// displacement to a module hook goes.
std::vector<std::optional<uint8_t>> ExpectedBytes(const HostChange& c, SizeBytes sizes = {});

// The module looks at its changes again on the first frame with the
// manager ready, then every this many frames.
inline constexpr uint32_t kLaterLookInterval = 300;

}  // namespace emu::game
