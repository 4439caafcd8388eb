// Host patching as the attach performs it: which host bytes change, how each
// write is made writable, restored and flushed, and what the installer does
// on refused writes, unexpected hosts and out-of-range settings.
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "ExpectedLines.h"
#include "Harness.h"
#include "HostChanges.h"
#include "PeImage.h"

namespace {

namespace game = emu::game;
using Snapshot = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

constexpr uint32_t kExecuteRead = 0x20;
constexpr uint32_t kExecuteReadWrite = 0x40;
constexpr uint32_t kPage = 0x1000;
const char kSettingsPath[] = "C:\\Games\\GTA San Andreas\\Corvanthelmix.ini";

using lines::Incomplete;
using lines::kHostChanges;
using lines::kInfo;
using lines::kInit;
using lines::kLateLoad;
using lines::kWarn;
using lines::Success;
const std::string& kConfigDefault = lines::kDefaultConfig;

// One host write, from the table of the nineteen: its bytes, nullopt
// where the displacement to a module hook goes.
struct Change {
  uint32_t address;
  uint32_t size;
  bool relative;
  std::vector<std::optional<uint8_t>> bytes;
};

// The nineteen writes in the order they are made, the size bytes as the
// settings give them.
std::vector<Change> Changes(uint8_t shadow = 9, uint8_t blur = 8,
                            uint8_t passes = 2) {
  std::vector<Change> changes;
  for (const game::HostChange& c : game::HostChanges())
    changes.push_back({c.address, c.length, game::IsRel32(c),
                       game::ExpectedBytes(c, {shadow, blur, passes})});
  return changes;
}

// Expected byte per address; nullopt for displacement bytes.
std::map<uint32_t, std::optional<uint8_t>> ExpectedBytes(const Change& c) {
  std::map<uint32_t, std::optional<uint8_t>> bytes;
  for (uint32_t i = 0; i < c.size; ++i) bytes[c.address + i] = c.bytes[i];
  return bytes;
}

std::optional<uint8_t> ByteAt(const Snapshot& s, uint32_t address) {
  for (const auto& [start, bytes] : s)
    if (address >= start && address - start < bytes.size())
      return bytes[address - start];
  return std::nullopt;
}

using emu::Hex;

// The host image changed in exactly these places, to these bytes.
void ExpectImageChanged(const Snapshot& before, const Snapshot& after,
                        const std::vector<Change>& changes) {
  std::map<uint32_t, std::optional<uint8_t>> expected;
  for (const Change& c : changes) expected.merge(ExpectedBytes(c));
  std::vector<std::string> faults;
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    const auto& [start, old] = before[i];
    ASSERT_EQ(start, after[i].first);
    ASSERT_EQ(old.size(), after[i].second.size());
    if (old == after[i].second) continue;
    for (uint32_t k = 0; k < old.size(); ++k)
      if (old[k] != after[i].second[k] && !expected.count(start + k))
        faults.push_back(Hex(start + k) + " changed " + Hex(old[k]) + " -> " +
                         Hex(after[i].second[k]));
  }
  for (const auto& [address, value] : expected) {
    if (!value) continue;
    std::optional<uint8_t> now = ByteAt(after, address);
    if (now != value)
      faults.push_back(Hex(address) + " is " +
                       (now ? Hex(*now) : std::string("unmapped")) +
                       ", expected " + Hex(*value));
  }
  if (faults.size() > 24) faults.resize(24);
  std::string text;
  for (const auto& f : faults) text += "\n  " + f;
  EXPECT_TRUE(faults.empty()) << "host image differs:" << text;
}

std::vector<uint32_t> PageProtections(const emu::Process& p) {
  std::vector<uint32_t> protections;
  for (uint32_t a = game::kImageBase; a < game::kDataEnd; a += kPage)
    protections.push_back(p.PageProtection(a));
  return protections;
}

std::shared_ptr<emu::FileSystem> WithSettings(const std::string& lines) {
  auto fs = std::make_shared<emu::FileSystem>();
  fs->WriteFile(kSettingsPath, "[Settings]\r\n" + lines);
  return fs;
}

