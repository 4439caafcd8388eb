// The module's later look at the game: changes other plug-ins make to host
// code after the attach, each told by one line at the first look after it
// (the first frame with the shadow manager ready, then every
// kLaterLookInterval such frames), once in the process; a look writes nothing and changes nothing
// the hooks do.
#include <gmock/gmock.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "HostChanges.h"
#include "LaterChanges.h"
#include "StartupCases.h"

namespace {

using namespace startup;
namespace game = emu::game;
using ::testing::IsEmpty;

// Frames with the manager ready from one look to the next.
constexpr int kInterval = int(game::kLaterLookInterval);

using lines::ChangedBy;
using lines::ChangedBytes;
using lines::kManagerCallBack;
using lines::kManagerOff;
using lines::kNoFileName;
using lines::kNoModule;
using lines::ShadowCallTaken;

// The line each change of the table gives, if any.
std::vector<std::string> LinesFor(const std::string& change) {
  if (change == "crash-fix") return {kManagerOff};
  if (change == "silentpatch") return {ShadowCallTaken(kDir + "\\SilentPatchSA.asi")};
  if (change == "sampfix") return {kManagerCallBack};
  if (change == "retarget") return {ChangedBy(kDir + "\\scripts\\OtherShadows.asi", "0x706B29")};
  if (change == "trampoline") return {ChangedBy(kNoModule, "0x705C4A")};
  if (change == "other-bytes") return {ChangedBytes("0x706A54")};
  // SA-MP's own patches write the module's bytes at 0x53EA08 and touch no
  // other place of the module; sampfix-no-ped-shadows leaves the manager to
  // the module; the stencil
  // branch stays EB 00 under MixSets' EB; skygfx changes calls beside the
  // module's places.
  return {};
}

const game::LaterChange& Change(const std::string& name) {
  const game::LaterChange* c = game::FindLaterChange(name);
  if (!c) throw std::runtime_error("no later change " + name);
  return *c;
}

// What one frame did: the host calls (return addresses dropped), the
// service calls by name, the registers at its end.
struct Frame {
  std::vector<emu::HostCall> calls;
  std::vector<std::string> services;
  emu::Regs regs;
};

// A game started with the module (manager not ready at the attach, as in a
// normal start-up), then a small world: the player, drawable, and a record
// in slot 0 that the player owns.
class Game {
 public:
  explicit Game(emu::ProcessOptions options = Options(NewFiles()),
                std::vector<uint32_t> refused = {}) {
    fs_ = options.fileSystem;
    p_ = harness::NewProcess(std::move(options));
    if (!refused.empty()) p_->RefuseProtectAt(refused);
    EXPECT_EQ(p_->Attach(), 1u);
    p_->SetProtectRefusal(nullptr);
    attachLines_ = AllLines().size();
    player_ = harness::NewEntity(*p_);
    record_ = harness::NewRecord(*p_, player_, 0);
    p_->Write32(game::kShadowSlots, record_);
    p_->Write32(game::kLocalPlayerPed, player_);
    p_->Write16(game::kShadowStrength, 200);
    p_->Write8(game::kShadowManager, 1);
  }

  emu::Process& P() { return *p_; }
  int Frames() const { return frames_; }

  void Make(const std::string& change) { game::MakeLaterChange(*p_, Change(change), kDir); }

  Frame Run() {
    ++frames_;
    p_->ClearHostCalls();
    p_->ClearServiceCalls();
    const emu::Regs in = harness::HostRegs();
    Frame f;
    f.regs = game::RunShadowFrame(*p_, in).regs;
    f.calls = harness::CallsOf(*p_);
    for (const auto& s : p_->ServiceCalls()) f.services.push_back(s.name);
    EXPECT_EQ(f.regs.esp, p_->StackTop());
    EXPECT_EQ(f.regs.ebx, in.ebx);
    EXPECT_EQ(f.regs.esi, in.esi);
    EXPECT_EQ(f.regs.edi, in.edi);
    EXPECT_EQ(f.regs.ebp, in.ebp);
    return f;
  }
  // Frames until `count` have run in all.
  void RunUntil(int count) {
    while (frames_ < count) Run();
  }

