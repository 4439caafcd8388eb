// The shadow render hook reached from 0x705C4A and the part callback it hands
// to the host's part walk, driven as the host drives them: the shadow owner
// captured at 0x706B29, then the render call (object, host callback, data).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Harness.h"

namespace {

using emu::HostCall;
using emu::Process;
using harness::Call;
using Store = emu::GuestWrite;
namespace game = emu::game;

using game::kRpClumpForAllAtomics;
using game::kAtomicQuickRender;
using game::kRwFrameGetLTM;
using game::kGetAnimHierarchyFromSkinClump;
using game::kRpHAnimIDGetIndex;
using game::kRpHAnimHierarchyGetMatrixArray;
using game::kSetGunFlashAlpha;
using game::kRwFrameUpdateObjects;

constexpr uint32_t kData = 0xDA7A5EED;
// Passed as the third render argument and expected, unchanged, as the data of every part walk and
// every per-part render, so that a mix-up of arguments shows in the call log.
constexpr uint32_t kHostCallback = 0xDEAD0000;  // unmapped: a call faults
// The first walk's result and the weapon walk's result differ, so that the render's EAX shows
// which walk's result the hook returns: tests expect kFirstWalk even when the weapon is drawn.
constexpr uint32_t kFirstWalk = 0x1111AAAA;
constexpr uint32_t kWeaponWalk = 0x2222BBBB;
constexpr uint32_t kHierarchy = 0x4E1E7A00;  // opaque: unmapped on purpose

// Host calls as the host sees them: ECX counts for member routines only.
std::vector<HostCall> Calls(const Process& p) {
  // The harness logs ECX for every call, but a plain routine's ECX is whatever the module left
  // there. Zeroing it for those leaves only member routines, such as the gun-flash call with the
  // owner in ECX, compared on ECX.
  std::vector<HostCall> calls = harness::CallsOf(p);
  for (HostCall& c : calls)
    if (const game::Routine* r = game::FindRoutine(c.address);
        r && r->form == game::CallForm::Plain)
      c.ecx = 0;
  return calls;
}

// Tests that attach once and loop over cases call this first, so that host effects, results, the
// call log and the write log of one case don't carry into the next.
void Reset(Process& p) {
  p.ResetObjects();
  p.ClearHostProgramming();
  p.ClearHostCalls();
  p.ClearWrites();
}

// Sets CurrentShadowOwner the way the host does: a record with that owner
// goes through the capture site.
void CaptureOwner(Process& p, uint32_t owner) {
  // The owner reaches the capture site inside a new record addressed by ECX, as the host hands it
  // over; the module stores it as it would in the game.
  emu::Regs regs = harness::HostRegs();
  regs.ecx = harness::NewRecord(p, owner);
  p.RunCallSite(game::kSiteOwnerCapture, regs);
  // The capture's own host calls and stores are dropped, so that call and write checks after a
  // render see the render alone.
  p.ClearHostCalls();
  p.ClearWrites();
}

// Distinct bytes, so that a copy from the wrong place shows.
void Fill(Process& p, uint32_t address, uint32_t size, uint32_t salt) {
  // Salting with the caller's constant gives each kind of object different bytes even at nearby
  // addresses, so that bytes copied from the wrong object, or from the right object at the wrong
  // offset, don't match.
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i)
    bytes[i] = game::CodeFill((address + i) ^ salt);
  p.Write(address, bytes);
}

// The n-th call of the routine returns results[n].
void ResultsInTurn(Process& p, uint32_t routine, std::vector<uint32_t> results) {
  // The counter is shared so that it survives copies of the lambda and counts across calls; calls
  // past the list leave the result as the emulator sets it.
  auto n = std::make_shared<size_t>(0);
  p.SetHostEffect(routine, [results, n](emu::HostCallContext& c) {
    if (*n < results.size()) c.result = results[*n];
    ++*n;
  });
}

// What the host's per-part routine saw and returned.
struct PartLog {
  std::vector<std::optional<uint32_t>> flagsSeen;  // per call, if a Mesh
  std::vector<uint32_t> callbackResults;           // per part walked
};

// Gives each part a result of its own, e.g. part 0x00401000 gives 0x5A1A1000. Even part 0 gives a
// nonzero 0x5A5A0000, so a 0 in callbackResults can only come from the callback returning without
// rendering.
uint32_t RenderPartResult(uint32_t part) { return part ^ 0x5A5A0000; }

// The host's part walk done here, so that what the callback returns is seen;
// 0x705620 notes the Mesh flags, leaves `flagsLeft` in them (if set) and
// returns a result of its own per part.
std::shared_ptr<PartLog> WalkParts(
    Process& p, std::map<uint32_t, std::vector<uint32_t>> parts,
    std::vector<uint32_t> walkResults = {kFirstWalk, kWeaponWalk},
    std::optional<uint32_t> flagsLeft = std::nullopt) {
  // Both effects share one log, so flags and results from the object's walk and the weapon's walk
  // land in one list, in call order.
  auto log = std::make_shared<PartLog>();
  auto n = std::make_shared<size_t>(0);
  p.SetHostEffect(kRpClumpForAllAtomics, [=](emu::HostCallContext& c) {
    const std::vector<uint32_t> args = c.call.args;  // nested calls follow
    // Walks beyond walkResults keep the emulator's default result; the counter spans every walk of
    // the render.
    if (*n < walkResults.size()) c.result = walkResults[*n];
    ++*n;
    // An object with no entry walks no parts, so the callback isn't called for it at all.
    auto it = parts.find(args[0]);
    if (it == parts.end()) return;
    // The part goes to whatever callback the module passed. Had it passed the host's callback,
    // which is unmapped, the call would fault rather than pass quietly.
    for (uint32_t part : it->second)
      log->callbackResults.push_back(
          c.process.CallGuest(args[1], {part, args[2]}));
  });
  // Stands in for the host's per-part render: it looks at the Mesh as the part holds it at call
  // time, not as it was set up.
  p.SetHostEffect(kAtomicQuickRender, [=](emu::HostCallContext& c) {
    const uint32_t part = c.call.args[0];
    const uint32_t mesh = part ? c.process.Read32(part + game::kPartMesh) : 0;
    if (mesh) {
      log->flagsSeen.push_back(c.process.Read32(mesh + game::kMeshFlags));
      // Leaving another value in the flags checks that the callback writes back the word it saved
      // before the call, not one it reads again afterwards.
      if (flagsLeft) c.process.Write32(mesh + game::kMeshFlags, *flagsLeft);
    } else {
      log->flagsSeen.push_back(std::nullopt);
    }
    c.result = RenderPartResult(part);
  });
  return log;
}