using harness::CallsNamed;

// Index in ServiceCalls of the n-th (0-based) call of that name, or -1.
int IndexOf(const emu::Process& p, const std::string& name, int n = 0) {
  const auto& calls = p.ServiceCalls();
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].name == name && n-- == 0) return static_cast<int>(i);
  return -1;
}

int LastIndexOf(const emu::Process& p, const std::string& name) {
  const auto& calls = p.ServiceCalls();
  for (size_t i = calls.size(); i-- > 0;)
    if (calls[i].name == name) return static_cast<int>(i);
  return -1;
}

// A process ready to attach; the host image is captured around the attach.
struct Install {
  std::unique_ptr<emu::Process> process;
  Snapshot before, after;
  std::vector<uint32_t> protectionsBefore;

  explicit Install(emu::ProcessOptions options = harness::Options())
      : process(harness::NewProcess(std::move(options))) {}

  // Captures the host as the test set it up, then attaches.
  void Attach() {
    before = process->HostSnapshot();
    protectionsBefore = PageProtections(*process);
    ASSERT_EQ(process->Attach(), 1u);
    after = process->HostSnapshot();
  }
  const std::vector<std::string>& Lines() const {
    return process->DebugOutput();
  }
};

struct TextRange {
  uint32_t begin, end;
  bool Holds(uint32_t a) const { return a >= begin && a < end; }
};

TextRange ModuleText(const emu::Process& p) {
  static const emu::PeImage image(harness::ModuleFile());
  const emu::PeSection* text = image.FindSection(".text");
  if (!text) return {0, 0};
  return {p.ModuleBase() + text->virtualAddress,
          p.ModuleBase() + text->virtualAddress + text->virtualSize};
}

uint32_t Displacement(emu::Process& p, uint32_t site) {
  return p.Read32(site + 1);
}

// --- what changes in the host image ----------------------------------------

TEST(InstallTest, DefaultSettingsChangeExactlyTheNineteenPlaces) {
  Install run;
  run.Attach();
  ExpectImageChanged(run.before, run.after, Changes());

  emu::Process& p = *run.process;
  // The edges of the jump block and of the NOP runs.
  const uint32_t flagBlockEnd = game::kSitePlayerFlag + 15;
  EXPECT_EQ(p.Read8(game::kSitePlayerFlag), 0xE9);
  for (uint32_t a = game::kSitePlayerFlag + 5; a < flagBlockEnd; ++a) EXPECT_EQ(p.Read8(a), 0x90);
  EXPECT_EQ(ByteAt(run.after, flagBlockEnd), ByteAt(run.before, flagBlockEnd));
  for (uint32_t a = game::kSiteSlotUpdateNops; a < game::kSiteSlotUpdate; ++a)
    EXPECT_EQ(p.Read8(a), 0x90);
  EXPECT_EQ(p.Read8(game::kSiteSlotUpdate), 0xE8);
  const uint32_t pedNopsEnd = game::kSitePedShadowRequestNops + 11;
  for (uint32_t a = game::kSitePedShadowRequestNops; a < pedNopsEnd; ++a) EXPECT_EQ(p.Read8(a), 0x90);
  EXPECT_EQ(ByteAt(run.after, pedNopsEnd), ByteAt(run.before, pedNopsEnd));

  EXPECT_EQ(run.Lines(), (std::vector<std::string>{kConfigDefault, kInit,
                                                   Success(512, 256, 2, 1)}));
}

