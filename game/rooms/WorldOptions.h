// What the substitute game is run as, and what enters its world.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "AskingOrder.h"
#include "HostObjects.h"
#include "Pool.h"

namespace emu::shadow {

// The game as it runs alone, or as SA-MP runs it: SA-MP's patches made when
// the game leaves the menu, no record given back by a destructor, remote
// players in player slots 2 and up.
enum class WorldKind { Alone, Samp };
const char* WorldName(WorldKind kind);
std::optional<WorldKind> FindWorld(const std::string& name);

struct WorldOptions {
  WorldKind kind = WorldKind::Alone;
  // Step-past by default: plugin-sdk's CPool.h and gta-reversed's own code
  // before the refactor of its pull request 998 agree on it, and the
  // binary most likely does as they do.
  PoolOrder poolOrder = PoolOrder::StepPast;
  // g_fx.GetFxQuality(): 3 draws every real-time shadow, 2 the player's.
  uint8_t fxQuality = 2;
  // The order the render list's characters ask in (see AskingOrder.h).
  AskingOrder askingOrder = AskingOrder::Listed;
  // The render lists as CRenderer::PreRender walks them (Renderer.h: the
  // sectors' order, the invisible list, drivers through their vehicles),
  // else the earlier stand-in: every on-foot character listed in creation
  // order, then every driver, kept for tests that count on who asks first.
  bool sectorLists = true;
  uint64_t askingSeed = kAskingSeed;
};

// Who a character is. Alone the game's population makes ambient peds;
// SA-MP nulls CPopulation::AddPed (0x612710: xor eax, eax; ret), so its
// characters are the local player, remote players (CPlayerPeds of type
// PED_TYPE_PLAYER1 in player slots 2 and up) and the server's actors
// (plain peds).
enum class Origin { Ambient, Player, RemotePlayer, Actor };

// What enters the world.
struct Character {
  std::string name;
  Position at;             // where it stands
  bool matrix = true;      // its position in a matrix (+0x14), else in its placement (+0x04)
  // Its root bone, from its position: what the game measures a ped's
  // distance from.
  Position rootOffset;
  Origin origin = Origin::Ambient;
  int playerSlot = 0;      // a remote player's slot; 0: the first free one
  uint32_t parts = 2;      // atomics of its clump
  bool weapon = false;     // holding a weapon (a clump with one part)
  bool cutscene = false;   // a cutscene object (entity kind 4), not a character
  bool onScreen = true;    // in the render lists from its first frame
};

enum class Vehicle { None, Car, Bike };

// The active tasks CPed::PreRenderAfterTest looks for (Entity/Ped/Ped.cpp):
// TASK_COMPLEX_ENTER_ANY_CAR_AS_DRIVER on foot, TASK_COMPLEX_LEAVE_CAR and
// TASK_COMPLEX_DRAG_PED_FROM_CAR in a vehicle.
enum class PedTask { None, EnterCarAsDriver, LeaveCar, DragPedFromCar };

}  // namespace emu::shadow
