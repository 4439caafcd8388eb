#include "HostObjects.h"

#include <bit>

#include "GameHost.h"

namespace emu {

uint32_t NewFrame(Process& p) { return p.Alloc(game::kFrameSize); }

uint32_t NewRenderObject(Process& p, bool withFrame, uint8_t type) {
  uint32_t object = p.Alloc(game::kRenderObjectSize);
  p.Write8(object + game::kRenderObjectType, type);
  if (withFrame) p.Write32(object + game::kRenderObjectFrame, NewFrame(p));
  return object;
}

uint32_t NewEntity(Process& p, Drawable drawable, uint8_t kind) {
  uint32_t entity = p.Alloc(game::kEntitySize);
  p.Write8(entity + game::kEntityType, kind);
  if (drawable != Drawable::NoRenderObject)
    p.Write32(entity + game::kEntityRenderObject,
              NewRenderObject(p, drawable == Drawable::Yes));
  return entity;
}

namespace {
void WritePosition(Process& p, uint32_t at, Position v) {
  p.Write32(at, std::bit_cast<uint32_t>(v.x));
  p.Write32(at + 4, std::bit_cast<uint32_t>(v.y));
  p.Write32(at + 8, std::bit_cast<uint32_t>(v.z));
}
}  // namespace

void Place(Process& p, uint32_t placeable, Position at, Placement how) {
  if (how == Placement::NoMatrix) {
    p.Write32(placeable + game::kPlaceableMatrix, 0);
    WritePosition(p, placeable + game::kPlaceablePlacement, at);
    return;
  }
  uint32_t matrix = p.Alloc(game::kMatrixLinkSize);
  const float one = 1.0f;  // an identity rotation: right, up, at
  for (uint32_t row = 0; row < 3; ++row)
    p.Write32(matrix + 0x10 * row + 4 * row, std::bit_cast<uint32_t>(one));
  WritePosition(p, matrix + game::kMatrixPosition, at);
  p.Write32(placeable + game::kPlaceableMatrix, matrix);
}

void PlaceCamera(Process& p, Position at, Placement how) { Place(p, game::kTheCamera, at, how); }

Position PositionOf(Process& p, uint32_t placeable) {
  uint32_t matrix = p.Read32(placeable + game::kPlaceableMatrix);
  uint32_t at = matrix ? matrix + game::kMatrixPosition : placeable + game::kPlaceablePlacement;
  return {std::bit_cast<float>(p.Read32(at)), std::bit_cast<float>(p.Read32(at + 4)),
          std::bit_cast<float>(p.Read32(at + 8))};
}

uint32_t NewRecord(Process& p, uint32_t owner, uint32_t rwObjectType) {
  uint32_t record = p.Alloc(game::kRecordSize);
  p.Write32(record + game::kRecordOwner, owner);
  p.Write32(record + game::kRecordRwObjectType, rwObjectType);
  return record;
}

uint32_t NewMesh(Process& p, uint32_t flags) {
  uint32_t mesh = p.Alloc(game::kMeshSize);
  p.Write32(mesh + game::kMeshFlags, flags);
  return mesh;
}

uint32_t NewPart(Process& p, uint32_t frame, uint32_t mesh) {
  uint32_t part = p.Alloc(game::kPartSize);
  p.Write32(part + game::kPartFrame, frame);
  p.Write32(part + game::kPartMesh, mesh);
  return part;
}

void SetSlot(Process& p, uint32_t index, uint32_t record) {
  p.Write32(game::kShadowSlots + 4 * index, record);
}

}  // namespace emu