// The module's hooks are not exported: what a displacement must reach is a
// distinct place in the module's code, the same one wherever it is loaded.
TEST(InstallTest, CallsAndJumpReachDistinctHooksWhereverTheModuleIsLoaded) {
  struct Load {
    std::optional<uint32_t> base;
    uint32_t actualBase = 0;
    std::vector<uint32_t> displacements, offsets;
  };
  std::vector<Load> loads(3);
  loads[1].base = harness::kMovedBase;
  loads[2].base = harness::kLowBase;
  std::vector<uint32_t> sites;
  for (const Change& c : Changes())
    if (c.relative) sites.push_back(c.address);

  for (Load& load : loads) {
    SCOPED_TRACE("load base " + (load.base ? Hex(*load.base) : "preferred"));
    emu::ProcessOptions options = harness::Options();
    options.loadBase = load.base;
    Install run(std::move(options));
    run.Attach();
    emu::Process& p = *run.process;
    load.actualBase = p.ModuleBase();
    if (load.base) {
      ASSERT_EQ(load.actualBase, *load.base);
    }
    ExpectImageChanged(run.before, run.after, Changes());

    TextRange text = ModuleText(p);
    ASSERT_LT(text.begin, text.end) << "module has no .text section";
    std::set<uint32_t> targets;
    for (uint32_t site : sites) {
      uint32_t displacement = Displacement(p, site);
      uint32_t target = site + 5 + displacement;  // modulo 2^32
      EXPECT_TRUE(text.Holds(target))
          << "site " << Hex(site) << " reaches " << Hex(target)
          << ", outside the module's code [" << Hex(text.begin) << ", "
          << Hex(text.end) << ")";
      targets.insert(target);
      load.displacements.push_back(displacement);
      load.offsets.push_back(target - load.actualBase);
    }
    EXPECT_EQ(targets.size(), sites.size()) << "two sites share a hook";
  }

  const Load& preferred = loads[0];
  for (size_t l = 1; l < loads.size(); ++l) {
    const uint32_t delta = loads[l].actualBase - preferred.actualBase;
    EXPECT_EQ(loads[l].offsets, preferred.offsets);
    for (size_t i = 0; i < sites.size(); ++i)
      EXPECT_EQ(loads[l].displacements[i] - preferred.displacements[i], delta)
          << "site " << Hex(sites[i]) << " at base " << Hex(loads[l].actualBase);
  }
  // Below the host image every hook lies behind its site.
  for (size_t i = 0; i < sites.size(); ++i)
    EXPECT_LT(static_cast<int32_t>(loads[2].displacements[i]), 0)
        << "site " << Hex(sites[i]);
}

// A displacement that lands inside the module but off a hook's entry would
// pass the checks above: run every site once on a path that reaches a host
// routine, and see the hook's host calls and its return to the host.
TEST(InstallTest, EverySiteReachesItsHook) {
  auto p = harness::AttachedProcess();
  const uint32_t entity = harness::NewEntity(*p);
  const uint32_t record = harness::NewRecord(*p, entity);
  const uint32_t object = harness::NewRenderObject(*p);
  p->Write32(game::kLocalPlayerPed, entity);
  p->Write8(game::kShadowManager, 0);
  struct Case {
    const char* hook;
    uint32_t site, ecx, ebp;
    std::vector<uint32_t> args;
    std::vector<uint32_t> continuations;
    std::vector<uint32_t> routines;  // host routines reached, in order
    uint32_t stop;
    uint32_t argumentsLeft;  // bytes the caller still has to remove
  };
  using namespace emu::game;
  const Case cases[] = {
      {"EntityShadowRequestHook", kSiteEntityShadowRequest, entity, 0, {}, {},
       {kUpdateRpHAnim, kDoShadowThisFrame}, kSiteEntityShadowRequest + 5, 0},
      {"ShadowOwnerCaptureHook", kSiteOwnerCapture, record, 0, {}, {}, {kRealTimeShadowUpdate},
       kSiteOwnerCapture + 5, 0},
      {"GuardedEntityCallHook", kSiteGuardedEntityCall, entity, 0, {1, 2, 3}, {},
       {kGetBonePosition}, kSiteGuardedEntityCall + 5, 0},
      {"GuardedShadowRequestHook", kSiteGuardedShadowRequest, 0x00C0FFEE, 0, {entity}, {},
       {kDoShadowThisFrame}, kSiteGuardedShadowRequest + 5, 0},
      {"ShadowRenderObjectHook", kSiteRenderObject, 0, 0, {object, 0x0BADC0DE, 0xDA7A},
       {}, {kRpClumpForAllAtomics}, kSiteRenderObject + 5, 12},
      {"ShadowSlotUpdateHook", kSiteSlotUpdate, 0, 0, {}, {}, {kMirrorsBeforeMainRender},
       kSlotUpdateFrameEnd, 0},
      {"PlayerFlagHook", kSitePlayerFlag, 0, entity, {}, {kPlayerFlagNotLocal, kPlayerFlagLocal},
       {}, kPlayerFlagLocal, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hook);
    p->ClearHostCalls();
    emu::Regs regs = harness::HostRegs();
    regs.ecx = c.ecx;
    if (c.ebp) regs.ebp = c.ebp;
    emu::RunResult r;
    ASSERT_NO_THROW(r = p->RunCallSite(c.site, regs, c.args, c.continuations));
    std::vector<uint32_t> routines;
    for (const auto& call : p->HostCalls()) routines.push_back(call.address);
    EXPECT_EQ(routines, c.routines);
    EXPECT_EQ(r.stoppedAt, c.stop);
    EXPECT_EQ(r.regs.esp, p->StackTop() - c.argumentsLeft);
    EXPECT_EQ(r.regs.ebx, regs.ebx);
    EXPECT_EQ(r.regs.esi, regs.esi);
    EXPECT_EQ(r.regs.edi, regs.edi);
    EXPECT_EQ(r.regs.ebp, regs.ebp);
  }
}

