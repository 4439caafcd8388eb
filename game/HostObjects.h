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

// An Entity (large enough for the character fields) of a given kind byte,
// at the placement 0, 0, 0 without a matrix: where the camera stands until
// it is placed.
uint32_t NewEntity(Process& p, Drawable drawable = Drawable::Yes, uint8_t kind = 3);

// Where a placeable (an Entity, or TheCamera) stands: a new matrix's
// position, the matrix pointer set; or its placement, the matrix pointer
// null. A matrix leaves the placement as it was, so a reader of the wrong
// one sees another point.
struct Position {
  float x = 0, y = 0, z = 0;
};
enum class Placement { Matrix, NoMatrix };
void Place(Process& p, uint32_t placeable, Position at, Placement how = Placement::Matrix);
void PlaceCamera(Process& p, Position at, Placement how = Placement::Matrix);
// CPlaceable::GetPosition: the matrix's position, or the placement's.
Position PositionOf(Process& p, uint32_t placeable);

// A ShadowRecord owned by owner (the owner's shadow record not set), holding
// an RwObject type (m_nRwObjectType; rwFRAME, 0, by default).
uint32_t NewRecord(Process& p, uint32_t owner = 0, uint32_t rwObjectType = 0);

uint32_t NewMesh(Process& p, uint32_t flags);
uint32_t NewPart(Process& p, uint32_t frame, uint32_t mesh);

// ShadowSlots[index] = record.
void SetSlot(Process& p, uint32_t index, uint32_t record);

}  // namespace emu
