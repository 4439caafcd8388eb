// Constants the world's files share: the game's values the models need
// beside GameHost.h's.
#pragma once

#include <cstdint>

#include "GameHost.h"

namespace emu::shadow::parts {

constexpr uint32_t kCharacterKind = 3, kObjectKind = 4;
constexpr uint32_t kClumpSize = game::kRenderObjectSize, kAtomicSize = game::kPartSize,
                   kGeometrySize = game::kMeshSize;
constexpr uint32_t kImageSize = 0x10;  // +0x00: pixels a side
constexpr uint32_t kMatrixArraySize = game::kBoneMatrixCount * game::kMatrixSize;
constexpr uint32_t kRpHAnimIDGetIndex = 5;
constexpr uint32_t kEntityMatrix = 0x14;  // CPlaceable::m_matrix
constexpr uint32_t kMatrixSize = 0x48;
constexpr uint32_t kBoneRoot = 1;
constexpr uint32_t kDefaultWeaponType = 24;

}  // namespace emu::shadow::parts