// --- protection discipline ---------------------------------------------------

struct ProtectSeen {
  uint32_t address, size, newProtect;
  std::vector<uint8_t> bytes;  // the range as it was when the call came
};

// Every VirtualProtect call, with the bytes of its range at that moment.
void RecordProtects(emu::Process& p, std::vector<ProtectSeen>& seen) {
  p.SetProtectRefusal([&p, &seen](uint32_t address, uint32_t size,
                                  uint32_t newProtect) {
    seen.push_back({address, size, newProtect, p.Read(address, size)});
    return false;
  });
}

bool Matches(const std::vector<uint8_t>& bytes, const Change& c) {
  auto expected = ExpectedBytes(c);
  if (bytes.size() != c.size) return false;
  for (uint32_t i = 0; i < c.size; ++i) {
    auto value = expected[c.address + i];
    if (value && bytes[i] != *value) return false;
  }
  return true;
}

void ExpectDisciplinedWrites(Install& run, uint32_t previousProtection,
                             const std::vector<ProtectSeen>& seen) {
  const std::vector<Change> changes = Changes();
  auto calls = CallsNamed(*run.process, {"VirtualProtect", "GetCurrentProcess",
                                         "FlushInstructionCache"});
  ASSERT_EQ(calls.size(), 4 * changes.size());
  ASSERT_EQ(seen.size(), 2 * changes.size());
  for (size_t i = 0; i < changes.size(); ++i) {
    const Change& c = changes[i];
    SCOPED_TRACE("write " + std::to_string(i + 1) + " at " + Hex(c.address));
    const emu::ServiceCall& unprotect = calls[4 * i];
    const emu::ServiceCall& restore = calls[4 * i + 1];
    const emu::ServiceCall& process = calls[4 * i + 2];
    const emu::ServiceCall& flush = calls[4 * i + 3];

    ASSERT_EQ(unprotect.name, "VirtualProtect");
    ASSERT_EQ(unprotect.args.size(), 4u);
    EXPECT_EQ(unprotect.args[0], c.address);
    EXPECT_EQ(unprotect.args[1], c.size);
    EXPECT_EQ(unprotect.args[2], kExecuteReadWrite);
    EXPECT_NE(unprotect.args[3], 0u);
    EXPECT_NE(unprotect.result, 0u);

    ASSERT_EQ(restore.name, "VirtualProtect");
    ASSERT_EQ(restore.args.size(), 4u);
    EXPECT_EQ(restore.args[0], c.address);
    EXPECT_EQ(restore.args[1], c.size);
    EXPECT_EQ(restore.args[2], previousProtection);
    EXPECT_NE(restore.args[3], 0u);

    EXPECT_EQ(process.name, "GetCurrentProcess");
    ASSERT_EQ(flush.name, "FlushInstructionCache");
    EXPECT_EQ(flush.args,
              (std::vector<uint32_t>{process.result, c.address, c.size}));

    // Old bytes while unprotecting, new ones by the time of the restore.
    std::vector<uint8_t> old;
    for (uint32_t k = 0; k < c.size; ++k)
      old.push_back(ByteAt(run.before, c.address + k).value_or(0));
    EXPECT_EQ(seen[2 * i].bytes, old);
    EXPECT_TRUE(Matches(seen[2 * i + 1].bytes, c))
        << "the bytes were not written before the restore";
  }
}

