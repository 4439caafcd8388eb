// The one-pass demo's little world: the local player with a weapon and its
// bone matrices, another character, one that cannot be drawn, and the three
// records in shadow slots 0 to 2, every object named for the reports.
#pragma once

#include <string>
#include <vector>

#include "Setup.h"

namespace tools::simulate {

struct Character {
  std::string name;
  uint32_t entity = 0, object = 0, frame = 0;
  std::vector<uint32_t> parts;
};

struct OnePassWorld {
  Character player, other, hidden;
  uint32_t weaponObject = 0, weaponFrame = 0;
  std::vector<uint32_t> weaponParts;
  uint32_t hierarchy = 0, matrices = 0, renderData = 0;
  uint32_t records[3] = {};
  static constexpr uint32_t kHostCallback = 0x705590;
  static constexpr uint32_t kBoneIndex = 5;
  static constexpr uint32_t kWeaponType = 24;
};

// Builds the world in the host with its shadow manager set up, and answers
// the host routines the hooks ask about it.
OnePassWorld BuildOnePassWorld(Session& s);
void PrintOnePassWorld(const OnePassWorld& w);

}  // namespace tools::simulate