// A Mesh and a Part whose other bytes are not zero, so that a read of the
// wrong field shows.
uint32_t FilledMesh(Process& p, uint32_t flags) {
  // The Mesh is filled first and the flags written over it, so only the flags word has a chosen
  // value.
  uint32_t mesh = p.Alloc(game::kMeshSize);
  Fill(p, mesh, game::kMeshSize, 0x3E54);
  p.Write32(mesh + game::kMeshFlags, flags);
  return mesh;
}

uint32_t FilledPart(Process& p, uint32_t frame, uint32_t mesh) {
  // The Frame and Mesh pointers are written over the filled bytes; any other field read as a
  // pointer would give a salted, nonzero value.
  uint32_t part = p.Alloc(game::kPartSize);
  Fill(p, part, game::kPartSize, 0x9A27);
  p.Write32(part + game::kPartFrame, frame);
  p.Write32(part + game::kPartMesh, mesh);
  return part;
}

// A character holding a type-2 weapon with a Frame; its Hierarchy gives
// index 5 into a matrix array. Frame and matrices hold distinct bytes, and
// the array has a 64-byte margin on each side.
struct Scene {
  // character and captured start equal; a case sets captured apart, e.g. to 0, to test an owner
  // that doesn't match.
  uint32_t character = 0, object = 0, weapon = 0, frame = 0, array = 0;
  uint32_t captured = 0;  // the owner the capture site sees
  // What the host routines return.
  uint32_t hierarchy = kHierarchy, index = 5, matrices = 0;
  // Taken by Prepare after the capture, as the base for ExpectedFrame.
  std::vector<uint8_t> frameBefore;
};

Scene NewScene(Process& p, uint32_t characterSize = game::kEntitySize) {
  Scene s;
  s.character = s.captured = p.Alloc(characterSize);
  // Kind byte 3 makes the character count as the ped kind; the edge cases show that 0x0B and 0xFB
  // count the same while 0x04 and 0x07 don't.
  p.Write8(s.character + game::kEntityType, 3);
  s.object = harness::NewRenderObject(p, true, 1);
  p.Write32(s.character + game::kEntityRenderObject, s.object);
  s.weapon = harness::NewRenderObject(p, true, 2);
  // The weapon's Frame is the one the harness gave the render object, read back rather than
  // assumed.
  s.frame = p.Read32(s.weapon + game::kRenderObjectFrame);
  Fill(p, s.frame, game::kFrameSize, 0x1F00);
  p.Write32(s.character + game::kCharWeaponRenderObject, s.weapon);
  // 66 blocks of 64 bytes: a 64-byte margin, the 64 matrices for indices 0 to 63, and a trailing
  // margin. array points past the leading margin, so index 63 is the last block inside and a read
  // of index 64 or -1 would land in a margin.
  s.array = s.matrices = p.Alloc(66 * 64) + 64;
  Fill(p, s.array - 64, 66 * 64, 0x2E00);
  return s;
}

// Programs the host as the scene says, captures its owner and notes the
// frame as it was.
void Prepare(Process& p, Scene& s) {
  // Results go in before the capture, which clears only the call and write logs and leaves host
  // programming alone.
  p.SetHostResult(kGetAnimHierarchyFromSkinClump, s.hierarchy);
  p.SetHostResult(kRpHAnimIDGetIndex, s.index);
  p.SetHostResult(kRpHAnimHierarchyGetMatrixArray, s.matrices);
  CaptureOwner(p, s.captured);
  // Snapshot taken after the capture so that the capture's stores can't be mistaken for changes
  // made by the render.
  s.frameBefore = p.Read(s.frame, game::kFrameSize);
}

// How far the weapon block gets.
enum class Depth { FirstWalk, Hierarchy, Matrices, Drawn };

// The calls form a prefix that grows with depth: Hierarchy means the hook asked for the Hierarchy
// and then stopped, which happens on a zero Hierarchy and also on a weapon with no Frame, since
// the request comes before both are checked.
std::vector<HostCall> ExpectedCalls(const Scene& s, uint32_t callback,
                                    Depth depth, uint32_t bone = 24) {
  // The first walk always comes first and is never skipped, whatever the weapon settings.
  std::vector<HostCall> calls = {Call(kRpClumpForAllAtomics, 0, {s.object, callback, kData})};
  if (depth >= Depth::Hierarchy)
    calls.push_back(Call(kGetAnimHierarchyFromSkinClump, 0, {s.object}));
  if (depth >= Depth::Matrices) {
    // Both the index and the matrix array are requested before either is checked, so a zero array
    // and an index past 63 both stop at Matrices.
    calls.push_back(Call(kRpHAnimIDGetIndex, 0, {s.hierarchy, bone}));
    calls.push_back(Call(kRpHAnimHierarchyGetMatrixArray, 0, {s.hierarchy}));
  }
  if (depth == Depth::Drawn) {
    // The one member-form call: the owner goes in ECX, the alpha argument is 0.
    calls.push_back(Call(kSetGunFlashAlpha, s.character, {0}));
    calls.push_back(Call(kRwFrameUpdateObjects, 0, {s.frame}));
    calls.push_back(Call(kRpClumpForAllAtomics, 0, {s.weapon, callback, kData}));
  }
  return calls;
}

// The frame as it must be: untouched, or with the chosen matrix in
// +0x10..+0x4F and every other byte as it was.
std::vector<uint8_t> ExpectedFrame(Process& p, const Scene& s, bool drawn) {
  // Matrix bytes are read from the array when the check runs; ExpectWritesOnly confirms the hook
  // never writes there, so the bytes are still those it copied.
  std::vector<uint8_t> frame = s.frameBefore;
  if (drawn) {
    std::vector<uint8_t> m = p.Read(s.array + s.index * 64, 64);
    // Only the 64 matrix bytes at kFrameMatrix change; the frame's other salted bytes must stay as
    // snapshotted.
    std::copy(m.begin(), m.end(), frame.begin() + game::kFrameMatrix);
  }
  return frame;
}