  std::vector<std::string> AllLines() const { return LogMessagesAt(*fs_, kLogPath); }
  // The lines logged after the attach.
  std::vector<std::string> LookLines() const {
    std::vector<std::string> all = AllLines();
    return {all.begin() + std::min(attachLines_, all.size()), all.end()};
  }

 private:
  std::shared_ptr<emu::FileSystem> fs_;
  std::unique_ptr<emu::Process> p_;
  size_t attachLines_ = 0;
  int frames_ = 0;
  uint32_t player_ = 0, record_ = 0;
};

std::vector<emu::GuestWrite> HostCodeWrites(const emu::Process& p) {
  std::vector<emu::GuestWrite> inside;
  for (const auto& w : p.GuestWrites())
    if (w.address < game::kCodeEnd && w.address + w.size > game::kCodeBegin) inside.push_back(w);
  return inside;
}

// --- each change, made before the first look or between two later ones ------------

TEST(LaterLook, EachChangeGivesItsLineOnceAtTheNextLook) {
  // Made before frame `before`; the look that finds it runs on frame `look`.
  struct Timing {
    const char* what;
    int before, look;
  };
  const Timing timings[] = {
      {"before the first look", 1, 1},
      {"between the first two looks", 1 + kInterval / 2, 1 + kInterval},
      {"just before the second look", 1 + kInterval, 1 + kInterval},
  };
  for (const game::LaterChange& change : game::LaterChanges()) {
    for (const Timing& t : timings) {
      SCOPED_TRACE(std::string(change.name) + ", " + t.what);
      Game g;
      g.RunUntil(t.before - 1);
      g.Make(change.name);
      const Snapshot changed = g.P().HostSnapshot();
      g.P().ClearWrites();
      g.RunUntil(t.look - 1);
      EXPECT_THAT(g.LookLines(), IsEmpty());
      EXPECT_THAT(HostCodeWrites(g.P()), IsEmpty());
      g.P().ClearWrites();
      const Frame look = g.Run();
      EXPECT_EQ(g.LookLines(), LinesFor(change.name));
      // Of its own, the module stores to its frame counter and its record of
      // what it told.
      EXPECT_LE(harness::ModuleStateStores(g.P()).size(), 2u);
      const Frame after = g.Run();
      // The hooks do on a look's frame what they do on any other.
      EXPECT_EQ(look.calls, after.calls);
      g.RunUntil(t.look + 2 * kInterval + 1);
      EXPECT_EQ(g.LookLines(), LinesFor(change.name)) << "logged again by a later look";
      EXPECT_EQ(FirstDifference(changed, g.P().HostSnapshot()), std::nullopt);
      EXPECT_THAT(HostCodeWrites(g.P()), IsEmpty());
    }
  }
}

// The hooks' work on frames with and without a changed host: the host's own
// bytes at 0x53EA08 run first on a frame, and nothing else differs.
TEST(LaterLook, HooksDoTheSameWhateverTheLookFinds) {
  Game plain;
  const Frame expected = plain.Run();
  ASSERT_FALSE(expected.calls.empty());
  for (const game::LaterChange& change : game::LaterChanges()) {
    SCOPED_TRACE(change.name);
    Game g;
    g.Make(change.name);
    Frame look = g.Run();
    std::vector<emu::HostCall> calls = look.calls;
    if (std::string(change.name) == "sampfix") {
      // The game's own call, put back: 0x706AB0 on the manager, then the hook.
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.front(), harness::Call(game::kShadowManagerUpdate, game::kShadowManager, {}));
      calls.erase(calls.begin());
    }
    EXPECT_EQ(calls, expected.calls);
  }
}

// SA-MP writes beside the module's places as the game leaves its menu: a
// call into samp.dll at 0x53EA03, just before the frame's 0x53EA08, the
// scan list pointer at 0x711B32 and its CPed::Render in five ped vtables.
// None is a place of the module's: the look says nothing of them, and the
// hooks' calls are the plain game's.
TEST(LaterLook, SampsOtherWritesAreNoneOfTheModulesPlaces) {
  Game plain;
  const Frame expected = plain.Run();
  Game g;
  g.Make("samp");
  const uint32_t samp = game::kSampBase;
  EXPECT_EQ(g.P().Read(game::kSampProcessPedsCall, 5),
            game::Rel32(0xE8, game::kSampProcessPedsCall, samp + game::kSampProcessPeds));
  EXPECT_EQ(g.P().Read32(game::kSampScanListPointer), samp + game::kSampScanList);
  for (uint32_t slot : game::kPedRenderSlots) EXPECT_EQ(g.P().Read32(slot), samp + game::kSampPedRender);
  EXPECT_EQ(g.Run().calls, expected.calls);
  g.RunUntil(2 + kInterval);
  EXPECT_THAT(g.LookLines(), IsEmpty());
}