// Every host byte the guest stored, one entry per byte, in store order.
std::vector<uint32_t> HostBytesStored(const emu::Process& p) {
  std::vector<uint32_t> stored;
  for (const auto& w : p.GuestWrites())
    for (uint32_t k = 0; k < w.size; ++k)
      if (w.address + k >= game::kCodeBegin && w.address + k < game::kDataEnd)
        stored.push_back(w.address + k);
  return stored;
}

TEST(PrimitivesTest, EachWriteIsUnprotectedWrittenRestoredAndFlushed) {
  Install run;
  std::vector<ProtectSeen> seen;
  RecordProtects(*run.process, seen);
  run.process->ClearWrites();
  run.Attach();
  ExpectDisciplinedWrites(run, kExecuteRead, seen);

  // Each byte once, in address order within a write, writes in table order.
  std::vector<uint32_t> expected;
  for (const Change& c : Changes())
    for (uint32_t k = 0; k < c.size; ++k) expected.push_back(c.address + k);
  EXPECT_EQ(HostBytesStored(*run.process), expected);

  EXPECT_EQ(PageProtections(*run.process), run.protectionsBefore);
  ExpectImageChanged(run.before, run.after, Changes());
  // The writes come after the installing line and before the outcome line.
  const emu::Process& p = *run.process;
  EXPECT_LT(IndexOf(p, "OutputDebugStringA", 1), IndexOf(p, "VirtualProtect"));
  EXPECT_LT(LastIndexOf(p, "FlushInstructionCache"),
            IndexOf(p, "OutputDebugStringA", 2));
  EXPECT_EQ(run.Lines().back(), Success(512, 256, 2, 1));
}

// Code another loader already made writable is given back writable.
TEST(PrimitivesTest, AlreadyWritableHostCodeStaysWritable) {
  emu::game::ImageOptions image;
  image.codeWritable = true;
  Install run(harness::Options({}, image));
  ASSERT_EQ(run.process->PageProtection(0x706000), kExecuteReadWrite);
  std::vector<ProtectSeen> seen;
  RecordProtects(*run.process, seen);
  run.Attach();
  ExpectDisciplinedWrites(run, kExecuteReadWrite, seen);

  EXPECT_EQ(PageProtections(*run.process), run.protectionsBefore);
  ExpectImageChanged(run.before, run.after, Changes());
  EXPECT_EQ(run.Lines().back(), Success(512, 256, 2, 1));
}

// A refused restore leaves the bytes written and the pages writable, and
// counts as a write made.
TEST(PrimitivesTest, RefusedRestoreKeepsTheWriteAndThePageWritable) {
  Install run;
  run.process->SetProtectRefusal(
      [](uint32_t, uint32_t, uint32_t newProtect) {
        return newProtect != kExecuteReadWrite;
      });
  run.Attach();
  ExpectImageChanged(run.before, run.after, Changes());
  EXPECT_EQ(run.Lines(), (std::vector<std::string>{kConfigDefault, kInit,
                                                   Success(512, 256, 2, 1)}));
  EXPECT_EQ(CallsNamed(*run.process, {"FlushInstructionCache"}).size(), size_t(kHostChanges));

  std::set<uint32_t> written;
  for (const Change& c : Changes())
    for (uint32_t a = c.address; a < c.address + c.size; a += 1)
      written.insert(a & ~(kPage - 1));
  const auto after = PageProtections(*run.process);
  for (size_t i = 0; i < after.size(); ++i) {
    const uint32_t page = game::kImageBase + kPage * static_cast<uint32_t>(i);
    EXPECT_EQ(after[i], written.count(page) ? kExecuteReadWrite
                                            : run.protectionsBefore[i])
        << "page " << Hex(page);
  }
}