class RenderHookBase : public testing::Test {
 protected:
  // Each call attaches a new process and drops the old one, so loops that call Start per case get
  // fresh memory and module state; nullopt means no settings file.
  Process& Start(std::optional<int32_t> weaponShadow) {
    p_ = harness::AttachedWithWeaponShadow(weaponShadow, base_);
    callback_ = LearnCallback();
    return *p_;
  }

  // The callback the module hands to the part walk, from a walk of a fresh
  // object (no owner captured yet).
  uint32_t LearnCallback() {
    // No owner has been captured in a fresh process, so the hook only walks the object; the walk's
    // second argument is the callback the module uses from then on.
    const uint32_t object = p_->Alloc(game::kRenderObjectSize);
    p_->RunCallSite(game::kSiteRenderObject, harness::HostRegs(), {object, kHostCallback, kData});
    EXPECT_EQ(p_->HostCalls().size(), 1u);
    const uint32_t callback = p_->HostCalls().at(0).args.at(1);
    EXPECT_NE(callback, kHostCallback);
    // Unsigned subtraction turns an address below the module base into a huge value, so this one
    // comparison rejects both sides of the module.
    EXPECT_LT(callback - p_->ModuleBase(), p_->ModuleSize())
        << "the callback lies outside the module";
    // Drops the learning run's object, calls and writes, so each test starts from a clean log.
    Reset(*p_);
    return callback;
  }

  // Runs the render call and checks the plain-form contract.
  emu::RunResult Render(uint32_t object, uint32_t expectedEax) {
    const emu::Regs in = harness::HostRegs();
    // The hook is entered through the host's call site with the arguments object, host callback
    // and data, as the host pushes them.
    emu::RunResult r = p_->RunCallSite(game::kSiteRenderObject, in, {object, kHostCallback, kData});
    // Control must come back just past the call site, five bytes on.
    EXPECT_EQ(r.stoppedAt, game::kSiteRenderObject + 5);
    EXPECT_EQ(r.regs.eax, expectedEax);
    // Three 4-byte arguments, 12 bytes, stay on the stack for the caller to pop; a hook that
    // popped them itself would leave ESP 12 bytes higher.
    EXPECT_EQ(r.regs.esp, p_->StackTop() - 12) << "the host removes the arguments";
    // The registers a callee must keep across a call come back unchanged.
    EXPECT_EQ(r.regs.ebx, in.ebx);
    EXPECT_EQ(r.regs.esi, in.esi);
    EXPECT_EQ(r.regs.edi, in.edi);
    EXPECT_EQ(r.regs.ebp, in.ebp);
    return r;
  }

  // Nothing but these ranges and the stack is written.
  void ExpectWritesOnly(const std::vector<Store>& allowed) {
    // Every store outside the allowed ranges and the stack is a failure, so a test that allows
    // nothing proves the hook changed no memory.
    for (const Store& w : harness::StrayWrites(*p_, p_->StackTop(), allowed))
      ADD_FAILURE() << std::hex << "store at 0x" << w.address << std::dec << ", " << w.size
                    << " bytes";
  }

  std::optional<uint32_t> base_;
  std::unique_ptr<Process> p_;
  uint32_t callback_ = 0;
};

// Run with the module at its preferred base and moved.
class RenderHook : public RenderHookBase,
                   public testing::WithParamInterface<std::optional<uint32_t>> {
 protected:
  // The parameter picks the module's base: nullopt loads it at its preferred base, a value moves
  // it, to catch addresses that don't follow relocation.
  RenderHook() { base_ = GetParam(); }
};

// Edge cases, run at the preferred base.
class RenderHookEdge : public RenderHookBase {};

// --- ShadowPartCallback through the host's walk ---------------------------

TEST_P(RenderHook, PartsGoThroughTheModuleCallbackNeverTheHosts) {
  // The part callback behaves the same whichever way the weapon setting goes, since no owner is
  // captured and the weapon block never runs here.
  for (int32_t weaponShadow : {0, 1}) {
    SCOPED_TRACE("WeaponShadow=" + std::to_string(weaponShadow));
    Process& p = Start(weaponShadow);
    // Three kinds of part: a with Frame and Mesh, b with Mesh but no Frame, c with Frame but no
    // Mesh.
    const uint32_t frameA = harness::NewFrame(p), frameC = harness::NewFrame(p);
    const uint32_t meshA = FilledMesh(p, 0xFFFFFFFF), meshB = FilledMesh(p, 0xEC);
    const uint32_t a = FilledPart(p, frameA, meshA), b = FilledPart(p, 0, meshB),
                   c = FilledPart(p, frameC, 0);
    const uint32_t object = harness::NewRenderObject(p);
    // The emulator's own walk first, then the one that sees results.
    p.SetParts(object, {a, b, c});
    p.SetHostResult(kRpClumpForAllAtomics, kFirstWalk);
    Render(object, kFirstWalk);
    // RwFrameGetLTM only for parts with a Frame (a and c); every part is rendered, b and c with no
    // Frame lookup or no flag work respectively.
    const std::vector<HostCall> expected = {
        Call(kRpClumpForAllAtomics, 0, {object, callback_, kData}),
        Call(kRwFrameGetLTM, 0, {frameA}), Call(kAtomicQuickRender, 0, {a, kData}),
        Call(kAtomicQuickRender, 0, {b, kData}),
        Call(kRwFrameGetLTM, 0, {frameC}), Call(kAtomicQuickRender, 0, {c, kData})};
    EXPECT_EQ(Calls(p), expected);

    // Host programming is cleared so that WalkParts' effects replace the built-in walk's result.
    p.ClearHostProgramming();
    p.ClearHostCalls();
    p.ClearWrites();
    auto log = WalkParts(p, {{object, {a, b, c}}});
    Render(object, kFirstWalk);
    EXPECT_EQ(Calls(p), expected);
    EXPECT_EQ(log->callbackResults,
              (std::vector<uint32_t>{RenderPartResult(a), RenderPartResult(b),
                                     RenderPartResult(c)}));
    // During rendering a's flags 0xFFFFFFFF show as 0xFFFFFF13 and b's 0xEC as 0, since 0xEC holds
    // exactly the five cleared bits; c has no Mesh.
    EXPECT_EQ(log->flagsSeen, (std::vector<std::optional<uint32_t>>{
                                  0xFFFFFF13, 0, std::nullopt}));
    // After the walk both words hold their saved values again.
    EXPECT_EQ(p.Read32(meshA + game::kMeshFlags), 0xFFFFFFFFu);
    EXPECT_EQ(p.Read32(meshB + game::kMeshFlags), 0xECu);
    ExpectWritesOnly({{meshA + 8, 4}, {meshB + 8, 4}});
  }
}

