// Which executable the module meets, and what other modules did to it
// before: build fingerprints, readable pages, redirected places and a
// second copy of the module.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "HostChanges.h"
#include "StartupCases.h"

namespace {

using namespace startup;
using emu::HostBuild;
namespace game = emu::game;

constexpr uint32_t kNoAccess = 0x01, kExecute = 0x10, kExecuteRead = 0x20,
                   kGuardedExecuteRead = 0x120;

const std::string kGameDir = "C:\\Games\\GTA San Andreas";
// A plug-in of some other author, and where it lives.
const std::string kOtherPlugin = kGameDir + "\\scripts\\OtherShadows.asi";
constexpr uint32_t kOtherBase = 0x30000000, kOtherSize = 0x10000;
constexpr uint32_t kTrampoline = 0x01800000;  // object heap: memory of no module
// Where a 32-bit allocation with no address given usually lands: below the
// executable's image, in no module.
constexpr uint32_t kLowTrampoline = 0x003F0000;

constexpr uint32_t PageOf(uint32_t address) { return address & ~0xFFFu; }

uint32_t FingerprintOf(HostBuild build) {
  for (const game::Fingerprint& f : game::Fingerprints())
    if (f.build == build) return f.address;
  return 0;
}
const uint32_t kUs10Fingerprint = FingerprintOf(HostBuild::Us10);
const uint32_t kEu10Fingerprint = FingerprintOf(HostBuild::Eu10);

// The places of five bytes or more, in table order: where another module
// may have put a call or jump.
std::vector<uint32_t> LongPlaces() {
  std::vector<uint32_t> places;
  for (const game::HostChange& c : game::HostChanges())
    if (c.length >= 5) places.push_back(c.address);
  return places;
}

uint32_t Rel32Target(emu::Process& p, uint32_t place) {
  return place + 5 + p.Read32(place + 1);
}

// All nineteen changes are in place (default settings), hooks leading into
// the module at base.
void ExpectAllWritten(emu::Process& p, uint32_t base, uint32_t size) {
  for (const game::HostChange& c : game::HostChanges()) {
    SCOPED_TRACE(Hex(c.address));
    const auto bytes = game::ExpectedBytes(c);
    for (uint32_t i = 0; i < c.length; ++i)
      if (bytes[i]) EXPECT_EQ(p.Read8(c.address + i), *bytes[i]) << "byte " << i;
    if (game::IsRel32(c))
      EXPECT_LT(Rel32Target(p, c.address) - base, size) << "hook outside the module";
  }
}

std::vector<uint8_t> JumpTo(uint32_t place, uint32_t target, uint8_t opcode = 0xE9) {
  return game::Rel32(opcode, place, target);
}

struct HostRun {
  std::shared_ptr<emu::FileSystem> fs = NewFiles();
  std::unique_ptr<emu::Process> process;
  Snapshot before;
  explicit HostRun(emu::ProcessOptions options) {
    options.fileSystem = fs;
    process = harness::NewProcess(std::move(options));
  }
  void Attach() {
    before = process->HostSnapshot();
    harness::WatchStackWrites(*process);
    EXPECT_EQ(process->Attach(), 1u);
  }
  std::vector<std::string> Lines() const { return LogMessagesAt(*fs, kLogPath); }
  bool HostChanged() { return FirstDifference(before, process->HostSnapshot()).has_value(); }
};

emu::ProcessOptions BuildOptions(HostBuild build, game::ImageOptions image = {}) {
  image.build = build;
  return Options(NewFiles(), kModulePath, image);
}

// --- builds ---------------------------------------------------------------------

TEST(HostBuild, EachBuildOfTheTable) {
  struct Case {
    HostBuild build;
    const char* name;  // nullptr: installs
    std::vector<HostBuild> more = {};  // further fingerprints: the first in the table decides
  };
  const Case cases[] = {
      {HostBuild::Us10, nullptr},          {HostBuild::Eu10, "1.0 EU"},
      {HostBuild::Us101, "1.01 US"},       {HostBuild::Eu101, "1.01 EU"},
      {HostBuild::Steam30, "3.0 Steam"},   {HostBuild::SteamNewerA, "newer Steam"},
      {HostBuild::SteamNewerB, "newer Steam"}, {HostBuild::SteamNewerC, "newer Steam"},
      {HostBuild::Launcher, "launcher"},
      {HostBuild::Unknown, nullptr},  // both signature bytes match: a rebuilt 1.0 US
      {HostBuild::Us10, nullptr, {HostBuild::Eu10}},
      {HostBuild::Eu10, "1.0 EU", {HostBuild::Launcher}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.build) << " and " << c.more.size()
                                    << " more");
    game::ImageOptions image;
    image.moreBuilds = c.more;
    HostRun run(BuildOptions(c.build, image));
    run.Attach();
    if (!c.name) {
      EXPECT_EQ(run.Lines(), (std::vector<std::string>{kDefaultConfig, kInit, kDefaultSuccess}));
      ExpectAllWritten(*run.process, run.process->ModuleBase(), run.process->ModuleSize());
      continue;
    }
    EXPECT_EQ(run.Lines(), (std::vector<std::string>{kDefaultConfig, kWarn, FoundBuild(c.name)}));
    EXPECT_FALSE(run.HostChanged());
    EXPECT_TRUE(CallsNamed(*run.process, {"VirtualProtect"}).empty());
    EXPECT_TRUE(run.process->HostCalls().empty()) << "a host routine was called";
  }
}