// --- refused writes --------------------------------------------------------

// Each write refused on its own: only that place stays as it was.
TEST(InstallTest, RefusedWriteIsSkippedAndTheOthersAreMade) {
  const std::vector<Change> all = Changes();
  for (size_t r = 0; r < all.size(); ++r) {
    const Change& refused = all[r];
    SCOPED_TRACE("refused at " + Hex(refused.address));
    Install run;
    run.process->RefuseProtectAt({refused.address});
    run.Attach();

    std::vector<Change> made = all;
    made.erase(made.begin() + r);
    ExpectImageChanged(run.before, run.after, made);

    // One refused attempt, then neither restore nor flush for that range.
    int attempts = 0;
    for (const auto& call : CallsNamed(*run.process, {"VirtualProtect",
                                                      "FlushInstructionCache"})) {
      const uint32_t address = call.args.at(call.name == "VirtualProtect" ? 0 : 1);
      if (address != refused.address) continue;
      EXPECT_EQ(call.name, "VirtualProtect");
      EXPECT_EQ(call.result, 0u);
      ++attempts;
    }
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(CallsNamed(*run.process, {"FlushInstructionCache"}).size(), size_t(kHostChanges - 1));
    EXPECT_EQ(PageProtections(*run.process), run.protectionsBefore);
    EXPECT_EQ(run.Lines(),
              (std::vector<std::string>{kConfigDefault, kInit, Incomplete(1)}));
  }
}

TEST(InstallTest, EveryWriteRefusedLeavesTheHostUnchanged) {
  Install run;
  run.process->SetProtectRefusal([](uint32_t, uint32_t, uint32_t) { return true; });
  run.Attach();
  ExpectImageChanged(run.before, run.after, {});
  EXPECT_EQ(PageProtections(*run.process), run.protectionsBefore);

  auto protects = CallsNamed(*run.process, {"VirtualProtect"});
  ASSERT_EQ(protects.size(), size_t(kHostChanges));
  for (const auto& call : protects) {
    EXPECT_EQ(call.args.at(2), kExecuteReadWrite);
    EXPECT_EQ(call.result, 0u);
  }
  EXPECT_TRUE(CallsNamed(*run.process, {"FlushInstructionCache"}).empty());
  EXPECT_EQ(run.Lines(),
            (std::vector<std::string>{kConfigDefault, kInit, Incomplete(kHostChanges)}));
}

// --- host check and the Enabled gate ----------------------------------------