TEST_P(RenderHook, CallbackClearsFiveMeshFlagsOnlyWhileThePartIsDrawn) {
  struct Case {
    uint32_t flags, during;
    std::optional<uint32_t> hostLeaves;
  };
  // Each flags value ANDed with 0xFFFFFF13 gives the value seen during the render, e.g. 0x12345678
  // gives 0x12345610 and 0xABCDEF9D gives 0xABCDEF11. The last three cases have the host leave a
  // value of its own, which the callback must overwrite with the saved word.
  const Case cases[] = {
      {0xFFFFFFFF, 0xFFFFFF13, {}},
      {0x000000EC, 0x00000000, {}},
      {0x00000013, 0x00000013, {}},
      {0x00000000, 0x00000000, {}},
      {0x12345678, 0x12345610, {}},
      {0xABCDEF9D, 0xABCDEF11, {}},
      {0xFFFFFFFF, 0xFFFFFF13, 0x00000000},
      {0x000000EC, 0x00000000, 0xDEADBEEF},
      {0x80000004, 0x80000000, 0x80000004},
  };
  // Weapon shadows off keep the weapon block out, so only the callback runs.
  Process& p = Start(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "flags 0x" << c.flags);
    Reset(p);
    const uint32_t mesh = FilledMesh(p, c.flags);
    const uint32_t part = FilledPart(p, harness::NewFrame(p), mesh);
    const uint32_t object = harness::NewRenderObject(p);
    // Snapshot of the whole Mesh, so that the check after the render covers every byte, not just
    // the flags.
    const std::vector<uint8_t> meshBefore = p.Read(mesh, game::kMeshSize);
    auto log = WalkParts(p, {{object, {part}}}, {kFirstWalk}, c.hostLeaves);
    Render(object, kFirstWalk);
    EXPECT_EQ(log->flagsSeen, (std::vector<std::optional<uint32_t>>{c.during}));
    EXPECT_EQ(p.Read(mesh, game::kMeshSize), meshBefore) << "the saved word is restored";
    EXPECT_EQ(log->callbackResults, std::vector<uint32_t>{RenderPartResult(part)});
    // The callback's two stores to the flags word are the only ones allowed.
    ExpectWritesOnly({{mesh + game::kMeshFlags, 4}});
  }
}

TEST_P(RenderHook, CallbackForNullPartOrBarePart) {
  Process& p = Start(0);
  // A part with neither Frame nor Mesh.
  const uint32_t bare = FilledPart(p, 0, 0);
  const uint32_t object = harness::NewRenderObject(p);
  // Null parts on both sides of the bare one: they must return 0 without any host call.
  auto log = WalkParts(p, {{object, {0, bare, 0}}});
  Render(object, kFirstWalk);
  // The bare part is rendered directly: no Frame lookup and no flags work.
  EXPECT_EQ(Calls(p), (std::vector<HostCall>{
                          Call(kRpClumpForAllAtomics, 0, {object, callback_, kData}),
                          Call(kAtomicQuickRender, 0, {bare, kData})}));
  EXPECT_EQ(log->callbackResults,
            (std::vector<uint32_t>{0, RenderPartResult(bare), 0}));
  // Neither a null nor a bare part makes the callback store anything.
  ExpectWritesOnly({});
}

// --- the weapon block --------------------------------------------------------

