// The game's shadow machinery around the real module, frame by frame: the
// scenes of the table, what the frame checks and the poisoned objects
// catch, the images Init creates from the size bytes, and the video memory
// figures the player's files give.
#include <cmath>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include <gmock/gmock.h>

#include "CrowdFigures.h"
#include "Harness.h"
#include "LaterChanges.h"
#include "SceneDriver.h"
#include "SceneTable.h"

namespace {

namespace game = emu::game;
namespace shadow = emu::shadow;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr int kFrames = 600;

std::string Problems(const std::vector<shadow::FrameReport>& reports) {
  if (reports.empty() || reports.back().problems.empty()) return "";
  std::string s = "frame " + std::to_string(reports.back().frame) + ": " + reports.back().slots;
  for (const std::string& p : reports.back().problems) s += "\n  " + p;
  return s;
}

struct SceneRun {
  std::string scene;
  shadow::WorldKind world;
  shadow::PoolOrder order;
  uint32_t base;
  shadow::AskingOrder asking = shadow::AskingOrder::Listed;
  bool sectors = true;  // the render lists in the sectors' order, else in creation order
};

// The shadow seen after the first two seconds, at least: 95% of what the
// player and the fifteen nearest could give in a crowd that stands still
// (here or there, or between its comings and goings), 90% among walkers.
double SeenAtLeast(const std::string& scene) { return scene == "walking" ? 0.90 : 0.95; }

class Scenes : public ::testing::TestWithParam<SceneRun> {};

TEST_P(Scenes, RunsEveryFrameWithNoCheckFailing) {
  const SceneRun& run = GetParam();
  const shadow::Scene* scene = shadow::FindScene(run.scene);
  ASSERT_NE(scene, nullptr);
  emu::ProcessOptions options = harness::Options();
  if (run.base) options.loadBase = run.base;
  shadow::WorldOptions world;
  world.kind = run.world;
  world.poolOrder = run.order;
  world.askingOrder = run.asking;
  world.sectorLists = run.sectors;
  auto reports = shadow::RunScene(options, *scene, world, kFrames);
  EXPECT_EQ(Problems(reports), "");
  EXPECT_EQ(reports.size(), size_t(kFrames));
  if (scene->crowd) {
    const shadow::CrowdFigures figures = shadow::FiguresOf(reports);
    EXPECT_GE(figures.shadowSeen, SeenAtLeast(run.scene));
    EXPECT_EQ(figures.showAndGo, 0);
  }
}

// Every scene in both worlds, both pool orders and two load bases, with
// the render lists as the game walks them and as the earlier stand-in made
// them, in creation order; the crowd scenes also asking in the two other
// orders, each in one world, pool order and base, with each kind of list.
std::vector<SceneRun> SceneRuns() {
  std::vector<SceneRun> runs;
  for (const shadow::Scene& s : shadow::Scenes()) {
    for (shadow::WorldKind world : {shadow::WorldKind::Samp, shadow::WorldKind::Alone})
      if (shadow::RunsIn(s, world))
        for (shadow::PoolOrder order : {shadow::PoolOrder::StepPast, shadow::PoolOrder::LowestFreed})
          for (uint32_t base : {0u, harness::kMovedBase})
            for (bool sectors : {true, false})
              runs.push_back({s.name, world, order, base, shadow::AskingOrder::Listed, sectors});
    if (s.crowd) {
      runs.push_back({s.name, shadow::WorldKind::Samp, shadow::PoolOrder::LowestFreed, 0,
                      shadow::AskingOrder::Reversed, false});
      runs.push_back({s.name, shadow::WorldKind::Alone, shadow::PoolOrder::StepPast, harness::kMovedBase,
                      shadow::AskingOrder::Shuffled, true});
    }
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Table, Scenes, ::testing::ValuesIn(SceneRuns()), [](const auto& info) {
  std::string n = info.param.scene + "_" + shadow::WorldName(info.param.world) + "_" +
                  shadow::PoolOrderName(info.param.order) + (info.param.base ? "_moved" : "");
  if (info.param.asking != shadow::AskingOrder::Listed) n += std::string("_") + shadow::AskingOrderName(info.param.asking);
  if (!info.param.sectors) n += "_creation_lists";
  for (char& c : n)
    if (c == '-') c = '_';
  return n;
});

// A world of its own, for the cases below: the module attached over the
// game's bytes, the manager's Init run.
struct Game {
  explicit Game(shadow::WorldKind kind = shadow::WorldKind::Alone,
                emu::ProcessOptions options = harness::Options(),
                const std::function<void(emu::Process&)>& prepare = {},
                shadow::PoolOrder order = shadow::PoolOrder::LowestFreed, uint8_t fxQuality = 2)
      : p(std::move(options)) {
    shadow::WriteGameSizeBytes(p);
    if (prepare) prepare(p);
    EXPECT_EQ(p.Attach(), 1u);
    if (kind == shadow::WorldKind::Samp)
      game::MakeLaterChange(p, *game::FindLaterChange("samp"), "C:\\Games\\GTA San Andreas");
    shadow::WorldOptions worldOptions;
    worldOptions.kind = kind;
    worldOptions.poolOrder = order;
    worldOptions.fxQuality = fxQuality;
    w = std::make_unique<shadow::World>(p, worldOptions);
    w->ShadowManagerInit();
  }
  emu::Process p;
  std::unique_ptr<shadow::World> w;

  // A plain ped: ambient alone, a server's actor under SA-MP.
  shadow::Character Plain(const std::string& name) const {
    shadow::Character character;
    character.name = name;
    character.origin =
        w->Options().kind == shadow::WorldKind::Samp ? shadow::Origin::Actor : shadow::Origin::Ambient;
    return character;
  }

  // A character named "ped" (holding a weapon or not) in the world for one
  // clean frame.
  uint32_t EnterOne(bool weapon = false) {
    shadow::Character character = Plain("ped");
    character.weapon = weapon;
    const uint32_t ped = w->Enter(character);
    EXPECT_THAT(w->RunFrame(), ::testing::IsEmpty());
    return ped;
  }

  // Two characters, "a" and then "b" a clean frame later, so that a holds
  // slot 0's record and b slot 1's whichever order the lists ask in.
  std::pair<uint32_t, uint32_t> EnterTwo() {
    const uint32_t first = w->Enter(Plain("a"));
    EXPECT_THAT(w->RunFrame(), ::testing::IsEmpty());
    const uint32_t second = w->Enter(Plain("b"));
    EXPECT_THAT(w->RunFrame(), ::testing::IsEmpty());
    return {first, second};
  }
};

TEST(FrameChecks, FindAnOwnerFreedBehindTheGamesBack) {
  Game g;
  const uint32_t ped = g.EnterOne();
  ASSERT_THAT(g.w->Check(), IsEmpty());
  uint32_t record = g.w->Slot(0);
  ASSERT_EQ(g.p.Read32(record + game::kRecordOwner), ped);
  // Freed without its destructor: the record still names it.
  g.p.DeleteObject(ped);
  EXPECT_THAT(g.w->Check(), ::testing::Contains(HasSubstr("names deleted character ped as owner")));
  // The module's sweep is the first to read it.
  auto problems = g.w->RunFrame();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_THAT(problems[0], HasSubstr("read of freed memory"));
  EXPECT_THAT(problems[0], HasSubstr("+0x18 in deleted character ped"));
}

// Under SA-MP a deleted character's record keeps its owner, and the pool
// may hand that address to the next character made: stepping past, once
// the character before it left too; from the lowest freed slot, at once.
TEST(FrameChecks, FindARecordSetUpForAnEarlierLifeAtTheSameAddress) {
  for (shadow::PoolOrder order : {shadow::PoolOrder::StepPast, shadow::PoolOrder::LowestFreed}) {
    SCOPED_TRACE(shadow::PoolOrderName(order));
    Game g(shadow::WorldKind::Samp, harness::Options(), {}, order);
    const auto [a, b] = g.EnterTwo();
    const uint32_t record = g.p.Read32(b + game::kEntityShadowRecord);
    const bool stepPast = order == shadow::PoolOrder::StepPast;
    if (stepPast) g.w->Leave(a);
    g.w->Leave(b);
    ASSERT_EQ(g.w->Enter(g.Plain("c")), b);
    EXPECT_EQ(g.p.Read32(record + game::kRecordOwner), b);
    std::vector<std::string> expected = {
        "slot 1's record is owned by c, whose shadow record pointer is null",
        "slot 1's record is owned by c but was set up for b, deleted, at the same address"};
    if (stepPast) expected.insert(expected.begin(), "slot 0's record names deleted character a as owner");
    EXPECT_EQ(g.w->Check(), expected);
    EXPECT_THAT(g.w->RunFrame(), IsEmpty());
    EXPECT_THAT(g.w->Check(), IsEmpty());
  }
}

// The checks of the shadow distance, with the module's sweep out of the
// way (the frame's sites refused: the game's own update runs): records
// spent on characters 30 m away, and a character 3 m away that asks in two
// frames and finds none free.
TEST(FrameChecks, FindRecordsBeyondTheDistanceAndANearCharacterWithout) {
  Game g(shadow::WorldKind::Alone, harness::Options(), [](emu::Process& p) {
    p.RefuseProtectAt({game::kSiteSlotUpdateNops, game::kSiteSlotUpdate});
  });
  for (uint32_t i = 0; i < 16; ++i) {
    shadow::Character far = g.Plain("far-" + std::to_string(i));
    far.at = {30, float(i), 0};
    g.w->GiveRecord(g.w->Slot(i), g.w->Enter(far));
    g.p.Write8(g.w->Slot(i) + game::kRecordIntensity, 100);  // fading out from full
  }
  shadow::Character near = g.Plain("near");
  near.at = {3, 0, 0};
  g.w->Enter(near);
  auto first = g.w->RunFrame();
  EXPECT_THAT(first, ::testing::Contains(
                         "after the slot update: slot 0's record stays with far-0, 30.0 m from the camera, "
                         "beyond the shadow distance"));
  EXPECT_THAT(g.w->RunFrame(),
              ::testing::Contains("after the slot update: near, 3.0 m from the camera, drawable within the "
                                  "distance in this frame and the one before and owns no record (1 such entities)"));
}

// The crowd checks, each seen to fail on a fault put in by hand, alone,
// with twenty characters made nearest first.
shadow::Character Ambient(const std::string& name, float distance, int k, bool onScreen = true) {
  shadow::Character character;
  character.name = name;
  character.at = {distance * std::cos(0.7f * float(k)), distance * std::sin(0.7f * float(k)), 0};
  character.onScreen = onScreen;
  return character;
}

std::vector<std::string> CrowdProblems(const std::function<void(shadow::World&, int, shadow::Cast&)>& step,
                                       int frames) {
  const shadow::Scene scene{"by-hand", "", shadow::SceneWorlds::Both, step, true};
  auto reports = shadow::RunScene(harness::Options(), scene, {shadow::WorldKind::Alone}, frames, {}, {}, true);
  EXPECT_EQ(reports.size(), size_t(frames));
  for (int f = 0; f + 1 < int(reports.size()); ++f) EXPECT_THAT(reports[f].problems, IsEmpty()) << "frame " << f;
  return reports.empty() ? std::vector<std::string>{} : reports.back().problems;
}

// 130 frames after the crowd stood still, the nearest one's record moved
// to the farthest: given beyond the fifteenth nearest of the frame before,
// the nearest without and the farthest with one, a record changing owner.
TEST(CrowdChecks, FindARecordMovedToTheFarthest) {
  int slot = -1;  // the moved record's: which one ped-0 holds depends on who asked first
  auto problems = CrowdProblems(
      [&](shadow::World& w, int f, shadow::Cast& c) {
        if (f == 0) {
          w.SetPlayer(w.Enter(Ambient("player", 0, 0)));
          for (int i = 0; i < 20; ++i)
            c.named["ped-" + std::to_string(i)] = w.Enter(Ambient("ped-" + std::to_string(i), 1 + 0.5f * float(i), i));
        }
        if (f == 130) {
          const uint32_t nearest = c.named.at("ped-0");
          const uint32_t record = w.Read32(nearest + game::kEntityShadowRecord, "the test");
          for (uint32_t i = 0; i < 16; ++i)
            if (w.Slot(i) == record) slot = int(i);
          w.Write32(nearest + game::kEntityShadowRecord, 0, "the test");
          w.GiveRecord(record, c.named.at("ped-19"));
        }
      },
      131);
  ASSERT_GE(slot, 1) << "ped-0 held no record of its own";
  const std::string after = "after the slot update: ", moved = "slot " + std::to_string(slot) + "'s record ";
  EXPECT_THAT(problems,
              ::testing::UnorderedElementsAre(
                  after + moved + "was given to ped-19, 10.50 m from the camera, farther than the "
                          "fifteenth nearest of the frame before (8.00 m)",
                  after + "130 frames after the crowd stood still, ped-0, 1.00 m from the camera (rank 1; the "
                          "fifteenth nearest 8.00 m), owns no record",
                  after + "130 frames after the crowd stood still, ped-19, 10.50 m from the camera (rank 20; the "
                          "fifteenth nearest 8.00 m), holds a record",
                  after + moved + "changed owner (to ped-19) 130 frames after the crowd stood still"));
}

// A record given to a newcomer at frame 20 and taken from it at frame 30
// for another character, while the newcomer stays drawn within the
// distance: a shadow that shows and goes.
TEST(CrowdChecks, FindAShadowThatShowsAndGoes) {
  auto problems = CrowdProblems(
      [](shadow::World& w, int f, shadow::Cast& c) {
        if (f == 0) {
          w.SetPlayer(w.Enter(Ambient("player", 0, 0)));
          for (int i = 0; i < 10; ++i) w.Enter(Ambient("ped-" + std::to_string(i), 1 + 0.5f * float(i), i));
          c.named["hidden"] = w.Enter(Ambient("hidden", 3, 11, false));
        }
        if (f == 20) c.named["newcomer"] = w.Enter(Ambient("newcomer", 2.2f, 12));
        if (f == 30) {
          const uint32_t newcomer = c.named.at("newcomer");
          const uint32_t record = w.Read32(newcomer + game::kEntityShadowRecord, "the test");
          w.Write32(newcomer + game::kEntityShadowRecord, 0, "the test");
          w.GiveRecord(record, c.named.at("hidden"));
        }
      },
      31);
  EXPECT_THAT(problems, ::testing::ElementsAre("after the slot update: slot 11's record, given to newcomer at "
                                               "frame 20, left it after 10 frames while it stayed drawn within "
                                               "the distance (a shadow that shows and goes)"));
}

// With the camera 60 m from the local player, the player keeps slot 0's
// record, and the check sees a binding that sets it up again (here its
// state cleared behind the module's back).
TEST(FrameChecks, FindThePlayersRecordSetUpAgainWithTheCameraFar) {
  Game g;
  const uint32_t player = g.EnterOne();
  g.w->SetPlayer(player);
  g.w->SetCamera({60, 0, 0});
  for (int i = 0; i < 3; ++i) ASSERT_THAT(g.w->RunFrame(), IsEmpty()) << "frame " << i;
  ASSERT_EQ(g.p.Read32(g.w->Slot(0) + game::kRecordOwner), player);
  g.p.Write32(g.w->Slot(0) + game::kRecordRwObjectType, 0);
  EXPECT_THAT(g.w->RunFrame(),
              ::testing::Contains("after the slot update: the local player, 60.0 m from the camera, had slot 0's "
                                  "record set up again"));
}

TEST(FrameChecks, FindALinkToAnotherOwnersRecord) {
  Game g;
  const auto [first, second] = g.EnterTwo();
  g.p.Write32(second + game::kEntityShadowRecord, g.p.Read32(first + game::kEntityShadowRecord));
  EXPECT_THAT(g.w->Check(), ::testing::ElementsAre(
                                "slot 1's record is owned by b, whose shadow record pointer points to slot 0's record",
                                "b's shadow record pointer points to slot 0's record, whose owner is a"));
}

// The games's own code behind a place the installer could not change: the
// guards are what keep a character without its object from the game's
// shadow routines.
TEST(FrameChecks, ARefusedPlaceRunsTheGamesOwnCode) {
  struct Case {
    std::vector<uint32_t> refused;
    const char* problem;  // empty: none
  };
  const Case cases[] = {
      {{game::kSiteSlotUpdateNops, game::kSiteSlotUpdate}, ""},
      {{game::kSiteSlotUpdateNops, game::kSiteSlotUpdate, game::kSiteOwnerCapture},
       "CRealTimeShadow::Update reads unmapped memory at 0x4"},
      {{game::kSiteSlotUpdateNops, game::kSiteSlotUpdate, game::kSiteGuardedEntityCall},
       "CPed::GetBonePosition reads unmapped memory at 0x4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.refused));
    shadow::WorldOptions world{shadow::WorldKind::Alone};
    world.sectorLists = false;  // creation order: the player asks first, and GetRealTimeShadow gives it slot 0 alone
    auto reports = shadow::RunScene(harness::Options(), *shadow::FindScene("lose-object"), world, 200, {},
                                    [&](emu::Process& p) { p.RefuseProtectAt(c.refused); });
    if (*c.problem)
      EXPECT_THAT(Problems(reports), HasSubstr(c.problem));
    else
      EXPECT_EQ(Problems(reports), "");
  }
}

// The frame's call site, run with the manager's update reaching the
// record routine and the camera's part walk by nested runs: the hook's
// tail still sees the registers the frame passed.
TEST(NestedRuns, GiveTheOuterRunItsRegistersBack) {
  Game g;
  const uint32_t ped = g.EnterOne();
  uint32_t record = g.w->Slot(0), clump = g.p.Read32(ped + game::kEntityRenderObject);
  std::optional<emu::Regs> atTail;
  g.p.SetHostEffect(game::kMirrorsBeforeMainRender, [&](emu::HostCallContext& c) { atTail = c.regs; });
  g.w->DoShadowThisFrame(ped);  // kept alive this frame
  g.p.ClearHostCalls();
  emu::Regs regs = harness::HostRegs();
  emu::RunResult r = g.p.RunCallSite(game::kSiteSlotUpdate, regs);
  EXPECT_EQ(r.stoppedAt, game::kSiteSlotUpdate + 5);
  EXPECT_EQ(r.regs.esp, g.p.StackTop());
  ASSERT_TRUE(atTail.has_value());
  EXPECT_EQ(atTail->esp, g.p.StackTop() - 4);
  EXPECT_EQ(atTail->ebx, regs.ebx);
  EXPECT_EQ(atTail->esi, regs.esi);
  EXPECT_EQ(atTail->edi, regs.edi);
  EXPECT_EQ(atTail->ebp, regs.ebp);
  std::vector<uint32_t> reached;
  for (const auto& c : g.p.HostCalls()) {
    reached.push_back(c.address);
    if (c.address == game::kRealTimeShadowUpdate) {
      EXPECT_EQ(c.ecx, record);
    }
    if (c.address == game::kRpClumpForAllAtomics) {
      EXPECT_EQ(c.args.at(0), clump);
    }
  }
  EXPECT_THAT(reached, ::testing::IsSupersetOf({game::kShadowManagerUpdate, game::kRealTimeShadowUpdate,
                                                game::kRpClumpForAllAtomics, game::kAtomicQuickRender,
                                                game::kGetBonePosition}));
}

// The weapon a character holds goes into its shadow from inside the
// record routine's camera walk: placed at the bone matrix the model's
// hierarchy gives (index 5), its parts through the module's callback.
TEST(NestedRuns, DrawTheWeaponIntoItsOwnersShadow) {
  Game g;
  const uint32_t ped = g.EnterOne(/*weapon=*/true);
  uint32_t weapon = g.p.Read32(ped + game::kCharWeaponRenderObject);
  uint32_t frame = g.p.Read32(weapon + game::kRenderObjectFrame);
  g.p.ClearHostCalls();
  ASSERT_THAT(g.w->RunFrame(), IsEmpty());
  bool placed = false, walked = false;
  uint32_t matrices = 0;
  for (const auto& c : g.p.HostCalls()) {
    placed |= c.address == game::kSetGunFlashAlpha && c.ecx == ped;
    walked |= c.address == game::kRpClumpForAllAtomics && c.args.at(0) == weapon &&
              c.args.at(1) - g.p.ModuleBase() < g.p.ModuleSize();
    if (c.address == game::kRpHAnimHierarchyGetMatrixArray) matrices = c.args.at(0);
  }
  EXPECT_TRUE(placed);
  EXPECT_TRUE(walked);
  ASSERT_NE(matrices, 0u);
  // The copy is the bone's matrix: make it recognisable and run once more.
  uint32_t array = 0;
  g.p.SetHostEffect(game::kRpHAnimHierarchyGetMatrixArray, [&](emu::HostCallContext& c) { c.result = array; });
  array = g.p.NewObject(64 * 64, "test matrices");
  for (uint32_t i = 0; i < 16; ++i) g.p.Write32(array + 5 * 64 + 4 * i, 0x1000 + i);
  ASSERT_THAT(g.w->RunFrame(), IsEmpty());
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(g.p.Read32(frame + game::kFrameMatrix + 4 * i), 0x1000 + i);
}

// Exit deletes each record that has an owner, then the owner. Alone, the
// owner's destructor then gives back the record just deleted, with the
// manager still initialised: the game faults there, which is why
// CGame::ShutDownForRestart deletes the world's characters first.
TEST(ShadowManager, ExitWithOwnersFaultsInTheGameAlone) {
  Game g;
  g.EnterTwo();
  try {
    g.w->ShadowManagerExit();
    FAIL() << "Exit gave back no freed record";
  } catch (const emu::Fault& f) {
    EXPECT_THAT(f.what(), HasSubstr("CRealTimeShadowManager::ReturnRealTimeShadow reads deleted record 0"));
  }
}

// Under SA-MP the destructor gives nothing back: the owned records and
// their owners go, the other records and every slot pointer stay until
// Init has made new records.
TEST(ShadowManager, ExitThenInitUnderSamp) {
  Game g(shadow::WorldKind::Samp);
  const auto [first, second] = g.EnterTwo();
  uint32_t owned = g.w->Slot(0), free = g.w->Slot(2);
  g.w->ShadowManagerExit();
  EXPECT_TRUE(g.p.ObjectAt(owned)->deleted);
  EXPECT_FALSE(g.p.ObjectAt(free)->deleted);
  EXPECT_EQ(g.w->Slot(0), owned);
  EXPECT_FALSE(g.w->Alive(first));
  EXPECT_FALSE(g.w->Alive(second));
  EXPECT_THAT(g.w->RunFrame(), IsEmpty());
  g.w->ShadowManagerInit();
  EXPECT_NE(g.w->Slot(0), owned);
  g.w->Enter(g.Plain("c"));
  EXPECT_THAT(g.w->RunFrame(), IsEmpty());
  EXPECT_THAT(g.w->Check(), IsEmpty());
  EXPECT_EQ(g.p.Read32(g.w->Slot(0) + game::kRecordOwner), g.w->Entities().at(0));
}

// Loading a saved game alone: the characters give their records back as
// they are deleted, Exit then deletes no record, and Init's sixteen new
// ones take the slots: the old records and their images are never freed.
TEST(ShadowManager, EachRestartLeavesTheOldRecordsImagesBehind) {
  struct Case {
    const char* ini;
    uint32_t shadow, blur;
    uint64_t leaked;  // per restart
  };
  const Case cases[] = {
      {nullptr, 512, 256, 20971520},                                                 // 20.0 MiB
      {"[Settings]\nResolution=2048\n", 2048, 256, 272629760},                      // 260.0 MiB
      {"[Settings]\nResolution=2048\nBlurResolution=2048\n", 2048, 2048, 536870912},  // 512.0 MiB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini ? c.ini : "no settings file");
    EXPECT_EQ(c.leaked, 16ull * 4 * (uint64_t(c.shadow) * c.shadow + uint64_t(c.blur) * c.blur));
    auto fs = std::make_shared<emu::FileSystem>();
    if (c.ini) fs->WriteFile("C:\\Games\\GTA San Andreas\\Corvanthelmix.ini", c.ini);
    uint64_t last = 0;
    auto reports = shadow::RunScene(harness::Options(fs), *shadow::FindScene("restart"),
                                    {shadow::WorldKind::Alone}, 450, [&](const shadow::FrameReport& r) {
                                      if (r.frame == 199) EXPECT_EQ(r.leakedImageBytes, 0u);
                                      if (r.frame == 200) EXPECT_EQ(r.leakedImageBytes, c.leaked);
                                      if (r.frame == 400) EXPECT_EQ(r.leakedImageBytes, 2 * c.leaked);
                                      last = r.leakedImageBytes;
                                    });
    EXPECT_EQ(Problems(reports), "");
    EXPECT_EQ(last, 2 * c.leaked);
  }
}

// --- the game's models where the module is not in the way -------------------------

// With 0x706BCC left as the game has it, quality 2 passes a ped of type
// PED_TYPE_PLAYER1: SA-MP's remote players too, not an ordinary character.
TEST(GameModels, HighQualityGivesShadowsToEveryPlayerTypePed) {
  Game g(shadow::WorldKind::Samp, harness::Options(),
         [](emu::Process& p) { p.RefuseProtectAt({game::kSiteRequestQualityJump}); });
  shadow::Character remote = g.Plain("remote");
  remote.origin = shadow::Origin::RemotePlayer;
  const uint32_t civilian = g.w->Enter(g.Plain("ped")), player = g.w->Enter(remote);
  ASSERT_THAT(g.w->RunFrame(), IsEmpty());
  EXPECT_NE(g.p.Read32(player + game::kEntityShadowRecord), 0u);
  EXPECT_EQ(g.p.Read32(civilian + game::kEntityShadowRecord), 0u);
  EXPECT_THAT(g.w->Check(), IsEmpty());
}

// A new record starts at the intensity the byte at 0x706A54 holds: the
// module's 100, or, where its write was refused, the image's own byte; the
// frame's update then adds its step. The local player's record is the
// module's binding's, at 100 either way. ped-1's record is new in the
// first frame it holds slot 1's: frame 0 as the render list was made;
// frame 1 in the sectors' order, where ped-1, the newer, asks first at
// frame 0 and takes slot 0's record, which the player's binding takes back.
TEST(GameModels, ANewRecordTakesTheIntensityOfTheByteAt0x706A54) {
  const int image = game::CodeFill(game::kSiteNewRecordIntensity);
  ASSERT_LT(image + 6, 100) << "the image's byte would not show";
  for (bool sectors : {false, true})
    for (bool refused : {false, true}) {
      SCOPED_TRACE(std::string(sectors ? "sectors, " : "creation, ") + (refused ? "refused" : "written"));
      shadow::WorldOptions world{shadow::WorldKind::Samp};
      world.sectorLists = sectors;
      auto reports = shadow::RunScene(harness::Options(), *shadow::FindScene("weapon"), world, 3, {},
                                      [&](emu::Process& p) {
                                        if (refused) p.RefuseProtectAt({game::kSiteNewRecordIntensity});
                                      });
      ASSERT_EQ(Problems(reports), "");
      const int first = sectors ? 1 : 0;
      if (sectors) EXPECT_THAT(reports.at(0).slots, HasSubstr("0:player/100 1:. ")) << "frame 0";
      for (int frame : {first, first + 1}) {
        const std::string ped = refused ? std::to_string(image + 3 * (frame - first + 1)) : "100";
        EXPECT_THAT(reports.at(frame).slots, HasSubstr("0:player/100 1:ped-1/" + ped + " ")) << "frame " << frame;
      }
    }
}

// The game's own request in CPed::PreRenderAfterTest (the module's three
// places there refused, quality 3): past the distance compare (the
// unsquared distance against 225, as the reversed function shows), out of
// water, not lying unless ducking (a dead one's lying decides nothing), in
// a vehicle only on a bike, on foot entering a car as its driver only when
// that car is a bike; the round shadow where no record is pointed to (in a
// vehicle only while leaving it or dragging a ped from it), and past the
// quality test only with a request; at quality 2 a ped that is no player
// gets the round shadow only. A ped 20 m away asks and gets a record,
// which the module's sweep gives back.
TEST(GameModels, PreRenderAfterTestAsksPastItsTests) {
  struct Case {
    const char* what;
    uint8_t quality;
    emu::Position at;
    std::function<void(shadow::World&, uint32_t)> set;
    bool asks, record, round;
  };
  const Case cases[] = {
      {"near, on foot", 3, {3, 0, 0}, {}, true, true, false},
      {"20 m away", 3, {20, 0, 0}, {}, true, false, false},
      {"in water", 3, {3, 0, 0}, [](shadow::World& w, uint32_t e) { w.SetSubmerged(e, true); }, false, false,
       false},
      {"lying", 3, {3, 0, 0}, [](shadow::World& w, uint32_t e) { w.SetLying(e, true); }, false, false, false},
      {"lying, ducking", 3, {3, 0, 0}, [](shadow::World& w, uint32_t e) { w.SetLying(e, true, true); }, true,
       true, false},
      {"in a car", 3, {3, 0, 0}, [](shadow::World& w, uint32_t e) { w.SetVehicle(e, shadow::Vehicle::Car); },
       false, false, false},
      {"on a bike", 3, {3, 0, 0}, [](shadow::World& w, uint32_t e) { w.SetVehicle(e, shadow::Vehicle::Bike); },
       true, true, false},
      {"lying, dead", 3, {3, 0, 0},
       [](shadow::World& w, uint32_t e) {
         w.SetLying(e, true);
         w.SetDead(e, true);
       },
       true, true, false},
      {"entering a car", 3, {3, 0, 0},
       [](shadow::World& w, uint32_t e) { w.SetTask(e, shadow::PedTask::EnterCarAsDriver, shadow::Vehicle::Car); },
       false, false, false},
      {"entering a bike", 3, {3, 0, 0},
       [](shadow::World& w, uint32_t e) { w.SetTask(e, shadow::PedTask::EnterCarAsDriver, shadow::Vehicle::Bike); },
       true, true, false},
      {"entering, no target car", 3, {3, 0, 0},
       [](shadow::World& w, uint32_t e) { w.SetTask(e, shadow::PedTask::EnterCarAsDriver); }, false, false, false},
      {"in a car, leaving it", 3, {3, 0, 0},
       [](shadow::World& w, uint32_t e) {
         w.SetVehicle(e, shadow::Vehicle::Car);
         w.SetTask(e, shadow::PedTask::LeaveCar);
       },
       false, false, false},
      {"quality 2, no player", 2, {3, 0, 0}, {}, false, false, true},
      {"quality 2, entering a car", 2, {3, 0, 0},
       [](shadow::World& w, uint32_t e) { w.SetTask(e, shadow::PedTask::EnterCarAsDriver, shadow::Vehicle::Car); },
       false, false, true},
      {"quality 2, in a car", 2, {3, 0, 0}, [](shadow::World& w, uint32_t e) { w.SetVehicle(e, shadow::Vehicle::Car); },
       false, false, false},
      {"quality 2, in a car, leaving it", 2, {3, 0, 0},
       [](shadow::World& w, uint32_t e) {
         w.SetVehicle(e, shadow::Vehicle::Car);
         w.SetTask(e, shadow::PedTask::LeaveCar);
       },
       false, false, true},
      {"quality 2, in a car, dragging a ped from it", 2, {3, 0, 0},
       [](shadow::World& w, uint32_t e) {
         w.SetVehicle(e, shadow::Vehicle::Car);
         w.SetTask(e, shadow::PedTask::DragPedFromCar);
       },
       false, false, true},
      {"quality 2, on foot, a leaving task", 2, {3, 0, 0},
       [](shadow::World& w, uint32_t e) { w.SetTask(e, shadow::PedTask::LeaveCar); }, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Game g(shadow::WorldKind::Alone, harness::Options(),
           [](emu::Process& p) {
             p.RefuseProtectAt({game::kSiteEntityShadowRequest, game::kSitePedQualityJump,
                                game::kSitePedShadowRequestNops});
           },
           shadow::PoolOrder::LowestFreed, c.quality);
    shadow::Character ped = g.Plain("ped");
    ped.at = c.at;
    const uint32_t e = g.w->Enter(ped);
    if (c.set) c.set(*g.w, e);
    // The first frame's slot update raises the shadow strength from 0.
    ASSERT_THAT(g.w->RunFrame(), IsEmpty());
    ASSERT_THAT(g.w->RunFrame(), IsEmpty());
    EXPECT_EQ(g.w->LastSlotUse().asking, c.asks ? 1 : 0);
    EXPECT_EQ(g.p.Read32(e + game::kEntityShadowRecord) != 0, c.record);
    EXPECT_EQ(g.w->LastShadowUse().round, c.round ? std::vector<std::string>{"ped"} : std::vector<std::string>{});
  }
}

// CCutsceneObject::PreRender asks whatever its distance, by the module's
// hook at 0x5B1F3C or the game's own call (which asks beyond 15 m too),
// and stores the round shadow while it has no record: near, made again
// once sixteen nearer characters took the records, it keeps the round one;
// beyond the distance the round shadow's own test stores none.
TEST(GameModels, CutsceneObjectAsksWithoutTestsAndTakesTheRoundShadowWithoutARecord) {
  for (bool refused : {false, true}) {
    for (float x : {12.f, 20.f}) {
      SCOPED_TRACE(std::string(refused ? "the game's own request" : "the module's") + " at " + std::to_string(x));
      Game g(shadow::WorldKind::Alone, harness::Options(), [&](emu::Process& p) {
        if (refused) p.RefuseProtectAt({game::kSiteGuardedShadowRequest});
      });
      shadow::Character object;
      object.name = "object";
      object.cutscene = true;
      object.at = {x, 0, 0};
      g.w->Enter(object);
      ASSERT_THAT(g.w->RunFrame(), IsEmpty());
      EXPECT_EQ(g.w->LastSlotUse().asking, x < 15 || refused ? 1 : 0);
      for (int i = 0; i < 16; ++i) {
        shadow::Character ped = g.Plain("ped-" + std::to_string(i));
        ped.at = {2 + 0.2f * float(i), 1, 0};
        g.w->Enter(ped);
      }
      g.w->Leave(g.w->Entities().front());  // the object, made again behind them
      ASSERT_THAT(g.w->RunFrame(), IsEmpty());
      const uint32_t again = g.w->Enter(object);
      for (int i = 0; i < 3; ++i) ASSERT_THAT(g.w->RunFrame(), IsEmpty());
      EXPECT_EQ(g.p.Read32(again + game::kEntityShadowRecord), 0u);
      EXPECT_EQ(g.w->LastShadowUse().round, x < 15 ? std::vector<std::string>{"object"} : std::vector<std::string>{});
    }
  }
}

// A character without its RwObject fails the render list's visibility
// test and is never pre-rendered; the sweep gives its record back. One off
// screen stops asking, and its record fades out through the game's own
// release: 34 frames from full intensity.
TEST(GameModels, OnlyVisibleCharactersArePreRendered) {
  Game g;
  const auto [hidden, away] = g.EnterTwo();
  const uint32_t hiddenRecord = g.p.Read32(hidden + game::kEntityShadowRecord);
  const uint32_t awayRecord = g.p.Read32(away + game::kEntityShadowRecord);
  for (int i = 0; i < 40; ++i) ASSERT_THAT(g.w->RunFrame(), IsEmpty());  // full intensity
  g.w->LoseObject(hidden);
  g.w->SetOnScreen(away, false);
  ASSERT_THAT(g.w->RunFrame(), IsEmpty());
  for (const emu::HostCall& c : g.p.HostCalls()) {
    EXPECT_FALSE(c.address == game::kUpdateRpHAnim && (c.ecx == hidden || c.ecx == away));
    EXPECT_FALSE(c.address == game::kDoShadowThisFrame && !c.args.empty() &&
                 (c.args[0] == hidden || c.args[0] == away));
  }
  EXPECT_EQ(g.p.Read32(hiddenRecord + game::kRecordOwner), 0u);
  EXPECT_EQ(g.p.Read32(hidden + game::kEntityShadowRecord), 0u);
  for (int i = 1; i < 33; ++i) ASSERT_THAT(g.w->RunFrame(), IsEmpty());
  EXPECT_EQ(g.p.Read32(awayRecord + game::kRecordOwner), away);
  ASSERT_THAT(g.w->RunFrame(), IsEmpty());
  EXPECT_EQ(g.p.Read32(awayRecord + game::kRecordOwner), 0u);
  EXPECT_EQ(g.p.Read32(away + game::kEntityShadowRecord), 0u);
  EXPECT_THAT(g.w->Check(), IsEmpty());
}

// StoreShadowToBeRendered keeps 48 shadows a frame, and the count goes
// back to 0 only after RenderStoredShadows: the player and 39 others near,
// with records for sixteen, store 24 round shadows in the pre-render, then
// the cars parked among them theirs, then the records theirs in the
// manager's update, where the last slots' go past the cap.
TEST(GameModels, FortyEightShadowsAFrameTheRecordsStoredLast) {
  for (int cars : {0, 12}) {
    SCOPED_TRACE(std::to_string(cars) + " cars");
    Game g;
    for (int i = 0; i < 40; ++i) {
      shadow::Character ped = g.Plain(i ? "ped-" + std::to_string(i) : "player");
      const float d = 1.5f + 10.5f * float(i) / 39, a = 0.7f * float(i);
      ped.at = {d * std::cos(a), d * std::sin(a), 0};
      const uint32_t e = g.w->Enter(ped);
      if (!i) g.w->SetPlayer(e);
    }
    for (int i = 0; i < cars; ++i) g.w->ParkCar({3.0f + float(i) / 2, -2, 0});
    for (int frame = 0; frame < 80; ++frame) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      ASSERT_THAT(g.w->RunFrame(), IsEmpty());
      const shadow::ShadowUse u = g.w->LastShadowUse();
      EXPECT_EQ(u.vehicles, cars);
      EXPECT_EQ(u.cappedOthers, 0);
      if (frame < 75) continue;  // every record given and shown
      EXPECT_EQ(u.round.size(), 24u);
      EXPECT_EQ(u.dynamic.size(), cars ? 12u : 16u);
      std::vector<std::string> last;
      for (uint32_t slot = 12; cars && slot < 16; ++slot) last.push_back(g.w->NameOf(g.w->SlotOwner(slot)));
      EXPECT_EQ(u.capped, last);
    }
  }
}

// With the camera looking along +x, 70 degrees across, the render lists
// test the bounding sphere (1 m) and occlusion, the store routines a 2 m
// sphere of their own: a character just past the edge, or behind a wall,
// stops asking, yet its record's shadow is stored while it fades; one at
// the camera's back has neither.
TEST(GameModels, TheViewsThreeTestsAndOcclusionApart) {
  struct Case {
    const char* what;
    emu::Position at;
    bool occluded, asks, drawn;
  };
  const Case cases[] = {
      {"in view", {8, 4, 0}, false, true, true},
      {"just past the edge", {8, 7.4f, 0}, false, false, true},
      {"past the shadow's sphere too", {8, 8.4f, 0}, false, false, false},
      {"behind the camera", {-8, 0, 0}, false, false, false},
      {"behind a wall", {8, 4, 0}, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Game g;
    g.w->SetCameraView(shadow::CCamera::View{0, 0.61f, 0.47f});
    shadow::Character ped = g.Plain("ped");
    ped.at = {8, 4, 0};
    const uint32_t e = g.w->Enter(ped);
    for (int i = 0; i < 40; ++i) ASSERT_THAT(g.w->RunFrame(), IsEmpty());
    g.w->MoveTo(e, c.at);
    g.w->SetOccluded(e, c.occluded);
    ASSERT_THAT(g.w->RunFrame(), IsEmpty());
    EXPECT_EQ(g.w->LastSlotUse().asking, c.asks ? 1 : 0);
    EXPECT_EQ(g.w->LastShadowUse().dynamic, c.drawn ? std::vector<std::string>{"ped"} : std::vector<std::string>{});
    EXPECT_EQ(g.w->LastShadowUse().offScreenRenders, c.drawn ? 0 : 1);
  }
}

// The render lists as PreRender walks them: CWorld's 50 m sectors row by
// row (the origin is a corner of four), the newest first within a sector,
// a move within one keeping the place and one into another going to its
// head; then a driver off screen, its car on the invisible list within
// 30 m of the camera; one on foot off screen is not pre-rendered.
TEST(GameModels, SectorListsGiveTheAskingOrder) {
  Game g;
  auto enter = [&](const std::string& name, emu::Position at, bool onScreen = true) {
    shadow::Character c = g.Plain(name);
    c.at = at;
    c.onScreen = onScreen;
    return g.w->Enter(c);
  };
  const uint32_t a = enter("a", {1, 1, 0});
  enter("b", {2, 2, 0});
  enter("c", {-1, 1, 0});
  enter("d", {1, -1, 0});
  const uint32_t driver = enter("driver", {5, 0, 0}, false);
  g.w->SetVehicle(driver, shadow::Vehicle::Car);
  enter("walker", {4, 0, 0}, false);
  auto order = [&] {
    EXPECT_THAT(g.w->RunFrame(), IsEmpty());
    std::vector<std::string> names;
    for (const shadow::Reach& r : g.w->ReachedWithin()) names.push_back(g.w->NameOf(r.entity));
    return names;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(order(), (V{"d", "c", "b", "a", "driver"}));
  g.w->MoveTo(a, {3, 3, 0});
  EXPECT_EQ(order(), (V{"d", "c", "b", "a", "driver"}));
  g.w->MoveTo(a, {-2, 2, 0});
  EXPECT_EQ(order(), (V{"d", "a", "c", "b", "driver"}));
  // Beyond the shadow distance its car is still pre-rendered, and with it
  // the driver, until the car leaves the square.
  auto preRendered = [&](uint32_t e) {
    for (const emu::HostCall& c : g.p.HostCalls())
      if (c.address == game::kUpdateRpHAnim && c.ecx == e) return true;
    return false;
  };
  EXPECT_FALSE(preRendered(g.w->Entities().back()));  // the walker
  g.w->MoveTo(driver, {29, 0, 0});
  EXPECT_EQ(order(), (V{"d", "a", "c", "b"}));
  EXPECT_TRUE(preRendered(driver));
  g.w->MoveTo(driver, {31, 0, 0});
  EXPECT_EQ(order(), (V{"d", "a", "c", "b"}));
  EXPECT_FALSE(preRendered(driver));
}

// The ped pool holds 140 alone and 240 under SA-MP's patches, and SA-MP,
// having nulled CPopulation::AddPed, makes no ambient ped.
TEST(GameModels, PedPoolsTakeTheWorldsSizeAndSampMakesNoAmbientPed) {
  for (auto [kind, capacity] : {std::pair{shadow::WorldKind::Alone, 140}, {shadow::WorldKind::Samp, 240}}) {
    SCOPED_TRACE(shadow::WorldName(kind));
    Game g(kind);
    for (int i = 0; i < capacity; ++i) g.w->Enter(g.Plain("ped-" + std::to_string(i)));
    try {
      g.w->Enter(g.Plain("one more"));
      ADD_FAILURE() << "the pool took one more";
    } catch (const emu::Fault& f) {
      EXPECT_THAT(f.what(), HasSubstr("the ped pool is full"));
    }
  }
  Game samp(shadow::WorldKind::Samp);
  shadow::Character ambient;
  ambient.name = "ambient";
  EXPECT_THROW(samp.w->Enter(ambient), emu::Fault);
}

// SA-MP makes player id n at player slot n + 2, for ids below its
// MAX_PLAYERS of 200: slots 2 to 201 take remote players, the last of them
// found by FindPlayerPed through CWorld::PlayerInFocus, and no slot is left
// for a 201st.
TEST(GameModels, RemotePlayersTakeSlotsUpToSampsTwoHundredIds) {
  Game g(shadow::WorldKind::Samp);
  shadow::Character remote;
  remote.origin = shadow::Origin::RemotePlayer;
  uint32_t last = 0;
  for (int i = 0; i < 200; ++i) {
    remote.name = "remote-" + std::to_string(i);
    last = g.w->Enter(remote);
  }
  EXPECT_EQ(g.p.Read32(game::kLocalPlayerPed + 201 * 0x190), last);
  g.w->FocusDuringProcess(201);
  EXPECT_THAT(g.w->RunFrame(), IsEmpty());
  remote.name = "one more";
  EXPECT_THROW(g.w->Enter(remote), emu::Fault);
  EXPECT_THROW(g.w->SetRemotePlayer(202, last), emu::Fault);
}

// --- slot use -----------------------------------------------------------------------

// With more characters near the camera than records, every record serves
// a character: sixteen whenever sixteen or more reach the request hooks
// drawable within the distance (the module passes on only the nearest of
// them), unless a record is still fading for one that left or was no
// longer asked for.
TEST(SlotUse, SixteenCharactersServedWhenMoreAreNear) {
  for (shadow::WorldKind world : {shadow::WorldKind::Samp, shadow::WorldKind::Alone}) {
    SCOPED_TRACE(shadow::WorldName(world));
    int full = 0, fading = 0;
    auto reports = shadow::RunScene(harness::Options(), *shadow::FindScene("many-near"), {world}, kFrames,
                                    [&](const shadow::FrameReport& r) {
                                      if (r.frame == 0 || r.use.reaching < 16) return;
                                      if (r.use.fading) {
                                        ++fading;
                                        return;
                                      }
                                      EXPECT_EQ(r.use.owners, 16) << "frame " << r.frame;
                                      ++full;
                                    });
    EXPECT_EQ(Problems(reports), "");
    EXPECT_GT(full, 100);
    EXPECT_GT(fading, 0);
  }
}

// --- the images ------------------------------------------------------------------

TEST(ShadowImages, TakeTheSizeBytesWhenInitRuns) {
  struct Case {
    const char* ini;   // settings file, or null
    bool lateLoad;     // Init ran before the module was loaded
    uint32_t shadow, blur;
  };
  const Case cases[] = {
      {nullptr, false, 512, 256},
      {"[Settings]\nResolution=2048\nBlurResolution=2048\n", false, 2048, 2048},
      {"[Settings]\nResolution=100\nBlurResolution=4096\n", false, 128, 2048},
      // No restart in a running game: the game's own sizes stay.
      {"[Settings]\nResolution=2048\n", true, 128, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini ? c.ini : "no settings file");
    auto fs = std::make_shared<emu::FileSystem>();
    if (c.ini) fs->WriteFile("C:\\Games\\GTA San Andreas\\Corvanthelmix.ini", c.ini);
    emu::Process p(harness::Options(fs));
    shadow::WriteGameSizeBytes(p);
    shadow::World w(p);
    if (c.lateLoad) w.ShadowManagerInit();
    ASSERT_EQ(p.Attach(), 1u);
    if (!c.lateLoad) w.ShadowManagerInit();
    EXPECT_EQ(w.LiveImageBytes(), shadow::VideoMemoryBytes(c.shadow, c.blur));
    EXPECT_THAT(w.Check(), IsEmpty());
  }
}

// --- video memory in the player's files ------------------------------------------

std::string ReadSource(const std::string& path) {
  std::ifstream in(std::string(SOURCE_DIR) + "/" + path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What each load of a saved game leaves behind, as the player's README
// gives it: sixteen records' images at the restart test's sizes.
TEST(VideoMemory, DocumentedRestartFiguresMatchTheLeak) {
  const std::string text = ReadSource("package/README.txt");
  for (const auto& [shadowSide, blurSide] : {std::pair{512u, 256u}, {2048u, 256u}, {2048u, 2048u}}) {
    const uint64_t leaked = 16ull * 4 * (uint64_t(shadowSide) * shadowSide + uint64_t(blurSide) * blurSide);
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.1f MiB", double(leaked) / 1048576.0);
    EXPECT_THAT(text, HasSubstr(figure));
  }
}

TEST(VideoMemory, DocumentedFiguresMatchTheModelsFormula) {
  EXPECT_EQ(shadow::VideoMemoryBytes(512, 256), 21495808u);  // the defaults
  // Each row: Resolution, BlurResolution, then "about N MiB".
  static const std::regex row(R"((\d+) +(\d+) +about ([0-9.]+) MiB)");
  for (const char* file : {"package/Corvanthelmix.ini", "package/README.txt", "README.md"}) {
    SCOPED_TRACE(file);
    std::string text = ReadSource(file);
    EXPECT_THAT(text, HasSubstr("1,048,576 bytes"));
    int rows = 0;
    bool defaults = false;
    for (std::sregex_iterator m(text.begin(), text.end(), row), end; m != end; ++m, ++rows) {
      uint32_t shadowSide = std::stoul((*m)[1]), blurSide = std::stoul((*m)[2]);
      double mib = double(shadow::VideoMemoryBytes(shadowSide, blurSide)) / 1048576.0;
      SCOPED_TRACE(m->str());
      EXPECT_EQ((*m)[3].str(), [&] {
        char s[32];
        std::snprintf(s, sizeof s, "%.1f", std::round(mib * 10) / 10);
        return std::string(s);
      }());
      defaults |= shadowSide == 512 && blurSide == 256;
    }
    EXPECT_GE(rows, 4);
    EXPECT_TRUE(defaults);
  }
}

}  // namespace