TEST(InstallTest, HostCheckComesBeforeTheEnabledGate) {
  using emu::HostSignature;
  struct Case {
    HostSignature host;
    const char* enabled;
    const std::string* outcome;  // the second line; nullptr: the host is patched
    const char* changed = nullptr;  // the signature address the third line names
  };
  const Case cases[] = {
      {HostSignature::Expected, "0", &kInfo},
      {HostSignature::Expected, "2", nullptr},
      {HostSignature::Expected, "-1", nullptr},
      {HostSignature::FirstWrong, "0", &kWarn, "0x706BA0"},
      {HostSignature::FirstWrong, "1", &kWarn, "0x706BA0"},
      {HostSignature::SecondWrong, "0", &kWarn, "0x706970"},
      {HostSignature::SecondWrong, "1", &kWarn, "0x706970"},
      {HostSignature::FirstUnmapped, "0", &kWarn, "0x706BA0"},
      {HostSignature::FirstUnmapped, "1", &kWarn, "0x706BA0"},
      {HostSignature::FirstGuarded, "0", &kWarn, "0x706BA0"},
      {HostSignature::FirstGuarded, "1", &kWarn, "0x706BA0"},
  };
  for (const Case& c : cases) {
    const char* hosts[] = {"expected", "first signature wrong",
                           "second signature wrong", "signature unmapped",
                           "signature page guarded"};
    SCOPED_TRACE(std::string(hosts[static_cast<int>(c.host)]) +
                 " host, Enabled=" + c.enabled);
    emu::game::ImageOptions image;
    image.signature = c.host;
    Install run(harness::Options(WithSettings(std::string("Enabled=") + c.enabled + "\r\n"), image));
    emu::Process& p = *run.process;
    p.Write8(game::kShadowManager, 1);  // the late-load line shows only when installing
    p.WatchReads(game::kSignature2, game::kSignature2 + 1);
    ASSERT_NO_THROW(run.Attach());
    if (c.host == HostSignature::FirstWrong) {
      EXPECT_TRUE(p.WatchedReads().empty()) << "second signature byte read";
    } else if (c.host == HostSignature::FirstGuarded) {
      // A touch would have raised the guard exception and cleared the flag.
      EXPECT_TRUE(p.WatchedReads().empty()) << "guarded signature page read";
      EXPECT_EQ(p.PageProtection(game::kSignature1), 0x120u);
    } else if (c.host != HostSignature::FirstUnmapped) {
      EXPECT_FALSE(p.WatchedReads().empty()) << "second signature byte not read";
    }

    if (!c.outcome) {
      ExpectImageChanged(run.before, run.after, Changes());
      EXPECT_EQ(run.Lines(), (std::vector<std::string>{
                                 kConfigDefault, kInit, kLateLoad, Success(512, 256, 2, 1)}));
      continue;
    }
    std::vector<std::string> expected{kConfigDefault, *c.outcome};
    if (c.changed) expected.push_back(lines::ChangedCodeAt(c.changed));
    EXPECT_EQ(run.Lines(), expected);
    ExpectImageChanged(run.before, run.after, {});
    EXPECT_EQ(PageProtections(p), run.protectionsBefore);
    EXPECT_TRUE(CallsNamed(p, {"VirtualProtect", "FlushInstructionCache"}).empty());
    EXPECT_TRUE(p.HostCalls().empty()) << "the manager was touched";
  }
}

// --- size bytes ---------------------------------------------------------------

TEST(InstallTest, SizeBytesAndOutcomeFollowTheSettings) {
  struct Case {
    const char* resolution;
    uint8_t shadow;
    const char* blurResolution;
    uint8_t blur;
    const char* blurPasses;
    uint8_t passes;
    const char* weaponShadow;
  };
  const Case cases[] = {
      {"-5", 7, "2147483647", 11, "-1", 2, "1"},
      {"0", 7, "4096", 11, "0", 0, "1"},
      {"100", 7, "2048", 11, "2", 2, "1"},
      {"255", 7, "2047", 10, "255", 255, "1"},
      {"256", 8, "1024", 10, "256", 0, "1"},
      {"300", 8, "1023", 9, "300", 44, "5"},
      {"511", 8, "512", 9, "-2147483648", 2, "0"},
      {"512", 9, "511", 8, "2147483647", 255, "-1"},
      {"1023", 9, "300", 8, "511", 255, "1"},
      {"1024", 10, "256", 8, "2", 2, "1"},
      {"2047", 10, "255", 7, "2", 2, "1"},
      {"2048", 11, "100", 7, "2", 2, "1"},
      {"4096", 11, "0", 7, "2", 2, "1"},
      {"2147483647", 11, "-5", 7, "2", 2, "1"},
      {"-2147483648", 7, "-2147483648", 7, "2", 2, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("Resolution=") + c.resolution + " BlurResolution=" +
                 c.blurResolution + " BlurPasses=" + c.blurPasses +
                 " WeaponShadow=" + c.weaponShadow);
    Install run(harness::Options(WithSettings(
        std::string("Resolution=") + c.resolution + "\r\nBlurResolution=" +
        c.blurResolution + "\r\nBlurPasses=" + c.blurPasses +
        "\r\nWeaponShadow=" + c.weaponShadow + "\r\n")));
    run.Attach();
    emu::Process& p = *run.process;
    EXPECT_EQ(p.Read(game::kSiteShadowExponent, 1), std::vector<uint8_t>{c.shadow});
    EXPECT_EQ(p.Read(game::kSiteBlurExponent1, 1), std::vector<uint8_t>{c.blur});
    EXPECT_EQ(p.Read(game::kSiteBlurExponent2, 1), std::vector<uint8_t>{c.blur});
    EXPECT_EQ(p.Read(game::kSiteBlurExponent3, 1), std::vector<uint8_t>{c.blur});
    EXPECT_EQ(p.Read(game::kSiteBlurPasses, 1), std::vector<uint8_t>{c.passes});
    ExpectImageChanged(run.before, run.after, Changes(c.shadow, c.blur, c.passes));
    ASSERT_FALSE(run.Lines().empty());
    EXPECT_EQ(run.Lines().back(), Success(1 << c.shadow, 1 << c.blur, c.passes,
                                          std::stoi(c.weaponShadow)));
  }
}