TEST_P(RenderHook, WeaponBlockGoesAsFarAsTheHostStateAllows) {
  struct Case {
    const char* what;
    std::function<void(Process&, Scene&)> change;
    Depth depth;
  };
  // Each case changes one thing in a drawn scene and says how far the block must get. Only the
  // type byte of the weapon is compared, so 0xFFFFFF02 is drawn and 0x82 is not; indices are
  // compared unsigned, so 0x80000000 and 0xFFFFFFFF are refused like 64.
  const Case cases[] = {
      {"weapon drawn", [](Process&, Scene&) {}, Depth::Drawn},
      {"kind byte 0x0B", [](Process& p, Scene& s) { p.Write8(s.character + game::kEntityType, 0x0B); }, Depth::Drawn},
      {"kind byte 0xFB", [](Process& p, Scene& s) { p.Write8(s.character + game::kEntityType, 0xFB); }, Depth::Drawn},
      {"kind byte 0x04", [](Process& p, Scene& s) { p.Write8(s.character + game::kEntityType, 0x04); }, Depth::FirstWalk},
      {"kind byte 0x07", [](Process& p, Scene& s) { p.Write8(s.character + game::kEntityType, 0x07); }, Depth::FirstWalk},
      {"no owner captured", [](Process&, Scene& s) { s.captured = 0; }, Depth::FirstWalk},
      {"owner draws another object",
       [](Process& p, Scene& s) {
         p.Write32(s.character + game::kEntityRenderObject, harness::NewRenderObject(p));
       },
       Depth::FirstWalk},
      {"owner without RenderObject",
       [](Process& p, Scene& s) { p.Write32(s.character + game::kEntityRenderObject, 0); },
       Depth::FirstWalk},
      {"no weapon", [](Process& p, Scene& s) { p.Write32(s.character + game::kCharWeaponRenderObject, 0); }, Depth::FirstWalk},
      {"weapon type 1", [](Process& p, Scene& s) { p.Write8(s.weapon, 1); }, Depth::FirstWalk},
      {"weapon type 0", [](Process& p, Scene& s) { p.Write8(s.weapon, 0); }, Depth::FirstWalk},
      {"weapon type 0x82", [](Process& p, Scene& s) { p.Write8(s.weapon, 0x82); }, Depth::FirstWalk},
      {"type byte 2 in the word 0xFFFFFF02", [](Process& p, Scene& s) { p.Write32(s.weapon, 0xFFFFFF02); }, Depth::Drawn},
      {"weapon without Frame",
       [](Process& p, Scene& s) { p.Write32(s.weapon + game::kRenderObjectFrame, 0); },
       Depth::Hierarchy},
      {"no Hierarchy", [](Process&, Scene& s) { s.hierarchy = 0; }, Depth::Hierarchy},
      {"no matrix array", [](Process&, Scene& s) { s.matrices = 0; }, Depth::Matrices},
      {"no matrix array, index 64", [](Process&, Scene& s) { s.matrices = 0; s.index = 64; }, Depth::Matrices},
      {"index 0", [](Process&, Scene& s) { s.index = 0; }, Depth::Drawn},
      {"index 63", [](Process&, Scene& s) { s.index = 63; }, Depth::Drawn},
      {"index 64", [](Process&, Scene& s) { s.index = 64; }, Depth::Matrices},
      {"index 0x80000000", [](Process&, Scene& s) { s.index = 0x80000000; }, Depth::Matrices},
      {"index 0xFFFFFFFF", [](Process&, Scene& s) { s.index = 0xFFFFFFFF; }, Depth::Matrices},
  };
  // Weapon shadows on, so the weapon block runs whenever the scene allows.
  Process& p = Start(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset(p);
    Scene s = NewScene(p);
    c.change(p, s);
    // Read after the change, which may have cleared it; a weapon with no Frame has no frame bytes
    // to compare.
    const uint32_t frame = p.Read32(s.weapon + game::kRenderObjectFrame);
    Prepare(p, s);
    // The hook must return kFirstWalk even when a weapon walk follows with kWeaponWalk.
    ResultsInTurn(p, kRpClumpForAllAtomics, {kFirstWalk, kWeaponWalk});
    // Watches the whole array allocation, margins included.
    p.WatchReads(s.array - 64, s.array + 65 * 64);
    Render(s.object, kFirstWalk);

    const bool drawn = c.depth == Depth::Drawn;
    EXPECT_EQ(Calls(p), ExpectedCalls(s, callback_, c.depth));
    if (frame) EXPECT_EQ(p.Read(s.frame, game::kFrameSize), ExpectedFrame(p, s, drawn));
    // Unsigned difference below 64 accepts just the chosen matrix's 64 bytes; a read anywhere else
    // in the allocation, or any read at all when nothing is drawn, fails.
    for (uint32_t read : p.WatchedReads()) {
      EXPECT_TRUE(drawn && read - (s.array + s.index * 64) < 64)
          << std::hex << "read of the matrix array at +0x" << read - s.array;
    }
    std::vector<Store> allowed;
    // When drawn, the one range besides the stack is the frame's 64 matrix bytes.
    if (drawn) allowed.push_back({s.frame + game::kFrameMatrix, 64});
    ExpectWritesOnly(allowed);
  }
}

TEST_P(RenderHook, WeaponPartsGoThroughTheSameCallback) {
  Process& p = Start(1);
  Scene s = NewScene(p);
  const uint32_t frameA = harness::NewFrame(p), meshA = FilledMesh(p, 0xFFFFFFFF);
  const uint32_t meshW = FilledMesh(p, 0x000000FF);
  const uint32_t a = FilledPart(p, frameA, meshA);
  // A weapon part on the weapon's own Frame: its GetLTM call has to come after the matrix copy and
  // the frame update.
  const uint32_t w = FilledPart(p, s.frame, meshW);  // a weapon part on its frame
  Prepare(p, s);
  // The weapon's parts start with a null part, which must give 0, and the host leaves 0x01010101
  // in every Mesh it renders, which the callback must replace with the saved word.
  auto log = WalkParts(p, {{s.object, {a}}, {s.weapon, {0, w}}}, {kFirstWalk, kWeaponWalk},
                       0x01010101);
  Render(s.object, kFirstWalk);

  std::vector<HostCall> expected = ExpectedCalls(s, callback_, Depth::Drawn);
  // The first walk's per-part calls come right after that walk; the weapon part's calls go after
  // the weapon walk at the end.
  expected.insert(expected.begin() + 1,
                  {Call(kRwFrameGetLTM, 0, {frameA}), Call(kAtomicQuickRender, 0, {a, kData})});
  expected.push_back(Call(kRwFrameGetLTM, 0, {s.frame}));
  expected.push_back(Call(kAtomicQuickRender, 0, {w, kData}));
  EXPECT_EQ(Calls(p), expected);
  EXPECT_EQ(log->callbackResults,
            (std::vector<uint32_t>{RenderPartResult(a), 0, RenderPartResult(w)}));
  // meshA's 0xFFFFFFFF shows as 0xFFFFFF13, meshW's 0xFF as 0x13.
  EXPECT_EQ(log->flagsSeen, (std::vector<std::optional<uint32_t>>{0xFFFFFF13, 0x13}));
  EXPECT_EQ(p.Read32(meshA + game::kMeshFlags), 0xFFFFFFFFu);
  EXPECT_EQ(p.Read32(meshW + game::kMeshFlags), 0xFFu);
  EXPECT_EQ(p.Read(s.frame, game::kFrameSize), ExpectedFrame(p, s, true));
  // Frame matrix and both flags words are the only stores allowed.
  ExpectWritesOnly({{s.frame + game::kFrameMatrix, 64}, {meshA + 8, 4}, {meshW + 8, 4}});
}

