// Host objects built in a process's object heap (Process::Alloc), zeroed
// but for the fields named: what the tests, the benchmark and the
// simulator hand the hooks. Layouts are the substitute host's (GameHost.h).
#pragma once

#include <cstdint>

#include "Process.h"

namespace emu {

uint32_t NewFrame(Process& p);

// A RenderObject with a type byte and, optionally, a Frame.
uint32_t NewRenderObject(Process& p, bool withFrame = true, uint8_t type = 1);

enum class Drawable { Yes, NoRenderObject, NoFrame };

// An Entity (large enough for the character fields) of a given kind byte.
uint32_t NewEntity(Process& p, Drawable drawable = Drawable::Yes, uint8_t kind = 3);

// A ShadowRecord owned by owner (it does not link back), in a state.
uint32_t NewRecord(Process& p, uint32_t owner = 0, uint32_t state = 0);

uint32_t NewMesh(Process& p, uint32_t flags);
uint32_t NewPart(Process& p, uint32_t frame, uint32_t mesh);

// ShadowSlots[index] = record.
void SetSlot(Process& p, uint32_t index, uint32_t record);

}  // namespace emu