// --- a game already running ------------------------------------------------

// A manager set up at attach means a game already running: restarting it
// would delete characters still in the world. Nothing is called; every
// change is written and one line says when the sizes take effect.
TEST(InstallTest, ReadyManagerIsNotRestartedAndTheLateLoadLineFollowsTheLastChange) {
  Install run;
  emu::Process& p = *run.process;
  p.Write8(game::kShadowManager, 1);
  run.Attach();

  EXPECT_TRUE(p.HostCalls().empty()) << "a host routine was called at attach";
  EXPECT_EQ(p.Read8(game::kShadowManager), 1u);
  ExpectImageChanged(run.before, run.after, Changes());
  EXPECT_EQ(run.Lines(), (std::vector<std::string>{kConfigDefault, kInit, kLateLoad,
                                                   Success(512, 256, 2, 1)}));
  // After the flush of the last size byte, before the outcome line.
  const auto& calls = p.ServiceCalls();
  const int lastFlush = LastIndexOf(p, "FlushInstructionCache");
  ASSERT_GE(lastFlush, 0);
  EXPECT_EQ(calls[lastFlush].args.at(1), game::kSiteBlurPasses);
  EXPECT_GT(IndexOf(p, "OutputDebugStringA", 2), lastFlush);
}

TEST(InstallTest, ManagerNotReadyGivesTheThreeLines) {
  Install run;
  run.process->Write8(game::kShadowManager, 0);
  run.Attach();
  EXPECT_TRUE(run.process->HostCalls().empty());
  ExpectImageChanged(run.before, run.after, Changes());
  EXPECT_EQ(run.Lines(), (std::vector<std::string>{kConfigDefault, kInit,
                                                   Success(512, 256, 2, 1)}));
}

// --- the stencil branches -------------------------------------------------------

// Where a short jump at place leads, or nullopt when the bytes there are
// no short jump.
std::optional<uint32_t> ShortJumpTarget(emu::Process& p, uint32_t place) {
  if (p.Read8(place) != 0xEB) return std::nullopt;
  return place + 2 + static_cast<int8_t>(p.Read8(place + 1));
}

// Each branch becomes a jump to the next instruction. A settings mod that
// later forces the branch by writing EB over its opcode then changes
// nothing; over two NOPs it would leave EB 90, a jump 0x6E bytes back into
// another function.
TEST(InstallTest, StencilBranchesStayOnTheirPathWhenEbIsWrittenOverThem) {
  Install run;
  run.Attach();
  emu::Process& p = *run.process;
  for (uint32_t place : {game::kSiteStencilBranch1, game::kSiteStencilBranch2}) {
    SCOPED_TRACE(Hex(place));
    EXPECT_EQ(p.Read(place, 2), (std::vector<uint8_t>{0xEB, 0x00}));
    p.Write8(place, 0xEB);
    EXPECT_EQ(ShortJumpTarget(p, place), place + 2);
  }
}


}  // namespace