TEST_F(RenderHookEdge, AnyNonzeroWeaponShadowTurnsTheWeaponOn) {
  struct Case {
    std::optional<int32_t> weaponShadow;  // nothing: no settings file
    bool drawn;
  };
  // Any nonzero WeaponShadow, -1 included, draws the weapon; with no settings file the weapon is
  // drawn as well.
  for (const Case& c : {Case{0, false}, Case{1, true}, Case{-1, true},
                        Case{2, true}, Case{std::nullopt, true}}) {
    SCOPED_TRACE("WeaponShadow " + (c.weaponShadow ? std::to_string(*c.weaponShadow)
                                                   : std::string("default")));
    Process& p = Start(c.weaponShadow);
    Scene s = NewScene(p);
    Prepare(p, s);
    ResultsInTurn(p, kRpClumpForAllAtomics, {kFirstWalk, kWeaponWalk});
    Render(s.object, kFirstWalk);
    EXPECT_EQ(Calls(p), ExpectedCalls(s, callback_, c.drawn ? Depth::Drawn : Depth::FirstWalk));
    EXPECT_EQ(p.Read(s.frame, game::kFrameSize), ExpectedFrame(p, s, c.drawn));
    std::vector<Store> allowed;
    if (c.drawn) allowed.push_back({s.frame + game::kFrameMatrix, 64});
    ExpectWritesOnly(allowed);
  }
}

// The matrix reaches the frame bit for bit whatever its floats hold: signalling
// and quiet NaNs, infinities, denormals, and as 64-bit words the x87 unit's
// integer indefinite and its neighbours.
TEST_F(RenderHookEdge, MatrixIsCopiedBitForBitNaNsIncluded) {
  const uint64_t words[8] = {0x7F8000017FC00000, 0xFF800001FFFFFFFF, 0x8000000000000000,
                             0x7FF0000000000001, 0x000000017F800000, 0x807FFFFF00400000,
                             0x7FFFFFFFFFFFFFFF, 0x8000000000000001};
  Process& p = Start(1);
  Scene s = NewScene(p);
  // Each 64-bit word goes into the chosen matrix as two 32-bit stores, low half first, so the bit
  // patterns are exact.
  for (int i = 0; i < 8; ++i) {
    p.Write32(s.array + s.index * 64 + 8 * i, uint32_t(words[i]));
    p.Write32(s.array + s.index * 64 + 8 * i + 4, uint32_t(words[i] >> 32));
  }
  Prepare(p, s);
  // One result for every walk, so the first walk's result is known.
  p.SetHostResult(kRpClumpForAllAtomics, kFirstWalk);
  Render(s.object, kFirstWalk);
  EXPECT_EQ(Calls(p), ExpectedCalls(s, callback_, Depth::Drawn));
  for (int i = 0; i < 8; ++i) {
    const uint32_t at = s.frame + game::kFrameMatrix + 8 * i;
    // Rebuilds each 64-bit word from the frame; a copy through floating-point loads could change a
    // NaN's bits.
    EXPECT_EQ(p.Read32(at) | uint64_t(p.Read32(at + 4)) << 32, words[i]) << "word " << i;
  }
  // The copy covers the matrix alone; the frame's other bytes stay as they were.
  EXPECT_EQ(p.Read(s.frame, game::kFrameSize), ExpectedFrame(p, s, true));
}

TEST_F(RenderHookEdge, BoneFollowsTheActiveSlotsWeaponType) {
  struct Case {
    uint8_t slot;
    uint32_t type;  // written at the slot's place, even past slot 12
    uint32_t bone;
  };
  // Type 46 in the active slot picks bone 3, any other type 24; 0x12E and 0xFFFFFF2E share 46's
  // low byte and still give 24, so the whole word is compared. Slots 13, 0x80 and 0xFF give 24
  // even with 46 in them, since slots past 12 aren't read.
  const Case cases[] = {
      {0, 46, 3},           {0, 45, 24},    {0, 47, 24},   {0, 0, 24},
      {0, 0x12E, 24},       {0, 0xFFFFFF2E, 24},           {7, 46, 3},
      {12, 46, 3},          {12, 45, 24},   {13, 46, 24},  {0x80, 46, 24},
      {0xFF, 46, 24},
  };
  // Room for 256 slots, so that no other object sits where a slot past 12
  // would be read.
  constexpr uint32_t kCharacterSize = game::kCharWeaponSlots + 256 * 28;
  Process& p = Start(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << int(c.slot) << ", type " << c.type);
    Reset(p);
    Scene s = NewScene(p, kCharacterSize);
    // Every other slot holds 46^1, which is 47, so a read of the wrong slot yields a type that
    // picks bone 24 and the 46 cases fail.
    for (uint32_t slot = 0; slot < 256; ++slot)
      p.Write32(s.character + game::kCharWeaponSlots + slot * 28, slot == c.slot ? c.type : 46 ^ 1);
    // Only the low byte is the slot; the high bytes are set so that a read of the whole word would
    // see a slot past 255.
    p.Write32(s.character + game::kCharActiveWeaponSlot, 0xFFFFFF00u | c.slot);  // a byte
    Prepare(p, s);
    // Every read in the slot table is logged, so a read of any slot but the active one shows.
    p.WatchReads(s.character + game::kCharWeaponSlots, s.character + kCharacterSize);
    // The walk isn't programmed here, and the expected EAX is the object it walked.
    Render(s.object, s.object);
    EXPECT_EQ(Calls(p), ExpectedCalls(s, callback_, Depth::Drawn, c.bone));
    const uint32_t slotType = s.character + game::kCharWeaponSlots + c.slot * 28;
    bool slotRead = false;
    // Besides the active slot's type word, the only allowed read is the active-slot byte itself.
    for (uint32_t read : p.WatchedReads()) {
      if (read == slotType) slotRead = true;
      else
        EXPECT_EQ(read, s.character + game::kCharActiveWeaponSlot)
            << std::hex << "read at +0x" << read - s.character;
    }
    // Slots up to 12 are read; past 12 the type word is never touched.
    EXPECT_EQ(slotRead, c.slot <= 12);
  }
}

