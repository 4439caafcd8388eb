// Pools and lives: characters leaving and arriving, the player deleted and
// made again, a saved game loaded, an object lost, the player bound to a
// record: what the pool hands out again, and what each life owns.
#include "SceneGroups.h"

namespace emu::shadow::scene {
namespace {

// The player's character and `others` more, on the first frame.
void Populate(World& w, Cast& c, int f, int others) {
  if (f != 0) return;
  AddPlayer(w, c, "player", f);
  for (int i = 0; i < others; ++i) Add(w, c, Ped(c), f);
}

// Two characters leave and two arrive in one frame, every four frames, with
// more in range than there are records: the pool gives a newcomer the
// address of one that left.
void Streaming(World& w, int f, Cast& c) {
  Populate(w, c, f, 18);
  if (f % 4 != 2) return;
  std::vector<uint32_t> others = Others(w);
  for (size_t i = 0; i < 2 && i < others.size(); ++i) w.Leave(others[i]);
  for (int i = 0; i < 2; ++i) Add(w, c, Ped(c), f);
}

// Every character but the player leaves and as many arrive in one frame,
// twice.
void Teleport(World& w, int f, Cast& c) {
  if (f == 0) AddPlayer(w, c, "player", f);
  if (f == 0 || f == 200 || f == 400) {
    std::vector<uint32_t> others = Others(w);
    for (uint32_t e : others) w.Leave(e);
    for (int i = 0; i < 20; ++i) Add(w, c, Ped(c), f);
  }
}

// The player's character is deleted and, three frames later, created
// again, every fifty frames.
void PlayerRecreated(World& w, int f, Cast& c) {
  if (f == 0)
    for (int i = 0; i < 3; ++i) Add(w, c, "ped-" + std::to_string(i), f);
  if (f % 50 == 20) Remove(w, c, "player-" + std::to_string(c.next - 1));
  if (f == 0 || f % 50 == 23) AddPlayer(w, c, "player-" + std::to_string(c.next++), f);
}

// The player's character is deleted and made again in one frame, at the
// spawn point and off screen for its first ten frames, at its own address
// or at another: what the pool gives depends on its order. Stepping past,
// the character made just before the player leaves in the same frame, so
// that the pool hands the player's own address out again; from the lowest
// freed slot, the player's own comes back unless a character made first
// takes it.
void Respawn(World& w, int f, Cast& c, bool sameAddress) {
  if (f == 0) {
    Add(w, c, "ped-0", f);
    AddPlayer(w, c, "player-0", f);
    Add(w, c, "ped-1", f);
    Add(w, c, "ped-2", f);
  }
  if (f == 100) {
    const bool lowestFreed = w.Options().poolOrder == PoolOrder::LowestFreed;
    uint32_t before = w.Player();
    if (sameAddress && !lowestFreed) Remove(w, c, "ped-0");
    w.Leave(before);
    const bool takerFirst = !sameAddress && lowestFreed;
    if (takerFirst) Add(w, c, "ped-3", f);
    Character spawned;
    spawned.onScreen = false;
    uint32_t player = AddPlayer(w, c, "player-1", f, spawned);
    if ((player == before) != sameAddress)
      throw Fault("the pool (" + std::string(PoolOrderName(w.Options().poolOrder)) + ") gave the new player " +
                  (player == before ? "its old" : "another") + " address");
    if (!takerFirst) Add(w, c, "ped-3", f);
  }
  if (f == 110) w.SetOnScreen(w.Player(), true);
}
void RespawnSameAddress(World& w, int f, Cast& c) { Respawn(w, f, c, true); }
void RespawnOtherAddress(World& w, int f, Cast& c) { Respawn(w, f, c, false); }

// Loading a saved game, twice: CGame::ShutDownForRestart deletes the
// world's characters, then Exit; the next game's start runs Init.
void Restart(World& w, int f, Cast& c) {
  if (f == 200 || f == 400) {
    w.ShutDownForRestart();
    w.ShadowManagerInit();
  }
  if (f == 0 || f == 200 || f == 400) {
    AddPlayer(w, c, "player-" + std::to_string(f / 200), f);
    for (int i = 0; i < 10; ++i) Add(w, c, Ped(c), f);
  }
}

// Characters without their object for a while (hidden: it is not
// pre-rendered, and the sweep gives its record back); one leaves the world
// while it has none.
void LoseObject(World& w, int f, Cast& c) {
  if (f == 0) {
    AddPlayer(w, c, "player", f);
    for (int i = 1; i <= 4; ++i) Add(w, c, "ped-" + std::to_string(i), f);
  }
  uint32_t player = c.named.at("player"), ped = c.named.at("ped-1");
  if (f % 60 == 10) w.LoseObject(ped);
  if (f % 60 == 40) w.RestoreObject(ped);
  if (f % 120 == 70) w.LoseObject(player);
  if (f % 120 == 100) w.RestoreObject(player);
  if (f == 130) w.LoseObject(c.named.at("ped-2"));
  if (f == 140) Remove(w, c, "ped-2");
}

// "other", then "hero" a frame later, so that other holds slot 0's record
// and hero slot 1's whichever order the render lists ask in. True in
// frame 0, before hero is made.
bool OtherThenHero(World& w, int f, Cast& c) {
  if (f == 0) AddPlain(w, c, "other", f);
  if (f == 1) AddPlain(w, c, "hero", f);
  return f == 0;
}

// A character that got a record as anyone else becomes the local player:
// slot 0's record is bound to it, and the record its shadow record pointer no longer points to
// is given back. Once slot 1's record is no longer its own, the character
// is deleted.
void PlayerSecondRecord(World& w, int f, Cast& c) {
  if (OtherThenHero(w, f, c)) return;
  // By its life, not its address: the pool may hand hero's to hero-2.
  uint32_t hero = c.named.at("hero");
  if (f == 5) w.SetPlayer(hero);
  if (f > 5 && !c.left.count("hero") && OwnerOfSlot(w, 1) != hero) {
    c.left["hero"] = f;
    w.Leave(hero);
  }
  if (c.left.count("hero") && f == c.left.at("hero") + 10) AddPlayer(w, c, "hero-2", f);
}

// The player binding takes slot 0's record from another character whose
// shadow record pointer points to another record it owns, set up here directly at frame 3. That
// character is deleted later.
void BindingOtherLink(World& w, int f, Cast& c) {
  if (OtherThenHero(w, f, c)) return;
  uint32_t other = c.named.at("other");
  if (f == 3) {
    uint32_t second = w.Slot(2);
    w.GiveRecord(second, other);
    w.Write8(second + game::kRecordIntensity, 50, "the scene");
    w.SetPlayer(c.named.at("hero"));
  }
  if (f == 8) Remove(w, c, "other");
}

// The player binding takes slot 0's record from another character whose
// shadow record pointer points to it (the usual case); both characters are deleted later.
void BindingSameLink(World& w, int f, Cast& c) {
  if (OtherThenHero(w, f, c)) return;
  if (f == 3) w.SetPlayer(c.named.at("hero"));
  if (f == 30) Remove(w, c, "other");
  if (f == 60) Remove(w, c, "hero");
  if (f == 64) AddPlayer(w, c, "hero-2", f);
}

}  // namespace

const std::vector<Scene>& PoolScenes() {
  using W = SceneWorlds;
  static const std::vector<Scene> rows = {
      {"streaming", "two characters leave and two arrive in one frame, every 4 frames, 19 in range",
       W::Both, Streaming},
      {"teleport", "every character but the player replaced in one frame, at frames 200 and 400",
       W::Both, Teleport},
      {"player-recreated", "the player's character deleted and created again every 50 frames", W::Both,
       PlayerRecreated},
      {"respawn-same-address",
       "the player's character deleted and made again in one frame at its own address (stepping past, "
       "the character made before it leaves too), off screen for 10 frames",
       W::Both, RespawnSameAddress},
      {"respawn-other-address",
       "the player's character deleted and made again in one frame at another address (from the lowest "
       "freed slot, a character made first takes its own), off screen for 10 frames",
       W::Both, RespawnOtherAddress},
      {"restart", "a saved game loaded twice: the world's characters deleted, Exit, then Init",
       W::AloneOnly, Restart},
      {"lose-object", "characters losing their object (hidden); one leaves without it", W::Both,
       LoseObject},
      {"player-second-record",
       "a character with a record in slot 1 becomes the player; once that record is no longer its own, "
       "the character is deleted",
       W::Both, PlayerSecondRecord},
      {"binding-other-record",
       "the player takes slot 0's record from a character whose shadow record pointer points to another record it owns; "
       "that character is deleted",
       W::Both, BindingOtherLink},
      {"binding-same-record",
       "the player takes slot 0's record from a character whose shadow record pointer points to it; both are deleted later",
       W::Both, BindingSameLink},
  };
  return rows;
}

}  // namespace emu::shadow::scene
