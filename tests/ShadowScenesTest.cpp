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

#include "Harness.h"
#include "ShadowScenes.h"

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

class Scenes : public ::testing::TestWithParam<std::tuple<std::string, uint32_t>> {};

TEST_P(Scenes, RunsEveryFrameWithNoCheckFailing) {
  const auto& [name, base] = GetParam();
  const shadow::Scene* scene = shadow::FindScene(name);
  ASSERT_NE(scene, nullptr);
  emu::ProcessOptions options = harness::Options();
  if (base) options.loadBase = base;
  auto reports = shadow::RunScene(options, *scene, kFrames);
  EXPECT_EQ(Problems(reports), "");
  EXPECT_EQ(reports.size(), size_t(kFrames));
}

std::vector<std::string> SceneNames() {
  std::vector<std::string> names;
  for (const shadow::Scene& s : shadow::Scenes()) names.push_back(s.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Scenes,
    ::testing::Combine(::testing::ValuesIn(SceneNames()), ::testing::Values(0u, harness::kMovedBase)),
    [](const auto& info) {
      std::string n = std::get<0>(info.param) + (std::get<1>(info.param) ? "_moved" : "");
      for (char& c : n)
        if (c == '-') c = '_';
      return n;
    });

// A world of its own, for the cases below: the module attached over the
// game's bytes, the manager's Init run.
struct Game {
  explicit Game(emu::ProcessOptions options = harness::Options()) : p(std::move(options)) {
    shadow::WriteGameSizeBytes(p);
    EXPECT_EQ(p.Attach(), 1u);
    w = std::make_unique<shadow::World>(p);
    w->ManagerInit();
  }
  emu::Process p;
  std::unique_ptr<shadow::World> w;

  // A character named "ped" (holding a weapon or not) in the world for one
  // clean frame.
  uint32_t EnterOne(bool weapon = false) {
    shadow::Character character;
    character.name = "ped";
    character.weapon = weapon;
    const uint32_t ped = w->Enter(character);
    EXPECT_THAT(w->RunFrame(), ::testing::IsEmpty());
    return ped;
  }

  // Two characters, "a" and "b", in the world for one clean frame.
  std::pair<uint32_t, uint32_t> EnterTwo() {
    shadow::Character a, b;
    a.name = "a";
    b.name = "b";
    const uint32_t first = w->Enter(a), second = w->Enter(b);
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

TEST(FrameChecks, FindALinkToAnotherOwnersRecord) {
  Game g;
  const auto [first, second] = g.EnterTwo();
  g.p.Write32(second + game::kEntityShadowRecord, g.p.Read32(first + game::kEntityShadowRecord));
  EXPECT_THAT(g.w->Check(), ::testing::ElementsAre(
                                "slot 1's record is owned by b, whose link names slot 0's record",
                                "b's link names slot 0's record, whose owner is a"));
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
      {{0x53EA08, 0x53EA12}, ""},
      {{0x53EA08, 0x53EA12, 0x706B29}, "CRealTimeShadow::Update reads unmapped memory at 0x4"},
      {{0x53EA08, 0x53EA12, 0x707CF1}, "CPed::GetBonePosition reads unmapped memory at 0x4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.refused));
    auto reports = shadow::RunScene(harness::Options(), *shadow::FindScene("lose-object"), 200, {},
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
  g.p.SetHostEffect(game::kSlotUpdateTail, [&](emu::HostCallContext& c) { atTail = c.regs; });
  g.w->RequestShadow(ped);  // kept alive this frame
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
    if (c.address == game::kRecordProcess) {
      EXPECT_EQ(c.ecx, record);
    }
    if (c.address == game::kForAllParts) {
      EXPECT_EQ(c.args.at(0), clump);
    }
  }
  EXPECT_THAT(reached, ::testing::IsSupersetOf({game::kManagerUpdate, game::kRecordProcess,
                                                game::kForAllParts, game::kRenderPart,
                                                game::kEntityGuarded}));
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
    placed |= c.address == game::kWeaponPlaced && c.ecx == ped;
    walked |= c.address == game::kForAllParts && c.args.at(0) == weapon &&
              c.args.at(1) - g.p.ModuleBase() < g.p.ModuleSize();
    if (c.address == game::kBoneMatrices) matrices = c.args.at(0);
  }
  EXPECT_TRUE(placed);
  EXPECT_TRUE(walked);
  ASSERT_NE(matrices, 0u);
  // The copy is the bone's matrix: make it recognisable and run once more.
  uint32_t array = 0;
  g.p.SetHostEffect(game::kBoneMatrices, [&](emu::HostCallContext& c) { c.result = array; });
  array = g.p.NewObject(64 * 64, "test matrices");
  for (uint32_t i = 0; i < 16; ++i) g.p.Write32(array + 5 * 64 + 4 * i, 0x1000 + i);
  ASSERT_THAT(g.w->RunFrame(), IsEmpty());
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(g.p.Read32(frame + game::kFrameMatrix + 4 * i), 0x1000 + i);
}

// Exit deletes the records that have an owner and the owners; the module
// leaves the slots alone until Init has made new records.
TEST(ShadowManager, ExitThenInit) {
  Game g;
  const auto [first, second] = g.EnterTwo();
  uint32_t owned = g.w->Slot(0), free = g.w->Slot(2);
  g.w->ManagerExit();
  EXPECT_TRUE(g.p.ObjectAt(owned)->deleted);
  EXPECT_FALSE(g.p.ObjectAt(free)->deleted);
  EXPECT_EQ(g.w->Slot(0), owned);
  EXPECT_FALSE(g.w->Alive(first));
  EXPECT_FALSE(g.w->Alive(second));
  EXPECT_THAT(g.w->RunFrame(), IsEmpty());
  g.w->ManagerInit();
  EXPECT_NE(g.w->Slot(0), owned);
  shadow::Character c;
  c.name = "c";
  g.w->Enter(c);
  EXPECT_THAT(g.w->RunFrame(), IsEmpty());
  EXPECT_THAT(g.w->Check(), IsEmpty());
  EXPECT_EQ(g.p.Read32(g.w->Slot(0) + game::kRecordOwner), g.w->Entities().at(0));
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
    if (c.lateLoad) w.ManagerInit();
    ASSERT_EQ(p.Attach(), 1u);
    if (!c.lateLoad) w.ManagerInit();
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