// The hook leaves the captured owner as it found it: later draws of the same
// object still get the weapon, until another capture.
TEST_F(RenderHookEdge, CapturedOwnerStaysUntilTheNextCapture) {
  Process& p = Start(1);
  Scene s = NewScene(p);
  Prepare(p, s);
  // Two draws in a row both reach the weapon: the hook doesn't clear the captured owner.
  for (int draw = 0; draw < 2; ++draw) {
    SCOPED_TRACE("draw " + std::to_string(draw));
    p.ClearHostCalls();
    Render(s.object, s.object);
    EXPECT_EQ(Calls(p), ExpectedCalls(s, callback_, Depth::Drawn));
  }
  // A capture of no owner ends weapon drawing for the same object.
  CaptureOwner(p, 0);
  Render(s.object, s.object);
  EXPECT_EQ(Calls(p), ExpectedCalls(s, callback_, Depth::FirstWalk));
}

// The owner, its weapon and the weapon's Frame are read once, before the host
// routines of the weapon block run; a host that changes them meanwhile does
// not change what is drawn.
TEST_F(RenderHookEdge, OwnerWeaponAndFrameAreReadOnce) {
  Process& p = Start(1);
  // In each case a different routine of the weapon block changes the scene while it runs.
  for (uint32_t routine : {kGetAnimHierarchyFromSkinClump, kRpHAnimIDGetIndex,
                           kRpHAnimHierarchyGetMatrixArray, kSetGunFlashAlpha,
                           kRwFrameUpdateObjects}) {
    SCOPED_TRACE(testing::Message() << std::hex << "changed in 0x" << routine);
    Reset(p);
    Scene s = NewScene(p);
    const uint32_t otherWeapon = harness::NewRenderObject(p, true, 2);
    const uint32_t otherFrame = harness::NewFrame(p);
    Prepare(p, s);
    const std::vector<uint8_t> otherWeaponFrame =
        p.Read(p.Read32(otherWeapon + game::kRenderObjectFrame), game::kFrameSize);
    // Repoints the owner's weapon, the weapon's Frame and the owner's object, and clears the kind
    // byte; all were read before the block's host calls.
    p.SetHostEffect(routine, [&](emu::HostCallContext& c) {
      c.process.Write32(s.character + game::kCharWeaponRenderObject, otherWeapon);
      c.process.Write32(s.weapon + game::kRenderObjectFrame, otherFrame);
      c.process.Write32(s.character + game::kEntityRenderObject, 0);
      c.process.Write8(s.character + game::kEntityType, 0);
    });
    Render(s.object, s.object);
    // Same calls as untouched, down to the weapon walk with the original weapon and Frame.
    EXPECT_EQ(Calls(p), ExpectedCalls(s, callback_, Depth::Drawn));
    EXPECT_EQ(p.Read(s.frame, game::kFrameSize), ExpectedFrame(p, s, true));
    // The Frame swapped in must still read all zeros.
    EXPECT_EQ(p.Read(otherFrame, game::kFrameSize), std::vector<uint8_t>(game::kFrameSize, 0));
    EXPECT_EQ(p.Read(p.Read32(otherWeapon + game::kRenderObjectFrame), game::kFrameSize),
              otherWeaponFrame);
    // Only the original frame's matrix bytes are written.
    ExpectWritesOnly({{s.frame + game::kFrameMatrix, 64}});
  }
}

// The owner's fields are read after the first walk: a walk that hands the
// character another weapon has that one drawn.
TEST_F(RenderHookEdge, OwnerIsLookedAtAfterTheFirstWalk) {
  Process& p = Start(1);
  Scene s = NewScene(p);
  // other keeps the character, object and array and differs only in weapon and Frame.
  Scene other = s;
  other.weapon = harness::NewRenderObject(p, true, 2);
  other.frame = p.Read32(other.weapon + game::kRenderObjectFrame);
  Prepare(p, s);
  other.frameBefore = p.Read(other.frame, game::kFrameSize);
  // The first walk hands the character another weapon; the owner's fields are read only after that
  // walk returns, so the new one is drawn.
  p.SetHostEffect(kRpClumpForAllAtomics, [&](emu::HostCallContext& c) {
    c.process.Write32(s.character + game::kCharWeaponRenderObject, other.weapon);
  });
  Render(s.object, s.object);
  EXPECT_EQ(Calls(p), ExpectedCalls(other, callback_, Depth::Drawn));
  EXPECT_EQ(p.Read(other.frame, game::kFrameSize), ExpectedFrame(p, other, true));
  // The first weapon's Frame, never drawn, keeps every byte.
  EXPECT_EQ(p.Read(s.frame, game::kFrameSize), s.frameBefore);
}

// The Mesh pointer is read after the part's Frame went to 0x7F0990.
TEST_F(RenderHookEdge, CallbackReadsTheMeshAfterTheFrameRoutine) {
  Process& p = Start(0);
  struct Case {
    bool meshBefore, meshAfter;
  };
  // The part's Mesh is changed by the Frame routine: it appears, disappears or is replaced. What
  // counts is the Mesh after that call.
  for (const Case& c : {Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << "mesh before " << c.meshBefore << ", after " << c.meshAfter);
    Reset(p);
    // 0xFF and 0xEE tell the two Meshes apart when their flags are checked.
    const uint32_t before = c.meshBefore ? FilledMesh(p, 0xFF) : 0;
    const uint32_t after = c.meshAfter ? FilledMesh(p, 0xEE) : 0;
    const uint32_t part = FilledPart(p, harness::NewFrame(p), before);
    const uint32_t object = harness::NewRenderObject(p);
    auto log = WalkParts(p, {{object, {part}}}, {kFirstWalk}, 0x77777777);
    // Runs inside the callback's RwFrameGetLTM call, before the callback reads the part's Mesh.
    p.SetHostEffect(kRwFrameGetLTM, [&](emu::HostCallContext& ctx) {
      ctx.process.Write32(part + game::kPartMesh, after);
    });
    Render(object, kFirstWalk);
    std::optional<uint32_t> seen;
    // 0xEE ANDed with the mask gives 0x02.
    if (after) seen = 0x02;
    EXPECT_EQ(log->flagsSeen, std::vector<std::optional<uint32_t>>{seen});
    // A Mesh that was set only before the Frame routine ran is never touched.
    if (before) EXPECT_EQ(p.Read32(before + game::kMeshFlags), 0xFFu);
    if (after) EXPECT_EQ(p.Read32(after + game::kMeshFlags), 0xEEu);
    std::vector<Store> allowed;
    // The only store allowed is to the Mesh read after the Frame routine.
    if (after) allowed.push_back({after + game::kMeshFlags, 4});
    ExpectWritesOnly(allowed);
  }
}