// --- nothing changed ---------------------------------------------------------------

class LaterLookAt : public testing::TestWithParam<uint32_t> {};

// At every base the module's own hooks read as it wrote them: no line. The
// look runs on the first frame with the manager ready and every interval
// of such frames after it; frames without the manager do not count, and a frame
// that is no look's asks the platform nothing.
TEST_P(LaterLookAt, NothingChangedGivesNoLineAndLooksOncePerIntervalOfReadyFrames) {
  emu::ProcessOptions options = Options(NewFiles());
  if (GetParam()) options.loadBase = GetParam();
  Game g(std::move(options));
  std::vector<int> lookedOn;  // ready frames, counted from 1
  int ready = 0;
  for (int frame = 1; ready < 2 * kInterval + 2; ++frame) {
    const bool managerReady = frame % 3 != 0;
    g.P().Write8(game::kShadowManager, managerReady ? 1 : 0);
    ready += managerReady;
    const Frame f = g.Run();
    if (f.services.empty()) continue;
    EXPECT_TRUE(managerReady) << "frame " << frame;
    lookedOn.push_back(ready);
    for (const std::string& s : f.services) EXPECT_EQ(s, "VirtualQuery");
  }
  EXPECT_EQ(lookedOn, (std::vector<int>{1, 1 + kInterval, 1 + 2 * kInterval}));
  EXPECT_THAT(g.LookLines(), IsEmpty());
}

auto BaseName = [](const testing::TestParamInfo<uint32_t>& info) {
  return std::string(info.param == 0 ? "Preferred" : info.param == harness::kLowBase ? "Low" : "Moved");
};
INSTANTIATE_TEST_SUITE_P(Bases, LaterLookAt,
                         testing::Values(0u, harness::kMovedBase, harness::kLowBase), BaseName);

// --- what the look leaves alone ------------------------------------------------------

