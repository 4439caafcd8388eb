#include "ShadowScenes.h"

#include "GameHost.h"

namespace emu::shadow {
namespace {

uint32_t Add(World& w, Cast& c, const std::string& name, int frame, Character character = {}) {
  character.name = name;
  uint32_t e = w.Enter(character);
  c.named[name] = e;
  c.entered[e] = frame;
  return e;
}

void Remove(World& w, Cast& c, const std::string& name) {
  auto e = c.named.find(name);
  if (e == c.named.end() || !w.Alive(e->second)) return;
  w.Leave(e->second);
}

uint32_t OwnerOfSlot(World& w, uint32_t slot) {
  uint32_t r = w.Slot(slot);
  return r ? w.Read32(r + game::kRecordOwner, "the scene") : 0;
}

// Characters stream in every third frame and out sixty frames later, so
// that more of them want a shadow than there are records.
void Streaming(World& w, int f, Cast& c) {
  if (f == 0) w.SetPlayer(Add(w, c, "player", f));
  if (f % 3 == 0) Add(w, c, "ped-" + std::to_string(c.next++), f);
  for (uint32_t e : w.Entities())
    if (e != w.Player() && f - c.entered.at(e) >= 60) w.Leave(e);
}

// The player's character is deleted and, three frames later, created
// again, every fifty frames.
void PlayerRecreated(World& w, int f, Cast& c) {
  if (f == 0)
    for (int i = 0; i < 3; ++i) Add(w, c, "ped-" + std::to_string(i), f);
  if (f % 50 == 20) Remove(w, c, "player-" + std::to_string(c.next - 1));
  if (f == 0 || f % 50 == 23) w.SetPlayer(Add(w, c, "player-" + std::to_string(c.next++), f));
}

// Characters without their object for a while (in a vehicle, hidden); one
// leaves the world while it has none.
void LoseObject(World& w, int f, Cast& c) {
  if (f == 0) {
    w.SetPlayer(Add(w, c, "player", f));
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

// Weapons drawn and holstered; one character leaves holding one.
void Weapons(World& w, int f, Cast& c) {
  if (f == 0) {
    w.SetPlayer(Add(w, c, "player", f));
    Add(w, c, "ped-1", f);
  }
  uint32_t player = c.named.at("player"), ped = c.named.at("ped-1");
  if (f % 40 == 5) w.DrawWeapon(player);
  if (f % 40 == 25) w.HolsterWeapon(player);
  if (f % 30 == 0) w.DrawWeapon(ped);
  if (f % 30 == 15) w.HolsterWeapon(ped);
  if (f == 50) {
    Character armed;
    armed.weapon = true;
    Add(w, c, "ped-2", f, armed);
  }
  if (f == 90) Remove(w, c, "ped-2");
}

// A cutscene object asks for its shadow from its own pre-render; it comes
// and goes.
void Cutscene(World& w, int f, Cast& c) {
  if (f == 0) w.SetPlayer(Add(w, c, "player", f));
  std::string name = "cutscene-" + std::to_string(f / 200);
  Character object;
  object.parts = 3;
  object.cutscene = true;
  if (f % 200 == 5) Add(w, c, name, f, object);
  if (f % 200 == 150) Remove(w, c, name);
}

// A character that got a record as anyone else becomes the local player:
// slot 0's record is bound to it besides. Once that other record has no
// owner any more (given back or faded out), the character is deleted.
void PlayerSecondRecord(World& w, int f, Cast& c) {
  if (f == 0) {
    Add(w, c, "other", f);
    Add(w, c, "hero", f);
  }
  uint32_t hero = c.named.at("hero");
  if (f == 5) w.SetPlayer(hero);
  if (f > 5 && w.Alive(hero) && OwnerOfSlot(w, 1) != hero) {
    c.entered[hero] = f;
    w.Leave(hero);
  }
  if (!w.Alive(hero) && f == c.entered.at(hero) + 10) w.SetPlayer(Add(w, c, "hero-2", f));
}

// The player binding takes slot 0's record from another character whose
// link names another record it owns: the state a player's second record
// leaves when it fades out, set up here directly at frame 3. That
// character is deleted later.
void BindingOtherLink(World& w, int f, Cast& c) {
  if (f == 0) {
    Add(w, c, "other", f);
    Add(w, c, "hero", f);
  }
  uint32_t other = c.named.at("other");
  if (f == 3) {
    uint32_t second = w.Slot(2);
    w.Write32(second + game::kRecordOwner, other, "the scene");
    w.Write32(second + game::kRecordState, kRwClump, "the scene");
    w.Write8(second + kRecordIntensity, 50, "the scene");
    w.Write32(other + game::kEntityShadowRecord, second, "the scene");
    w.SetPlayer(c.named.at("hero"));
  }
  if (f == 8) Remove(w, c, "other");
}

// The player binding takes slot 0's record from another character whose
// link names it (the usual case); both characters are deleted later.
void BindingSameLink(World& w, int f, Cast& c) {
  if (f == 0) {
    Add(w, c, "other", f);
    Add(w, c, "hero", f);
  }
  if (f == 3) w.SetPlayer(c.named.at("hero"));
  if (f == 30) Remove(w, c, "other");
  if (f == 60) Remove(w, c, "hero");
  if (f == 64) w.SetPlayer(Add(w, c, "hero-2", f));
}

}  // namespace

const std::vector<Scene>& Scenes() {
  static const std::vector<Scene> scenes = {
      {"streaming", "characters stream in every 3 frames and out 60 frames later (more than 16 at once)",
       nullptr, Streaming},
      {"player-recreated", "the player's character deleted and created again every 50 frames", nullptr,
       PlayerRecreated},
      {"lose-object", "characters losing their object (in a vehicle, hidden); one leaves without it",
       nullptr, LoseObject},
      {"weapon", "weapons drawn and holstered; a character leaves holding one", nullptr, Weapons},
      {"cutscene", "a cutscene object that asks for its shadow, created and deleted", nullptr, Cutscene},
      {"player-second-record",
       "a character with a record in slot 1 becomes the player; once that record is no longer its own, "
       "the character is deleted",
       "the character keeps the record of slot 1 it had before it became the player, besides slot 0's",
       PlayerSecondRecord},
      {"binding-other-link",
       "the player takes slot 0's record from a character whose link names another record it owns; "
       "that character is deleted",
       nullptr, BindingOtherLink},
      {"binding-same-link",
       "the player takes slot 0's record from a character whose link names it; both are deleted later",
       nullptr, BindingSameLink},
  };
  return scenes;
}

const Scene* FindScene(const std::string& name) {
  for (const Scene& s : Scenes())
    if (name == s.name) return &s;
  return nullptr;
}

std::vector<FrameReport> RunScene(ProcessOptions options, const Scene& scene, int frames,
                                  const std::function<void(const FrameReport&)>& each,
                                  const std::function<void(Process&)>& prepare) {
  Process p(std::move(options));
  WriteGameSizeBytes(p);
  if (prepare) prepare(p);
  if (p.Attach() != 1) throw Fault("the module's entry point did not return 1");
  World w(p);
  w.ManagerInit();
  Cast cast;
  std::vector<FrameReport> reports;
  for (int f = 0; f < frames; ++f) {
    FrameReport r;
    r.frame = f;
    try {
      scene.step(w, f, cast);
    } catch (const Fault& e) {
      r.problems.push_back(std::string("fault: ") + e.what());
    }
    if (r.problems.empty()) r.problems = w.RunFrame();
    if (r.problems.empty()) r.problems = w.Check(scene.twoRecords != nullptr);
    r.slots = w.SlotLine();
    reports.push_back(r);
    if (each) each(r);
    if (!r.problems.empty()) break;
  }
  return reports;
}

}  // namespace emu::shadow