TEST(HostBuild, UnknownExecutableWithoutSignatureIsNamedAsUnknown) {
  game::ImageOptions image;
  image.signature = emu::HostSignature::SecondWrong;
  HostRun run(BuildOptions(HostBuild::Unknown, image));
  run.Attach();
  EXPECT_EQ(run.Lines(), (std::vector<std::string>{kDefaultConfig, kWarn, kUnknownBuild}));
  EXPECT_FALSE(run.HostChanged());
}

// An unreadable fingerprint does not match: the signature bytes decide.
TEST(HostBuild, UnreadableFingerprintPages) {
  struct Case {
    const char* name;
    HostBuild build;
    uint32_t page;
    uint32_t protection;  // 0: not mapped
    bool installs;
    // Reserved, not committed, with this protection in VirtualQuery's
    // Protect: undefined there on Windows, so the state decides.
    bool reserved = false;
  };
  const Case cases[] = {
      {"1.0 US fingerprint no access", HostBuild::Us10, kUs10Fingerprint, kNoAccess, true},
      {"1.0 US fingerprint unmapped", HostBuild::Us10, kUs10Fingerprint, 0, true},
      {"1.0 EU fingerprint no access", HostBuild::Eu10, kEu10Fingerprint, kNoAccess, true},
      {"Steam fingerprint unmapped", HostBuild::SteamNewerA, FingerprintOf(HostBuild::SteamNewerA), 0, true},
      {"1.0 EU fingerprint guarded", HostBuild::Eu10, kEu10Fingerprint, kGuardedExecuteRead, true},
      // Only the page of the 1.0 US row is unreadable; the next row still matches.
      {"1.01 US behind an unreadable 1.0 US page", HostBuild::Us101, kUs10Fingerprint, kNoAccess, false},
      // x86 reads what it may execute.
      {"1.0 EU fingerprint execute-only", HostBuild::Eu10, kEu10Fingerprint, kExecute, false},
      {"1.0 US fingerprint reserved, shown read+execute", HostBuild::Us10, kUs10Fingerprint,
       kExecuteRead, true, true},
      {"1.01 US behind a reserved 1.0 US page shown read+execute", HostBuild::Us101, kUs10Fingerprint,
       kExecuteRead, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    game::ImageOptions image;
    (c.reserved ? image.reservedPages : image.pages) = {{c.page, c.protection}};
    HostRun run(BuildOptions(c.build, image));
    ASSERT_NO_THROW(run.Attach());
    if (c.installs) {
      EXPECT_EQ(run.Lines(), (std::vector<std::string>{kDefaultConfig, kInit, kDefaultSuccess}));
    } else {
      EXPECT_EQ(run.Lines().size(), 3u);
      EXPECT_FALSE(run.HostChanged());
    }
  }
}

// Host code whose pages are PAGE_EXECUTE is readable: installed, and each
// page gets PAGE_EXECUTE back.
TEST(HostBuild, ExecuteOnlyHostCodeIsTheExpectedHost) {
  game::ImageOptions image;
  image.codeProtection = kExecute;
  HostRun run(BuildOptions(HostBuild::Us10, image));
  run.Attach();
  EXPECT_EQ(run.Lines(), (std::vector<std::string>{kDefaultConfig, kInit, kDefaultSuccess}));
  ExpectAllWritten(*run.process, run.process->ModuleBase(), run.process->ModuleSize());
  for (const game::HostChange& c : game::HostChanges())
    EXPECT_EQ(run.process->PageProtection(c.address), kExecute);
}

TEST(HostBuild, RedirectedSignatureAddress) {
  struct Case {
    const char* name;
    HostBuild build;
    uint32_t signature;
    uint8_t opcode;
    uint32_t target;  // 0: the other plug-in
    std::string line;
  };
  const Case cases[] = {
      {"jump into a plug-in", HostBuild::Unknown, game::kSignature1, 0xE9, 0,
       RedirectedSignature("0x706BA0", kOtherPlugin)},
      {"call into a plug-in, 1.0 US", HostBuild::Us10, game::kSignature1, 0xE8, 0,
       RedirectedSignature("0x706BA0", kOtherPlugin)},
      {"second byte, trampoline", HostBuild::Unknown, game::kSignature2, 0xE9, kTrampoline,
       RedirectedSignature("0x706970", kNoModule)},
      {"trampoline below the image, 1.0 US", HostBuild::Us10, game::kSignature1, 0xE9, kLowTrampoline,
       RedirectedSignature("0x706BA0", kNoModule)},
      {"jump inside the executable", HostBuild::Unknown, game::kSignature1, 0xE9, 0x401000,
       kUnknownBuild},
      // The build decides before any redirection is looked at.
      {"1.0 EU", HostBuild::Eu10, game::kSignature1, 0xE9, 0, FoundBuild("1.0 EU")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun run(BuildOptions(c.build));
    run.process->AddForeignModule(kOtherPlugin, kOtherBase, kOtherSize);
    run.process->Write(c.signature,
                       JumpTo(c.signature, c.target ? c.target : kOtherBase + 0x40, c.opcode));
    run.Attach();
    EXPECT_EQ(run.Lines(), (std::vector<std::string>{kDefaultConfig, kWarn, c.line}));
    EXPECT_FALSE(run.HostChanged());
  }
}

// --- other plug-ins at the rewritten places ---------------------------------------------

TEST(HostBuild, AnotherPluginAtOnePlace) {
  for (uint32_t place : LongPlaces()) {
    SCOPED_TRACE(Hex(place));
    HostRun run(BuildOptions(HostBuild::Us10));
    run.process->AddForeignModule(kOtherPlugin, kOtherBase, kOtherSize);
    run.process->Write(place, JumpTo(place, kOtherBase + 0x100));
    run.Attach();
    EXPECT_EQ(run.Lines(), (std::vector<std::string>{kDefaultConfig, kInit,
                                                      RedirectedPlace(Hex(place), kOtherPlugin),
                                                      kDefaultSuccess}));
    ExpectAllWritten(*run.process, run.process->ModuleBase(), run.process->ModuleSize());
  }
}

TEST(HostBuild, RedirectionsOfEveryKind) {
  // Paths the loader cuts: it answers with all 260 bytes of the buffer.
  const std::string path260 = DirectoryOfLength(244, kGameDir + "\\scripts\\") + "OtherShadows.asi";
  const std::string path300 = DirectoryOfLength(284, kGameDir + "\\scripts\\") + "OtherShadows.asi";
  ASSERT_EQ(path260.size(), 260u);
  struct Case {
    const char* name;
    uint32_t place;
    uint8_t opcode;
    uint32_t target;
    const std::string* to;  // what the line names; nullptr: no line
    bool headerUnreadable = false;
    const std::string* plugin = &kOtherPlugin;  // the module at kOtherBase
    bool fileNameFails = false;  // GetModuleFileNameA fails for that module
  };
  const Case cases[] = {
      {"call into a plug-in", game::kSiteOwnerCapture, 0xE8, kOtherBase + 0x10, &kOtherPlugin},
      {"jump to a trampoline", game::kSiteSlotUpdate, 0xE9, kTrampoline, &kNoModule},
      {"jump to a trampoline below the image", game::kSiteSlotUpdate, 0xE9, kLowTrampoline, &kNoModule},
      {"call inside the executable", game::kSiteEntityShadowRequest, 0xE8, game::kUpdateRpHAnim, nullptr},
      {"jump into the host data", game::kSiteRenderObject, 0xE9, 0xC40000, nullptr},
      {"jump to the image's last byte", game::kSiteRenderObject, 0xE9, game::kDataEnd - 1, nullptr},
      {"jump one byte past the image", game::kSiteRenderObject, 0xE9, game::kDataEnd, &kNoModule},
      // Without the header's image size the loader answers for the image.
      {"call inside the executable, header unreadable", game::kSiteEntityShadowRequest, 0xE8, game::kUpdateRpHAnim, nullptr,
       true},
      {"call into a plug-in, header unreadable", game::kSiteOwnerCapture, 0xE8, kOtherBase + 0x10,
       &kOtherPlugin, true},
      // A two-byte place cannot hold a redirection of five bytes.
      {"two-byte place", game::kSiteStencilBranch1, 0xE9, kOtherBase + 0x10, nullptr},
      {"call into a plug-in at a path of 260 characters", game::kSiteOwnerCapture, 0xE8, kOtherBase + 0x10,
       &kNoFileName, false, &path260},
      {"jump into a plug-in at a path of 300 characters", game::kSiteSlotUpdate, 0xE9, kOtherBase + 0x10,
       &kNoFileName, false, &path300},
      // Freed by another thread once the loader named it.
      {"call into a plug-in whose file name cannot be had", game::kSiteOwnerCapture, 0xE8,
       kOtherBase + 0x10, &kNoFileName, false, &kOtherPlugin, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    game::ImageOptions image;
    if (c.headerUnreadable) image.pages = {{game::kImageBase, kNoAccess}};
    HostRun run(BuildOptions(HostBuild::Us10, image));
    run.process->AddForeignModule(*c.plugin, kOtherBase, kOtherSize);
    if (c.fileNameFails) run.process->FailModuleFileName(kOtherBase);
    run.process->Write(c.place, JumpTo(c.place, c.target, c.opcode));
    run.Attach();
    std::vector<std::string> lines{kDefaultConfig, kInit};
    if (c.to) lines.push_back(RedirectedPlace(Hex(c.place), *c.to));
    lines.push_back(kDefaultSuccess);
    EXPECT_EQ(run.Lines(), lines);
    EXPECT_TRUE(harness::WritesPastPathBuffers(*run.process).empty());
    ExpectAllWritten(*run.process, run.process->ModuleBase(), run.process->ModuleSize());
    // The loader is asked (from-address, refcount unchanged) only about a
    // target outside the executable's image, or about any target when the
    // image's extent is unknown.
    const auto asked = CallsNamed(*run.process, {"GetModuleHandleExA"});
    const bool asks = c.place != game::kSiteStencilBranch1 && (c.to || c.headerUnreadable);
    if (!asks) {
      EXPECT_TRUE(asked.empty());
    } else {
      ASSERT_FALSE(asked.empty());
      EXPECT_EQ(asked[0].args[0], 6u);
      EXPECT_EQ(asked[0].args[1], c.target);
    }
  }
}

// An executable whose "MZ" still stands but whose other header fields are
// scrambled in memory: no read leaves readable memory, and each redirect is
// told as for an unreadable header.
TEST(HostBuild, ScrambledHeaders) {
  constexpr uint32_t kLfanew = game::kImageBase + 0x3C;
  constexpr uint32_t kPeSignature = 0x00004550;
  struct Case {
    const char* name;
    uint32_t lfanew;
    // Written at the header e_lfanew names, when that lies on the first page.
    std::optional<uint32_t> signature = std::nullopt;
    uint32_t sizeOfImage = 0;  // 0: as the image has it
    bool nextPageUnreadable = false;
  };
  const Case cases[] = {
      {"e_lfanew 0", 0},
      // base + e_lfanew is 0x80400000.
      {"e_lfanew negative", 0x80000000},
      // base + e_lfanew is 0x803FFFF0.
      {"e_lfanew past the first page", 0x7FFFFFF0},
      // A signature there, the image size behind it on the next page.
      {"e_lfanew at the page's last bytes", 0x1000 - 4, kPeSignature, 0, true},
      // "PX": believed, the image would reach 0x80000000 and hold every target.
      {"no PE signature, a huge image size behind it", 0x80, 0x00005850, 0x7FC00000},
  };
  const struct {
    uint32_t target;
    const std::string* to;
  } targets[] = {{kOtherBase + 0x10, &kOtherPlugin}, {kTrampoline, &kNoModule}};
  for (const Case& c : cases) {
    for (const auto& t : targets) {
      SCOPED_TRACE(testing::Message() << c.name << ", to " << *t.to);
      game::ImageOptions image;
      if (c.nextPageUnreadable) image.pages = {{game::kCodeBegin, kNoAccess}};
      HostRun run(BuildOptions(HostBuild::Us10, image));
      run.process->AddForeignModule(kOtherPlugin, kOtherBase, kOtherSize);
      run.process->Write32(kLfanew, c.lfanew);
      const uint32_t nt = game::kImageBase + c.lfanew;
      if (c.signature) run.process->Write32(nt, *c.signature);
      if (c.sizeOfImage) run.process->Write32(nt + 0x18 + 0x38, c.sizeOfImage);  // SizeOfImage
      ASSERT_EQ(run.process->Read16(game::kImageBase), 0x5A4D);
      run.process->Write(game::kSiteSlotUpdate, JumpTo(game::kSiteSlotUpdate, t.target));
      bool attached = false;
      EXPECT_NO_THROW({ run.Attach(); attached = true; });
      if (!attached) continue;
      EXPECT_EQ(run.Lines(), (std::vector<std::string>{kDefaultConfig, kInit,
                                                        RedirectedPlace(Hex(game::kSiteSlotUpdate), *t.to),
                                                        kDefaultSuccess}));
      ExpectAllWritten(*run.process, run.process->ModuleBase(), run.process->ModuleSize());
    }
  }
}

// Places on pages whose protection differs from the code around the first
// signature byte: each page is asked for before its place is read.
TEST(HostBuild, PlacesOnPagesOfOtherProtections) {
  constexpr uint32_t kReadWriteExecute = 0x40;
  struct Case {
    const char* name;
    uint32_t page, protection, redirected;
  };
  const Case cases[] = {
      // 0x5E6664 and 0x5E68A2 lie on a page the module may not read.
      {"no-access page, redirection elsewhere", PageOf(game::kSiteEntityShadowRequest), kNoAccess,
       game::kSiteSlotUpdate},
      {"no-access page, redirection on it", PageOf(game::kSiteEntityShadowRequest), kNoAccess, 0},
      {"read-write-execute page, redirection on it", PageOf(game::kSiteSlotUpdate),
       kReadWriteExecute, game::kSiteSlotUpdate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    game::ImageOptions image;
    image.pages = {{c.page, c.protection}};
    HostRun run(BuildOptions(HostBuild::Us10, image));
    run.process->AddForeignModule(kOtherPlugin, kOtherBase, kOtherSize);
    // On the no-access page a redirection cannot be seen.
    const uint32_t place = c.redirected ? c.redirected : game::kSiteEntityShadowRequest;
    run.process->Write(place, JumpTo(place, kOtherBase + 0x20));
    ASSERT_NO_THROW(run.Attach());
    std::vector<std::string> lines{kDefaultConfig, kInit};
    if (c.redirected) lines.push_back(RedirectedPlace(Hex(c.redirected), kOtherPlugin));
    lines.push_back(kDefaultSuccess);
    EXPECT_EQ(run.Lines(), lines);
    ExpectAllWritten(*run.process, run.process->ModuleBase(), run.process->ModuleSize());
    EXPECT_EQ(run.process->PageProtection(c.page), c.protection);
  }
}

TEST(HostBuild, AnotherPluginAtEveryPlace) {
  HostRun run(BuildOptions(HostBuild::Us10));
  run.process->AddForeignModule(kOtherPlugin, kOtherBase, kOtherSize);
  std::vector<std::string> lines{kDefaultConfig, kInit};
  for (uint32_t place : LongPlaces()) {
    run.process->Write(place, JumpTo(place, kOtherBase + 0x200));
    lines.push_back(RedirectedPlace(Hex(place), kOtherPlugin));
  }
  lines.push_back(kDefaultSuccess);
  run.Attach();
  EXPECT_EQ(run.Lines(), lines);
  ExpectAllWritten(*run.process, run.process->ModuleBase(), run.process->ModuleSize());
}

// --- a second copy of the module -----------------------------------------------------------

TEST(HostBuild, SecondCopyFromAnotherFolderStandsAside) {
  struct Case {
    std::string first, second;
    bool secondCopy;
    // Pages of other protections: the places are looked at page by page.
    std::vector<std::pair<uint32_t, uint32_t>> pages = {};
  };
  const Case cases[] = {
      {kGameDir + "\\Corvanthelmix.asi", kGameDir + "\\scripts\\Corvanthelmix.asi", true},
      {kGameDir + "\\scripts\\CORVANTHELMIX.ASI", kGameDir + "\\plugins\\Corvanthelmix.asi", true},
      {kGameDir + "\\Corvanthelmix.asi", kGameDir + "\\scripts\\Corvanthelmix.asi", true,
       {{PageOf(game::kSiteSlotUpdate), 0x40}}},
      // The first place cannot be read: the next one shows the first copy.
      {kGameDir + "\\Corvanthelmix.asi", kGameDir + "\\scripts\\Corvanthelmix.asi", true,
       {{PageOf(game::kSiteEntityShadowRequest), kNoAccess}}},
      // Another file name: an ordinary plug-in at those places.
      {kGameDir + "\\MyCorvanthelmix.asi", kGameDir + "\\scripts\\Corvanthelmix.asi", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " then " + c.second + (c.pages.empty() ? "" : ", page by page"));
    auto fs = std::make_shared<emu::FileSystem>();
    fs->MakeDirectory(kGameDir + "\\scripts");
    fs->MakeDirectory(kGameDir + "\\plugins");
    game::ImageOptions image;
    image.pages = c.pages;
    emu::ProcessOptions options = harness::Options(fs, image);
    options.modulePath = c.first;
    auto p = harness::NewProcess(std::move(options));
    ASSERT_EQ(p->Attach(), 1u);
    const Snapshot afterFirst = p->HostSnapshot();
    p->ClearHostCalls();
    p->ClearServiceCalls();

    p->LoadModule(harness::ModuleFile(), c.second, harness::kMovedBase);
    ASSERT_EQ(p->CallEntryOf(harness::kMovedBase, 1), 1u);
    const std::string secondLog = c.second.substr(0, c.second.rfind('\\')) + "\\Corvanthelmix.log";
    if (!c.secondCopy) {
      // Each of the seven hooks names the first module's file; the second
      // module takes over.
      std::vector<std::string> lines = LogMessagesAt(*fs, secondLog);
      ASSERT_EQ(lines.size(), 2u + 7u + 1u);
      EXPECT_EQ(lines[2], RedirectedPlace("0x5E6664", c.first));
      ExpectAllWritten(*p, harness::kMovedBase, p->ModuleSize());
      continue;
    }
    EXPECT_EQ(LogMessagesAt(*fs, secondLog),
              (std::vector<std::string>{
                  kDefaultConfig,
                  SecondCopy(c.first)}));
    EXPECT_FALSE(FirstDifference(afterFirst, p->HostSnapshot()).has_value());
    EXPECT_TRUE(CallsNamed(*p, {"VirtualProtect", "FlushInstructionCache"}).empty());
    EXPECT_TRUE(p->HostCalls().empty()) << "the second copy called a host routine";
    ExpectAllWritten(*p, p->ModuleBase(), p->ModuleSize());

    // The host still reaches the first copy's hook, not the second's.
    const uint32_t entity = harness::NewEntity(*p);
    emu::Regs regs = harness::HostRegs();
    regs.ecx = entity;
    p->RunCallSite(game::kSiteGuardedEntityCall, regs, {1, 2, 3});
    EXPECT_GT(p->LastRunModuleInstructions(), 0u);
    EXPECT_EQ(p->LastRunInstructionsOf(harness::kMovedBase), 0u);
  }
}

}  // namespace