// A change the installer could not write is not looked at: its place holds
// the host's bytes, and another plug-in may write there as it likes.
TEST(LaterLook, RefusedChangeIsNotLookedAt) {
  struct Case {
    uint32_t refused;
    const char* change;
  } cases[] = {{game::kSiteNewRecordIntensity, "other-bytes"},
               {game::kSiteSlotUpdateNops, "sampfix"},
               {game::kSiteRenderObject, "trampoline"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    Game g(Options(NewFiles()), {c.refused});
    ASSERT_EQ(g.AllLines().back().rfind("[ERROR]", 0), 0u) << "the write was not refused";
    g.Make(c.change);
    g.Make("retarget");  // a change the look still tells of
    g.RunUntil(1 + kInterval);
    EXPECT_EQ(g.LookLines(), LinesFor("retarget"));
  }
}

// A page the platform shows unreadable is not read, whether it was so at
// the attach or was made so after the first look (a hooking library
// guarding it, a plug-in taking all access from it); the places on readable
// pages still are.
TEST(LaterLook, UnreadablePageIsNotRead) {
  constexpr uint32_t kNoAccess = 0x01;
  constexpr uint32_t kTrampoline = 0x01800000;  // memory of no module
  struct Case {
    const char* what;
    uint32_t page;
    const char* later;  // protects the page after the first look; nullptr: no access from the start
    std::vector<game::Piece> onPage;  // changes there, each told if read
    const char* told;                 // a change elsewhere
  };
  // The manager's entry and the character call, which the look reads
  // before any change, and a change of the module's.
  const std::vector<game::Piece> onManagerPage = {
      {game::kShadowManagerUpdate, {0xC3}},
      {game::kSiteCharacterShadowCall,
       game::Rel32(0xE9, game::kSiteCharacterShadowCall, kTrampoline)},
      {game::kSiteNewRecordIntensity, {0x32}}};
  const Case cases[] = {
      // 0x5E6664, 0x5E6766 and 0x5E68A2; the installer gives the protection back.
      {"no access from the start", 0x5E6000, nullptr, {{game::kSitePedShadowRequestNops, {0x33, 0xC0}}},
       "other-bytes"},
      {"made a guard page", 0x706000, "guard-page", onManagerPage, "trampoline"},
      {"made no-access", 0x706000, "no-access-page", onManagerPage, "trampoline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    game::ImageOptions image;
    if (!c.later) image.pages = {{c.page, kNoAccess}};
    Game g(Options(NewFiles(), kModulePath, image));
    if (c.later) {
      g.Run();
      g.Make(c.later);
    }
    const uint32_t protection = g.P().PageProtection(c.page);
    for (const game::Piece& piece : c.onPage) g.P().Write(piece.address, piece.bytes);
    g.Make(c.told);
    g.P().WatchReads(c.page, c.page + 0x1000);
    EXPECT_NO_THROW(g.RunUntil(c.later ? 1 + kInterval : 1));
    EXPECT_THAT(g.P().WatchedReads(), IsEmpty());
    EXPECT_EQ(g.LookLines(), LinesFor(c.told));
    EXPECT_EQ(g.P().PageProtection(c.page), protection) << "a guard touched";
  }
}

// A redirection to the first byte past the readable span of the host's code
// (what the look asks the platform for first) leads out of that span: the
// loader is asked where it leads, and its answer names it (here the
// executable's own image, so the line is the one for changed bytes). The
// header is unreadable, so every target past the span is the loader's.
TEST(LaterLook, TargetJustPastTheReadableCodeIsTheLoadersToName) {
  struct Case {
    const char* what;
    uint32_t target;
    bool asked;
  };
  const Case cases[] = {
      {"the last byte of the host's code", game::kCodeEnd - 1, false},
      {"the first byte of the host's data", game::kCodeEnd, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    game::ImageOptions image;
    image.pages = {{game::kImageBase, 0x01}};
    Game g(Options(NewFiles(), kModulePath, image));
    g.P().Write(game::kSiteRenderObject, game::Rel32(0xE9, game::kSiteRenderObject, c.target));
    g.Run();
    EXPECT_EQ(g.LookLines(), std::vector<std::string>{ChangedBytes("0x705C4A")});
    bool asked = false;
    for (const auto& call : harness::CallsNamed(g.P(), {"GetModuleHandleExA"}))
      asked |= call.args[1] == c.target;
    EXPECT_EQ(asked, c.asked);
  }
}

// A plug-in whose path is 260 characters or longer: the loader cuts it and
// answers with the whole buffer, and the line names a module without a file
// name; nothing is written past the buffer.
TEST(LaterLook, PluginWhosePathIsCutIsAModuleWithoutAFileName) {
  struct Case {
    const char* change;
    size_t length;
    std::string line;
  };
  const Case cases[] = {
      {"retarget", 260, ChangedBy(kNoFileName, "0x706B29")},
      {"silentpatch", 300, ShadowCallTaken(kNoFileName)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    const std::string path = DirectoryOfLength(c.length - 11, kDir + "\\scripts\\") + "Shadows.asi";
    ASSERT_EQ(path.size(), c.length);
    Game g;
    g.P().AddForeignModule(path, Change(c.change).module.base, 0x10000);
    g.Make(c.change);
    harness::WatchStackWrites(g.P());
    g.Run();
    EXPECT_EQ(g.LookLines(), std::vector<std::string>{c.line});
    EXPECT_THAT(harness::WritesPastPathBuffers(g.P()), IsEmpty());
  }
}

// Bytes another plug-in writes at the edges of the module's changes: each
// told at the next look, by the line of its change's first byte, and never
// again, whatever was made and looked at before.
TEST(LaterLook, ChangedBytesAreToldAtTheNextLookOnce) {
  struct Case {
    const char* what;
    uint32_t address;
    std::vector<uint8_t> bytes;
    std::string line;
  };
  const Case cases[] = {
      {"the shadow exponent", game::kSiteShadowExponent, {10}, ChangedBytes("0x7064C2")},
      {"the first blur exponent", game::kSiteBlurExponent1, {10}, ChangedBytes("0x7064F9")},
      {"the second blur exponent", game::kSiteBlurExponent2, {10}, ChangedBytes("0x706825")},
      {"the third blur exponent", game::kSiteBlurExponent3, {10}, ChangedBytes("0x706832")},
      {"the pass byte", game::kSiteBlurPasses, {4}, ChangedBytes("0x706812")},
      // The last byte of a NOP run is code the game runs too.
      {"the last of the NOPs at 0x5E68A2", game::kSitePedShadowRequestNops + 10, {0x33},
       ChangedBytes("0x5E68A2")},
      // Only mov ecx and five NOPs is sampfix's harmless form.
      {"mov ecx, four NOPs and CLC at 0x53EA08", game::kSiteSlotUpdateNops,
       {0xB9, 0x50, 0x03, 0xC4, 0x00, 0x90, 0x90, 0x90, 0x90, 0xF8}, ChangedBytes("0x53EA08")},
      // EB 00's rel8 is part of what the module wrote.
      {"EB 10 at 0x7113C0", game::kSiteStencilBranch1 + 1, {0x10}, ChangedBytes("0x7113C0")},
      {"the manager call put back at 0x53EA08", game::kSiteSlotUpdateNops,
       Change("sampfix").pieces[0].bytes, kManagerCallBack},
  };
  // Made before the first look: nothing, a change of another place (told
  // there), or sampfix's harmless form (not told).
  for (const char* earlier : {"", "other-bytes", "sampfix-no-ped-shadows"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (*earlier ? ", after " : "") + earlier);
      Game g;
      std::vector<std::string> lines;
      if (*earlier) {
        g.Make(earlier);
        g.Run();
        lines = LinesFor(earlier);
        ASSERT_EQ(g.LookLines(), lines);
      }
      g.P().Write(c.address, c.bytes);
      const int next = *earlier ? 1 + kInterval : 1;
      g.RunUntil(next);
      lines.push_back(c.line);
      EXPECT_EQ(g.LookLines(), lines);
      g.RunUntil(next + 2 * kInterval);
      EXPECT_EQ(g.LookLines(), lines) << "told again";
    }
  }
}

// Several at once: one line each, the manager and the character call first,
// then the module's own places in the order it wrote them; a place told of
// is not told of again, whatever it holds next.
TEST(LaterLook, SeveralChangesEachGiveOneLine) {
  Game g;
  for (const char* change : {"sampfix", "other-bytes", "mixsets", "trampoline", "silentpatch",
                             "crash-fix", "retarget", "skygfx"})
    g.Make(change);
  g.Run();
  const std::vector<std::string> lines = {
      kManagerOff,
      ShadowCallTaken(kDir + "\\SilentPatchSA.asi"),
      ChangedBytes("0x706A54"),
      ChangedBy(kDir + "\\scripts\\OtherShadows.asi", "0x706B29"),
      ChangedBy(kNoModule, "0x705C4A"),
      kManagerCallBack,
  };
  EXPECT_EQ(g.LookLines(), lines);
  g.P().Write(game::kSiteNewRecordIntensity, {0x20});
  g.Make("sampfix-no-ped-shadows");
  g.RunUntil(1 + 2 * kInterval);
  EXPECT_EQ(g.LookLines(), lines);
}

// The player's README quotes each line as the module logs it (its file and
// place named as <file> and 0x...), and how often the module looks.
TEST(LaterLook, ReadmeQuotesEveryLineAndTheInterval) {
  std::ifstream in(std::string(SOURCE_DIR) + "/package/README.txt", std::ios::binary);
  ASSERT_TRUE(in);
  std::string text, word;
  while (in >> word) text += (text.empty() ? "" : " ") + word;  // line breaks as blanks
  for (const std::string& line :
       {kManagerOff, ShadowCallTaken("<file>"), kManagerCallBack, ChangedBy("<file>", "0x..."),
        ChangedBytes("0x...")})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_NE(text.find(kNoModule), std::string::npos);
  const std::string interval = "then every " + std::to_string(kInterval) + " frames";
  EXPECT_NE(text.find(interval), std::string::npos) << interval;
}

}  // namespace