// A plain host routine owns its argument slots and may use them as scratch
// before it returns; what the module hands on must not depend on them.
TEST_F(RenderHookEdge, HostRoutinesMayOverwriteTheirArgumentSlots) {
  Process& p = Start(1);
  // One case per host routine the module calls, each in turn overwriting its own argument slots.
  for (const game::Routine* routine :
       {game::FindRoutine(kRpClumpForAllAtomics), game::FindRoutine(kRwFrameGetLTM),
        game::FindRoutine(kAtomicQuickRender), game::FindRoutine(kGetAnimHierarchyFromSkinClump),
        game::FindRoutine(kRpHAnimIDGetIndex), game::FindRoutine(kRpHAnimHierarchyGetMatrixArray),
        game::FindRoutine(kSetGunFlashAlpha), game::FindRoutine(kRwFrameUpdateObjects)}) {
    SCOPED_TRACE(testing::Message() << "slots overwritten by " << routine->name);
    Reset(p);
    Scene s = NewScene(p);
    const uint32_t frameA = harness::NewFrame(p), meshA = FilledMesh(p, 0xFFFFFFFF);
    const uint32_t meshW = FilledMesh(p, 0xEC);
    const uint32_t a = FilledPart(p, frameA, meshA), bare = FilledPart(p, 0, 0);
    const uint32_t w = FilledPart(p, s.frame, meshW);
    Prepare(p, s);
    p.SetParts(s.object, {a, bare});
    p.SetParts(s.weapon, {w});
    // Only the routine's own argument slots are written, nothing further up the stack.
    const uint32_t count = routine->argumentCount;
    // ESP on entry points at the return address, so the first argument sits at ESP+4.
    p.SetHostEffect(routine->address, [count](emu::HostCallContext& c) {
      for (uint32_t i = 0; i < count; ++i)
        c.process.Write32(c.regs.esp + 4 + 4 * i, 0xBAD00000 + i);
    });
    Render(s.object, s.object);
    // Every later call still gets the values the module had: if it re-read a pointer or data word
    // from a trashed slot, 0xBAD0000x would show up in the log.
    EXPECT_EQ(Calls(p), (std::vector<HostCall>{
                            Call(kRpClumpForAllAtomics, 0, {s.object, callback_, kData}),
                            Call(kRwFrameGetLTM, 0, {frameA}),
                            Call(kAtomicQuickRender, 0, {a, kData}),
                            Call(kAtomicQuickRender, 0, {bare, kData}),
                            Call(kGetAnimHierarchyFromSkinClump, 0, {s.object}),
                            Call(kRpHAnimIDGetIndex, 0, {s.hierarchy, 24}),
                            Call(kRpHAnimHierarchyGetMatrixArray, 0, {s.hierarchy}),
                            Call(kSetGunFlashAlpha, s.character, {0}),
                            Call(kRwFrameUpdateObjects, 0, {s.frame}),
                            Call(kRpClumpForAllAtomics, 0, {s.weapon, callback_, kData}),
                            Call(kRwFrameGetLTM, 0, {s.frame}),
                            Call(kAtomicQuickRender, 0, {w, kData})}));
    EXPECT_EQ(p.Read(s.frame, game::kFrameSize), ExpectedFrame(p, s, true));
    // Both flags words are restored even when AtomicQuickRender wrote over the part and data
    // slots, so the Mesh and the saved word are kept elsewhere.
    EXPECT_EQ(p.Read32(meshA + game::kMeshFlags), 0xFFFFFFFFu);
    EXPECT_EQ(p.Read32(meshW + game::kMeshFlags), 0xECu);
  }
}

// Instructions executed inside the module for the cost budgets' scenarios
// (printed with CORVANTHELMIX_COUNTS set).
TEST_F(RenderHookEdge, InstructionCounts) {
  {
    // The cheapest path: the setting is off, so there is one walk and no parts.
    Process& p = Start(0);
    const uint32_t object = harness::NewRenderObject(p);
    const emu::RunResult r = Render(object, object);
    EXPECT_EQ(Calls(p).size(), 1u);
    // Reported and recorded only; counts are not compared against the floors named in the text.
    harness::ReportInstructions("ShadowRenderObjectHook, WeaponShadow 0, no parts (floor 5)",
                                r.moduleInstructions);
    RecordProperty("WeaponShadow0", int(r.moduleInstructions));
  }
  {
    Process& p = Start(1);
    Scene s = NewScene(p);
    Prepare(p, s);
    // The full weapon block, with every host routine called.
    const emu::RunResult r = Render(s.object, s.object);
    EXPECT_EQ(Calls(p), ExpectedCalls(s, callback_, Depth::Drawn));
    harness::ReportInstructions("ShadowRenderObjectHook, weapon drawn (floor 88)",
                                r.moduleInstructions);
    RecordProperty("WeaponDrawn", int(r.moduleInstructions));

    Reset(p);
    // The callback called directly on one part with Frame and Mesh: it makes two host calls and
    // returns the render's result, 0x600D.
    const uint32_t part = FilledPart(p, harness::NewFrame(p), FilledMesh(p, 0xFF));
    p.SetHostResult(kAtomicQuickRender, 0x600D);
    EXPECT_EQ(p.CallGuest(callback_, {part, kData}), 0x600Du);
    EXPECT_EQ(Calls(p).size(), 2u);
    harness::ReportInstructions("ShadowPartCallback, one part with Frame and Mesh (floor 22)",
                                p.LastRunModuleInstructions());
    RecordProperty("PartCallback", int(p.LastRunModuleInstructions()));
  }
}

// Every RenderHook test runs twice, once at the preferred base and once moved.
INSTANTIATE_TEST_SUITE_P(Bases, RenderHook,
                         testing::Values(std::nullopt, harness::kMovedBase),
                         [](const auto& info) {
                           // Names the two runs after whether a base was given.
                           return info.param ? "Moved" : "Preferred";
                         });

}  // namespace
