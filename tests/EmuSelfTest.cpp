// The emulated process on its own, without the real module: the loader on
// a small hand-built DLL, host routine stubs, nested calls, faults, and the
// Windows services through hand-assembled guest code.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FileSystem.h"
#include "GameHost.h"
#include "PeImage.h"
#include "Process.h"

namespace {

namespace game = emu::game;
using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void Put16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
Bytes Le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Guest code that forwards its own `argc` stack arguments to the routine at
// `target` and returns its EAX; the caller removes the arguments (cdecl)
// unless the target is stdcall.
Bytes Forwarder(uint32_t target, uint8_t argc, bool targetPops) {
  Bytes code;
  for (int i = 0; i < argc; ++i)  // push dword [esp+4*argc]
    code = Cat({code, {0xFF, 0x74, 0x24, uint8_t(4 * argc)}});
  code = Cat({code, {0xB8}, Le32(target), {0xFF, 0xD0}});  // mov eax, target; call eax
  if (!targetPops && argc) code = Cat({code, {0x83, 0xC4, uint8_t(4 * argc)}});  // add esp
  code.push_back(0xC3);  // ret
  return code;
}

// A call instruction (E8 rel32) placed at `at` that reaches `target`.
Bytes CallTo(uint32_t at, uint32_t target) {
  return Cat({{0xE8}, Le32(target - (at + 5))});
}

std::unique_ptr<emu::Process> Bare(emu::ProcessOptions o = {}) {
  return std::make_unique<emu::Process>(std::move(o));
}

// --- a small DLL, built byte by byte -----------------------------------------
//
// .text  RVA 0x1000 (read+execute), DllMain@12:
//   8B 44 24 08        mov eax, [esp+8]          ; reason
//   A3 <.data VA>      mov [Reason], eax         ; relocated
//   FF 74 24 04        push dword [esp+4]        ; instance
//   FF 15 <IAT VA>     call [DisableThreadLibraryCalls]  ; relocated
//   B8 01 00 00 00     mov eax, 1
//   C2 0C 00           ret 12                    ; (C3 for the broken variant)
// .data  RVA 0x2000 (read+write): Reason
// .idata RVA 0x3000 (read+write): one descriptor, lookup table, IAT, names
// .reloc RVA 0x4000: the two absolute addresses above
struct DllShape {
  std::string import = "DisableThreadLibraryCalls";
  bool stdcallReturn = true;
};

Bytes BuildDll(const DllShape& shape) {
  constexpr uint32_t kBase = 0x10000000;
  Bytes f(0x200, 0);
  f[0] = 'M';
  f[1] = 'Z';
  Put32(f, 0x3C, 0x40);
  Put32(f, 0x40, 0x00004550);
  uint32_t fh = 0x44;
  Put16(f, fh, 0x14C);
  Put16(f, fh + 2, 4);        // sections
  Put16(f, fh + 16, 0xE0);    // optional header size
  Put16(f, fh + 18, 0x2102);  // DLL | 32-bit | executable
  uint32_t oh = fh + 20;
  Put16(f, oh, 0x10B);
  Put32(f, oh + 16, 0x1000);  // entry point
  Put32(f, oh + 28, kBase);
  Put32(f, oh + 32, 0x1000);
  Put32(f, oh + 36, 0x200);
  Put32(f, oh + 56, 0x5000);  // SizeOfImage
  Put32(f, oh + 60, 0x200);   // SizeOfHeaders
  Put16(f, oh + 70, 0x0140);  // dynamic base, NX compatible
  Put32(f, oh + 92, 16);
  Put32(f, oh + 96 + 8 * 1, 0x3000);  // import directory
  Put32(f, oh + 100 + 8 * 1, 40);
  Put32(f, oh + 96 + 8 * 5, 0x4000);  // base relocations
  Put32(f, oh + 100 + 8 * 5, 12);
  struct Sec {
    const char* name;
    uint32_t rva, characteristics;
  } secs[] = {{".text", 0x1000, 0x60000020},
              {".data", 0x2000, 0xC0000040},
              {".idata", 0x3000, 0xC0000040},
              {".reloc", 0x4000, 0x42000040}};
  for (int i = 0; i < 4; ++i) {
    uint32_t s = oh + 0xE0 + 40 * i;
    std::memcpy(&f[s], secs[i].name, std::strlen(secs[i].name));
    Put32(f, s + 8, 0x200);                 // virtual size
    Put32(f, s + 12, secs[i].rva);
    Put32(f, s + 16, 0x200);                // raw size
    Put32(f, s + 20, 0x200 * (i + 1));      // raw offset
    Put32(f, s + 36, secs[i].characteristics);
  }
  f.resize(0xA00, 0);
  Bytes text = Cat({{0x8B, 0x44, 0x24, 0x08, 0xA3}, Le32(kBase + 0x2000),
                    {0xFF, 0x74, 0x24, 0x04, 0xFF, 0x15}, Le32(kBase + 0x3030),
                    {0xB8, 0x01, 0x00, 0x00, 0x00}});
  if (shape.stdcallReturn) text.insert(text.end(), {0xC2, 0x0C, 0x00});
  else text.push_back(0xC3);
  std::memcpy(&f[0x200], text.data(), text.size());
  // .idata at file 0x600: descriptor (lookup 0x3028, name 0x3040, IAT 0x3030),
  // null descriptor, lookup table, IAT, DLL name, hint/name.
  uint32_t id = 0x600;
  Put32(f, id + 0, 0x3028);
  Put32(f, id + 12, 0x3040);
  Put32(f, id + 16, 0x3030);
  Put32(f, id + 0x28, 0x3050);
  Put32(f, id + 0x30, 0x3050);
  std::memcpy(&f[id + 0x40], "KERNEL32.dll", 12);
  std::memcpy(&f[id + 0x52], shape.import.c_str(), shape.import.size());
  // .reloc at file 0x800: page 0x1000, HIGHLOW at +5 and +0x0F, then padding.
  Put32(f, 0x800, 0x1000);
  Put32(f, 0x804, 12);
  Put16(f, 0x808, 0x3005);
  Put16(f, 0x80A, 0x300F);
  return f;
}

TEST(EmuLoader, ParsesTheHandBuiltDll) {
  emu::PeImage pe(BuildDll({}));
  EXPECT_EQ(pe.machine, 0x14C);
  EXPECT_TRUE(pe.IsDll());
  EXPECT_FALSE(pe.hasExportDirectory);
  ASSERT_EQ(pe.sections.size(), 4u);
  EXPECT_EQ(pe.sections[0].name, ".text");
  ASSERT_EQ(pe.imports.size(), 1u);
  EXPECT_EQ(pe.imports[0].dll, "KERNEL32.dll");
  ASSERT_EQ(pe.imports[0].functions.size(), 1u);
  EXPECT_EQ(pe.imports[0].functions[0].name, "DisableThreadLibraryCalls");
  ASSERT_EQ(pe.relocations.size(), 2u);  // the ABSOLUTE padding is skipped
  EXPECT_EQ(pe.relocations[1].rva, 0x100Fu);
}

TEST(EmuLoader, RunsTheEntryPointAtAnyBase) {
  for (uint32_t base : {0x10000000u, 0x20000000u, 0x00300000u}) {
    SCOPED_TRACE(base);
    emu::ProcessOptions o;
    o.moduleFile = BuildDll({});
    o.loadBase = base;
    auto p = Bare(o);
    EXPECT_EQ(p->ModuleBase(), base);
    EXPECT_EQ(p->PreferredBase(), 0x10000000u);
    EXPECT_EQ(p->PageProtection(base), 0x02u);
    EXPECT_EQ(p->PageProtection(base + 0x1000), 0x20u);
    EXPECT_EQ(p->PageProtection(base + 0x2000), 0x04u);
    EXPECT_EQ(p->CallEntry(7), 1u);
    EXPECT_EQ(p->Read32(base + 0x2000), 7u);  // the relocated store hit .data
    EXPECT_EQ(p->LastRunModuleInstructions(), 6u);
    ASSERT_EQ(p->ServiceCalls().size(), 1u);
    EXPECT_EQ(p->ServiceCalls()[0].name, "DisableThreadLibraryCalls");
    EXPECT_EQ(p->ServiceCalls()[0].args, std::vector<uint32_t>{base});
  }
}

// Two modules side by side: each has its own entry, relocations and
// instruction count, and the module list knows both.
TEST(EmuLoader, LoadsASecondModuleWithItsOwnCount) {
  emu::ProcessOptions o;
  o.moduleFile = BuildDll({});
  o.modulePath = "C:\\G\\First.dll";
  auto p = Bare(o);
  p->LoadModule(BuildDll({}), "C:\\G\\scripts\\Second.dll", 0x20000000);
  EXPECT_EQ(p->CallEntryOf(0x20000000, 5), 1u);
  EXPECT_EQ(p->Read32(0x20002000), 5u);
  EXPECT_EQ(p->Read32(0x10002000), 0u) << "the first module's .data was written";
  EXPECT_EQ(p->LastRunInstructionsOf(0x20000000), 6u);
  EXPECT_EQ(p->LastRunModuleInstructions(), 0u);
  EXPECT_EQ(p->ServiceCalls().back().args, std::vector<uint32_t>{0x20000000});
  EXPECT_THROW(p->CallEntryOf(0x30000000, 1), emu::Fault);
  EXPECT_THROW(p->LoadModule(BuildDll({}), "C:\\G\\Third.dll", 0x10000000), emu::Fault)
      << "a module over the first one";
}

TEST(EmuServices, GetModuleHandleExFindsTheModuleOfAnAddress) {
  constexpr uint32_t kPin = 1, kUnchanged = 2, kFromAddress = 4;
  constexpr uint32_t kNone = 0xDEADBEEF;
  emu::ProcessOptions o;
  o.moduleFile = BuildDll({});
  o.modulePath = "C:\\G\\First.dll";
  auto p = Bare(o);
  p->AddForeignModule("C:\\G\\scripts\\Hook.asi", 0x30000000, 0x3000);
  uint32_t fn = p->AllocCode(Forwarder(p->ServiceAddress("KERNEL32.dll", "GetModuleHandleExA"), 3, true));
  uint32_t lastError = p->AllocCode(Forwarder(p->ServiceAddress("KERNEL32.dll", "GetLastError"), 0, true));
  uint32_t name = p->Alloc(16);
  p->Write(name, Bytes{'f', 'i', 'r', 's', 't', 0});
  uint32_t out = p->Alloc(4);
  struct Case {
    const char* what;
    uint32_t flags, address;
    bool nullOut;
    uint32_t result, handle, error;
  };
  const Case cases[] = {
      {"executable code", kFromAddress | kUnchanged, 0x706BA0, false, 1, 0x400000, 0},
      {"executable header", kFromAddress | kUnchanged, 0x400000, false, 1, 0x400000, 0},
      {"host data", kFromAddress | kUnchanged, 0xC40350, false, 1, 0x400000, 0},
      {"module .text", kFromAddress | kUnchanged, 0x10001004, false, 1, 0x10000000, 0},
      {"foreign module, last byte", kFromAddress, 0x30002FFF, false, 1, 0x30000000, 0},
      {"just past the foreign module", kFromAddress | kUnchanged, 0x30003000, false, 0, 0, 126},
      {"object heap: no module", kFromAddress | kUnchanged, 0x01000000, false, 0, 0, 126},
      {"pin with unchanged refcount", kFromAddress | kPin | kUnchanged, 0x706BA0, false, 0, 0, 87},
      {"no place for the handle", kFromAddress | kUnchanged, 0x706BA0, true, 0, kNone, 87},
      {"null name: the executable", 0, 0, false, 1, 0x400000, 0},
      {"by name, any case, .dll added", kUnchanged, name, false, 1, 0x10000000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p->Write32(out, kNone);
    EXPECT_EQ(p->CallGuest(fn, {c.flags, c.address, c.nullOut ? 0 : out}), c.result);
    EXPECT_EQ(p->Read32(out), c.handle);
    if (c.error) EXPECT_EQ(p->CallGuest(lastError, {}), c.error);
  }
  // The foreign module's file name comes back from GetModuleFileNameA.
  uint32_t fileName = p->AllocCode(Forwarder(p->ServiceAddress("KERNEL32.dll", "GetModuleFileNameA"), 3, true));
  uint32_t buf = p->Alloc(64);
  EXPECT_EQ(p->CallGuest(fileName, {0x30000000, buf, 64}), 21u);
  EXPECT_EQ(p->Read(buf, 22), Bytes(std::begin("C:\\G\\scripts\\Hook.asi"), std::end("C:\\G\\scripts\\Hook.asi")));
}

TEST(EmuLoader, RejectsAnImportNothingEmulates) {
  emu::ProcessOptions o;
  o.moduleFile = BuildDll({.import = "CreateThread"});
  try {
    Bare(o);
    FAIL() << "loaded";
  } catch (const emu::Fault& f) {
    EXPECT_NE(std::string(f.what()).find("KERNEL32.dll!CreateThread"), std::string::npos)
        << f.what();
  }
}

TEST(EmuLoader, EntryPointThatLeavesItsArgumentsFaults) {
  emu::ProcessOptions o;
  o.moduleFile = BuildDll({.stdcallReturn = false});
  auto p = Bare(o);
  EXPECT_THROW(p->CallEntry(1), emu::Fault);
}

// --- substitute host ---------------------------------------------------------

TEST(EmuHost, ImageRangesAndSignatures) {
  auto p = Bare();
  EXPECT_EQ(p->PageProtection(game::kImageBase), 0x02u);
  EXPECT_EQ(p->PageProtection(game::kCodeBegin), 0x20u);
  EXPECT_EQ(p->PageProtection(game::kDataBegin), 0x04u);
  EXPECT_EQ(p->Read8(game::kSignature1), 0x53);
  EXPECT_EQ(p->Read8(game::kSignature2), 0x53);
  EXPECT_EQ(p->Read8(0x5E68A2), game::CodeFill(0x5E68A2));
  EXPECT_EQ(p->Read32(game::kShadowManager), 0u);

  emu::ProcessOptions o;
  o.signature = emu::HostSignature::FirstUnmapped;
  o.hostCodeAlreadyWritable = true;
  auto q = Bare(o);
  EXPECT_FALSE(q->IsMapped(game::kSignature1));
  EXPECT_TRUE(q->IsMapped(game::kSignature1 - 0x1000));
  EXPECT_EQ(q->PageProtection(game::kCodeBegin), 0x40u);
}

TEST(EmuHost, MemberAndPlainStubsFromACallSite) {
  auto p = Bare();
  const uint32_t site = game::kSiteGuardedShadowRequest;
  struct Case {
    uint32_t routine;
    std::vector<uint32_t> args;
    uint32_t espAfter;  // relative to the top of the stack
  };
  // 0x706BA0: member, removes its one argument; 0x7C51A0: plain, two.
  for (const Case& c : {Case{game::kRequestShadow, {0xE0}, 0},
                        Case{game::kBoneIndex, {0x44, 24}, 8}}) {
    SCOPED_TRACE(c.routine);
    p->Write(site, CallTo(site, c.routine));
    p->ClearHostCalls();
    p->SetHostResult(c.routine, 0x1234);
    emu::Regs in;
    in.ecx = 0xC40350;
    in.ebx = 0xB;
    in.esi = 0x5;
    auto r = p->RunCallSite(site, in, c.args);
    EXPECT_EQ(r.stoppedAt, site + 5);
    EXPECT_EQ(r.regs.eax, 0x1234u);
    EXPECT_EQ(r.regs.esp, p->StackTop() - c.espAfter);
    EXPECT_EQ(r.regs.ebx, 0xBu);
    EXPECT_EQ(r.regs.esi, 0x5u);
    EXPECT_NE(r.regs.ecx, 0xC40350u);  // a callee does not keep ECX
    ASSERT_EQ(p->HostCalls().size(), 1u);
    EXPECT_EQ(p->HostCalls()[0],
              (emu::HostCall{c.routine, 0xC40350, c.args, site + 5}));
  }
}

// A host routine returns with the status flags changed (OF kept, DF clear),
// so a hook cannot lean on flags it set before the call.
TEST(EmuHost, RoutinesAndServicesLeaveTheFlagsChanged) {
  auto p = Bare();
  struct Case {
    std::vector<uint8_t> setFlags;
    uint32_t before;  // CF PF AF ZF SF OF as the instruction leaves them
  };
  const Case cases[] = {
      {{0x31, 0xD2}, 0x044},        // xor edx, edx: ZF PF
      {{0x83, 0xCA, 0xFF}, 0x084},  // or edx, -1: SF PF
      {{0xB2, 0x7F, 0xFE, 0xC2}, 0x890},  // mov dl, 0x7F ; inc dl: OF SF AF
  };
  const struct {
    const char* what;
    uint32_t target;
  } callees[] = {
      {"host routine 0x7C51A0", game::kBoneIndex},
      {"GetCurrentProcess", p->ServiceAddress("KERNEL32.dll", "GetCurrentProcess")},
  };
  for (const auto& callee : callees)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(callee.what) + ", flags " + std::to_string(c.before));
      // <set flags> ; mov ecx, callee ; call ecx ; pushfd ; pop eax ; ret
      uint32_t code = p->AllocCode(Cat({c.setFlags, {0xB9}, Le32(callee.target),
                                        {0xFF, 0xD1, 0x9C, 0x58, 0xC3}}));
      uint32_t flags = p->CallGuest(code, {0, 0});
      EXPECT_EQ(flags & 0x8D5, c.before ^ 0xD5);
      EXPECT_EQ(flags & 0x400, 0u);
    }
}

TEST(EmuHost, PartWalkCallsBackIntoGuestCode) {
  auto p = Bare();
  // callback(part, data): hands both to 0x705620 and returns its result.
  uint32_t callback = p->AllocCode(Forwarder(game::kRenderPart, 2, false));
  const uint32_t site = game::kSiteRenderObject;
  p->Write(site, CallTo(site, game::kForAllParts));
  p->SetParts(0x777, {0x100, 0x200});
  p->SetHostEffect(game::kRenderPart, [](emu::HostCallContext& c) {
    c.result = c.call.args[0] + 1;
  });
  auto r = p->RunCallSite(site, {}, {0x777, callback, 0xDA7A});
  EXPECT_EQ(r.regs.eax, 0x777u);  // 0x749B70 returns its object
  EXPECT_EQ(r.regs.esp, p->StackTop() - 12);
  const auto& calls = p->HostCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{0x777, callback, 0xDA7A}));
  EXPECT_EQ(calls[1].args, (std::vector<uint32_t>{0x100, 0xDA7A}));
  EXPECT_EQ(calls[2].args, (std::vector<uint32_t>{0x200, 0xDA7A}));
  EXPECT_EQ(calls[1].returnAddress, callback + 15);  // after the call eax

  // A callback that removes its own arguments corrupts the host's stack.
  uint32_t bad = p->AllocCode({0xC2, 0x08, 0x00});  // ret 8
  EXPECT_THROW(p->RunCallSite(site, {}, {0x777, bad, 0}), emu::Fault);
}

TEST(EmuHost, JumpBlockStopsAtTheContinuationReached) {
  auto p = Bare();
  // mov dl, 1 ; mov eax, 0x7069EA ; jmp eax
  uint32_t hook = p->AllocCode(Cat({{0xB2, 0x01, 0xB8}, Le32(game::kPlayerFlagLocal), {0xFF, 0xE0}}));
  const uint32_t site = game::kSitePlayerFlag;
  p->Write(site, Cat({{0xE9}, Le32(hook - (site + 5))}));
  auto r = p->RunCallSite(site, {}, {}, {game::kPlayerFlagNotLocal, game::kPlayerFlagLocal});
  EXPECT_EQ(r.stoppedAt, game::kPlayerFlagLocal);
  EXPECT_EQ(r.regs.edx & 0xFF, 1u);
  EXPECT_EQ(r.regs.esp, p->StackTop());
}

std::string FaultOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const emu::Fault& f) {
    return f.what();
  }
  return "(no fault)";
}

TEST(EmuFaults, AreLoudAndSpecific) {
  emu::ProcessOptions o;
  o.instructionLimit = 1000;
  auto p = Bare(o);
  // mov byte [0x5E6664], 0x90 ; ret
  uint32_t store = p->AllocCode({0xC6, 0x05, 0x64, 0x66, 0x5E, 0x00, 0x90, 0xC3});
  std::string m = FaultOf([&] { p->CallGuest(store, {}); });
  EXPECT_NE(m.find("write to protected memory at 0x005E6664"), std::string::npos) << m;
  EXPECT_NE(m.find("EIP " + std::string("0x00120000")), std::string::npos) << m;
  EXPECT_NE(m.find("C6 05 64 66 5E 00 90"), std::string::npos) << m;
  EXPECT_EQ(p->Read8(0x5E6664), game::CodeFill(0x5E6664));

  uint32_t load = p->AllocCode({0xA1, 0x00, 0x00, 0x00, 0x08, 0xC3});  // mov eax, [0x08000000]
  m = FaultOf([&] { p->CallGuest(load, {}); });
  EXPECT_NE(m.find("read of unmapped memory at 0x08000000"), std::string::npos) << m;

  uint32_t spin = p->AllocCode({0xEB, 0xFE});  // jmp $
  m = FaultOf([&] { p->CallGuest(spin, {}); });
  EXPECT_NE(m.find("instruction limit of 1000"), std::string::npos) << m;

  // A call site that leads into host code no stub stands for.
  const uint32_t site = game::kSiteSlotUpdate;
  p->Write(site, CallTo(site, 0x401000));
  m = FaultOf([&] { p->RunCallSite(site, {}); });
  EXPECT_NE(m.find("executed unpatched host code at 0x00401000"), std::string::npos) << m;

  // A fault inside a nested callback ends the outer run, naming the host call.
  p->Write(game::kSiteRenderObject, CallTo(game::kSiteRenderObject, game::kForAllParts));
  p->SetParts(0x777, {0x100});
  m = FaultOf([&] { p->RunCallSite(game::kSiteRenderObject, {}, {0x777, load, 0}); });
  EXPECT_NE(m.find("read of unmapped memory at 0x08000000"), std::string::npos) << m;
  EXPECT_NE(m.find("0x749B70"), std::string::npos) << m;

  // The process stays usable after faults.
  uint32_t ok = p->AllocCode({0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3});
  EXPECT_EQ(p->CallGuest(ok, {}), 42u);
}

// A pool's freed slot: guest code may still load the fields it names and
// store zero into those marked so; anything else faults, until the slot is
// handed out again.
TEST(EmuFaults, FreedObjectsAllowOnlyTheirStillAllowedFields) {
  auto p = Bare();
  const uint32_t e = p->NewObject(0x200, "character a");
  p->Write32(e + 0x134, 0x1234);
  p->DeleteObject(e, {{0x18, 4, false}, {0x134, 4, true}});
  // mov eax, [esp+4]; mov eax, [eax]; ret  -- loads [arg]
  const uint32_t load = p->AllocCode({0x8B, 0x44, 0x24, 0x04, 0x8B, 0x00, 0xC3});
  // mov eax, [esp+4]; mov ecx, [esp+8]; mov [eax], ecx; ret  -- stores arg2 at [arg1]
  const uint32_t store = p->AllocCode({0x8B, 0x44, 0x24, 0x04, 0x8B, 0x4C, 0x24, 0x08, 0x89, 0x08, 0xC3});
  EXPECT_EQ(p->CallGuest(load, {e + 0x134}), 0x1234u);
  EXPECT_EQ(p->CallGuest(load, {e + 0x18}), 0u);
  p->CallGuest(store, {e + 0x134, 0});
  EXPECT_EQ(p->Read32(e + 0x134), 0u);
  const struct {
    const char* what;
    std::function<void()> run;
    const char* fault;
  } refused[] = {
      {"a load of another field", [&] { p->CallGuest(load, {e + 0x36}); }, "read of freed memory"},
      {"a load across the field's end", [&] { p->CallGuest(load, {e + 0x136}); }, "read of freed memory"},
      {"a store of nonzero", [&] { p->CallGuest(store, {e + 0x134, 7}); }, "write to freed memory"},
      {"a store to a load-only field", [&] { p->CallGuest(store, {e + 0x18, 0}); }, "write to freed memory"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    std::string m = FaultOf(r.run);
    EXPECT_NE(m.find(r.fault), std::string::npos) << m;
    EXPECT_NE(m.find("in deleted character a"), std::string::npos) << m;
  }
  p->ReuseObject(e, "character b");
  EXPECT_FALSE(p->ObjectAt(e)->deleted);
  EXPECT_EQ(p->ObjectAt(e)->name, "character b");
  EXPECT_EQ(p->CallGuest(load, {e + 0x36}), 0u);
  p->CallGuest(store, {e + 0x36, 7});
  EXPECT_EQ(p->Read32(e + 0x36), 7u);
}

// --- services ----------------------------------------------------------------

TEST(EmuServices, VirtualProtect) {
  auto p = Bare();
  uint32_t vp = p->AllocCode(Forwarder(p->ServiceAddress("KERNEL32.dll", "VirtualProtect"), 4, true));
  uint32_t old = p->Alloc(4);
  // Make the second page differ, so "old" is visibly the first page's.
  ASSERT_EQ(p->CallGuest(vp, {0x5E7000, 1, 0x04, old}), 1u);
  p->Write32(old, 0xFFFF);
  ASSERT_EQ(p->CallGuest(vp, {0x5E6FFE, 4, 0x40, old}), 1u);
  EXPECT_EQ(p->Read32(old), 0x20u);
  EXPECT_EQ(p->PageProtection(0x5E5FFF), 0x20u);
  EXPECT_EQ(p->PageProtection(0x5E6000), 0x40u);
  EXPECT_EQ(p->PageProtection(0x5E7FFF), 0x40u);
  EXPECT_EQ(p->PageProtection(0x5E8000), 0x20u);
  // Restoring the reported value gives the range back its protection.
  ASSERT_EQ(p->CallGuest(vp, {0x5E6FFE, 4, 0x20, old}), 1u);
  EXPECT_EQ(p->Read32(old), 0x40u);
  EXPECT_EQ(p->PageProtection(0x5E7000), 0x20u);

  p->RefuseProtectAt({0x706BA0});
  struct Case {
    const char* what;
    uint32_t address, size, protection, oldPtr;
  };
  for (const Case& c : {Case{"null old pointer", 0x5E6000, 4, 0x40, 0},
                        Case{"unmapped page in range", 0xC4F000, 0x2000, 0x40, old},
                        Case{"refused address", 0x706B9C, 5, 0x40, old},
                        Case{"invalid protection", 0x5E6000, 4, 0x41, old}}) {
    SCOPED_TRACE(c.what);
    p->Write32(old, 0xFFFF);
    EXPECT_EQ(p->CallGuest(vp, {c.address, c.size, c.protection, c.oldPtr}), 0u);
    EXPECT_EQ(p->Read32(old), 0xFFFFu);
    EXPECT_EQ(p->PageProtection(c.address), c.address == 0xC4F000 ? 0x04u : 0x20u);
  }
  // Size 0 reports the page's protection and changes nothing (as Wine).
  p->Write32(old, 0xFFFF);
  EXPECT_EQ(p->CallGuest(vp, {0x5E6000, 0, 0x40, old}), 1u);
  EXPECT_EQ(p->Read32(old), 0x20u);
  EXPECT_EQ(p->PageProtection(0x5E6000), 0x20u);
  // The old value is written as the guest would write it.
  EXPECT_THROW(p->CallGuest(vp, {0x5E6000, 4, 0x40, 0x401000}), emu::Fault);
}

// PAGE_GUARD: VirtualQuery shows it, and the first touch (by the CPU or by
// a service) raises the guard-page exception and clears the flag.
TEST(EmuServices, GuardPages) {
  auto p = Bare();
  uint32_t vp = p->AllocCode(Forwarder(p->ServiceAddress("KERNEL32.dll", "VirtualProtect"), 4, true));
  uint32_t vq = p->AllocCode(Forwarder(p->ServiceAddress("KERNEL32.dll", "VirtualQuery"), 3, true));
  uint32_t memset = p->AllocCode(Forwarder(p->ServiceAddress("msvcrt.dll", "memset"), 3, false));
  uint32_t old = p->Alloc(4), info = p->Alloc(28);
  const uint32_t page = p->Alloc(0x2000) + 0xFFF & ~0xFFFu;
  ASSERT_EQ(p->CallGuest(vp, {page, 1, 0x104, old}), 1u);
  EXPECT_EQ(p->Read32(old), 0x04u);
  EXPECT_EQ(p->CallGuest(vq, {page + 8, info, 28}), 28u);
  EXPECT_EQ(p->Read32(info + 20), 0x104u);  // Protect
  std::string m = FaultOf([&] { p->CallGuest(memset, {page + 8, 0, 4}); });
  EXPECT_NE(m.find("guard page exception"), std::string::npos) << m;
  EXPECT_EQ(p->PageProtection(page), 0x04u);
  EXPECT_EQ(p->CallGuest(memset, {page + 8, 0x41, 4}), page + 8);  // the second touch works

  // A load by the CPU: mov eax, [page + 8]; ret
  ASSERT_EQ(p->CallGuest(vp, {page, 1, 0x102, old}), 1u);
  const uint32_t at = page + 8;
  const uint8_t* a = reinterpret_cast<const uint8_t*>(&at);
  uint32_t load = p->AllocCode({0xA1, a[0], a[1], a[2], a[3], 0xC3});
  m = FaultOf([&] { p->CallGuest(load, {}); });
  EXPECT_NE(m.find("guard page exception"), std::string::npos) << m;
  EXPECT_EQ(p->PageProtection(page), 0x02u);
  EXPECT_EQ(p->CallGuest(load, {}), 0x41414141u);
}

TEST(EmuServices, ServicesHonourPageProtection) {
  auto p = Bare();
  uint32_t memset = p->AllocCode(Forwarder(p->ServiceAddress("msvcrt.dll", "memset"), 3, false));
  std::string m = FaultOf([&] { p->CallGuest(memset, {0x5E68A2, 0x90, 11}); });
  EXPECT_NE(m.find("memset wrote to protected memory at 0x005E68A2"), std::string::npos) << m;
  EXPECT_EQ(p->Read8(0x5E68A2), game::CodeFill(0x5E68A2));
  uint32_t buf = p->Alloc(16);
  EXPECT_EQ(p->CallGuest(memset, {buf, 0x41, 3}), buf);
  EXPECT_EQ(p->Read32(buf), 0x00414141u);
}

TEST(EmuServices, GetModuleFileNameTruncates) {
  emu::ProcessOptions o;
  o.modulePath = "C:\\G\\M.asi";  // the executable: C:\G\gta_sa.exe, 15 characters
  auto p = Bare(o);
  uint32_t fn = p->AllocCode(Forwarder(p->ServiceAddress("KERNEL32.dll", "GetModuleFileNameA"), 3, true));
  uint32_t buf = p->Alloc(32);
  struct Case {
    uint32_t size, result;
    std::string stored;
  };
  for (const Case& c : {Case{32, 15, "C:\\G\\gta_sa.exe"}, Case{16, 15, "C:\\G\\gta_sa.exe"},
                        Case{15, 15, "C:\\G\\gta_sa.ex"}, Case{1, 1, ""}}) {
    SCOPED_TRACE(c.size);
    p->Write(buf, Bytes(32, 'x'));
    EXPECT_EQ(p->CallGuest(fn, {0, buf, c.size}), c.result);
    auto got = p->Read(buf, uint32_t(c.stored.size() + 2));
    EXPECT_EQ(std::string(got.begin(), got.begin() + c.stored.size()), c.stored);
    EXPECT_EQ(got[c.stored.size()], 0);
    EXPECT_EQ(got[c.stored.size() + 1], 'x');  // nothing past the buffer
  }
}

uint32_t PutString(emu::Process& p, const std::string& s) {
  uint32_t a = p.Alloc(uint32_t(s.size() + 1));
  p.Write(a, Bytes(s.begin(), s.end()));
  return a;
}

TEST(EmuServices, ProfileReader) {
  auto p = Bare();
  uint32_t fn = p->AllocCode(Forwarder(p->ServiceAddress("KERNEL32.dll", "GetPrivateProfileIntA"), 4, true));
  auto& fs = p->Files();
  fs.WriteFile("C:\\WINDOWS\\bare.ini", "[Settings]\r\nEnabled=5\r\n");
  fs.WriteFile("C:\\Games\\GTA San Andreas\\rel.ini", "[Settings]\nEnabled=6\n");
  struct Case {
    std::string text, file;
    uint32_t expected;  // default is 77
  };
  const std::string sec = "[Settings]\r\n";
  for (const Case& c : std::vector<Case>{
           {sec + "Enabled=42A\r\n", "", 42},
           {sec + "Enabled=B4\r\n", "", 0},
           {sec + "Enabled=-1\r\n", "", 0xFFFFFFFF},
           {sec + "Enabled=4294967297\r\n", "", 1},
           {sec + "Enabled=   +12  \r\n", "", 12},
           {sec + "Enabled=\r\n", "", 77},
           {"[ settings ]\r\n  ENABLED  = 3\r\n", "", 3},
           {sec + ";Enabled=9\r\n", "", 77},
           {"[Other]\r\nEnabled=9\r\n", "", 77},
           // Forms checked against Wine and Windows (ConformanceTest).
           {"[Settings]\rEnabled=3\r", "", 3},
           {sec + "Enabled=0x10\r\n", "", 16},
           {sec + "Enabled=0X10\r\n", "", 0},
           {sec + "X=1\r\n[Settings]\r\nEnabled=4\r\n", "", 77},
           {"\xEF\xBB\xBF" + sec + "Enabled=5\r\n", "", 77},
           {std::string("\xFF\xFE[\0S\0e\0t\0t\0i\0n\0g\0s\0]\0\n\0E\0n\0a\0b\0l\0e\0d\0=\0" "6\0", 42), "", 6},
           {"", "bare.ini", 5},
           {"", "rel.ini", 77},        // a bare name means the Windows directory
           {"", ".\\rel.ini", 6},      // a path is taken from the current one
           {"", "C:\\nowhere\\x.ini", 77},
       }) {
    SCOPED_TRACE(c.text + " | " + c.file);
    std::string file = c.file;
    if (file.empty()) {
      file = "D:\\cfg\\t.ini";
      fs.WriteFile(file, c.text);
    }
    EXPECT_EQ(p->CallGuest(fn, {PutString(*p, "Settings"), PutString(*p, "Enabled"), 77,
                                PutString(*p, file)}),
              c.expected);
    p->ResetObjects();
  }
}

TEST(EmuServices, LogFileAppendInTextMode) {
  auto p = Bare();
  uint32_t fopen = p->AllocCode(Forwarder(p->ServiceAddress("msvcrt.dll", "fopen"), 2, false));
  uint32_t fprintf = p->AllocCode(Forwarder(p->ServiceAddress("msvcrt.dll", "fprintf"), 4, false));
  uint32_t fclose = p->AllocCode(Forwarder(p->ServiceAddress("msvcrt.dll", "fclose"), 1, false));
  auto& fs = p->Files();
  const std::string path = "C:\\Games\\GTA San Andreas\\x.log";
  fs.WriteFile(path, "old\r\n");
  uint32_t f = p->CallGuest(fopen, {PutString(*p, path), PutString(*p, "a")});
  ASSERT_NE(f, 0u);
  p->CallGuest(fprintf, {f, PutString(*p, "[%02d] %s\n"), 7, PutString(*p, "50%")});
  EXPECT_EQ(p->CallGuest(fclose, {f}), 0u);
  EXPECT_EQ(*fs.ReadFile(path), "old\r\n[07] 50%\r\n");

  fs.SetReadOnly(path, true);
  EXPECT_EQ(p->CallGuest(fopen, {PutString(*p, path), PutString(*p, "a")}), 0u);
  EXPECT_EQ(p->CallGuest(fopen, {PutString(*p, "C:\\missing\\y.log"), PutString(*p, "a")}), 0u);
  EXPECT_THROW(p->CallGuest(fclose, {0x1234}), emu::Fault);
}

TEST(EmuServices, BoundedFormatting) {
  auto p = Bare();
  uint32_t snp = p->AllocCode(Forwarder(p->ServiceAddress("msvcrt.dll", "_vsnprintf"), 4, false));
  // The arguments as a va_list: three 32-bit slots in guest memory.
  auto list = [&](uint32_t a0, uint32_t a1, uint32_t a2) {
    uint32_t at = p->Alloc(12);
    p->Write32(at, a0);
    p->Write32(at + 4, a1);
    p->Write32(at + 8, a2);
    return at;
  };
  uint32_t buf = p->Alloc(64);
  struct Case {
    std::string format;
    uint32_t count;
    std::vector<uint32_t> args;  // a string argument is passed as "abc"
    uint32_t result;
    std::string stored;  // bytes written, terminator included if any
  };
  using V = std::vector<uint32_t>;
  const uint32_t abc = PutString(*p, "abc");
  for (const Case& c : std::vector<Case>{
           {"%d|%i", 64, V{uint32_t(-5), 7}, 4, std::string("-5|7\0", 5)},
           {"%5d|%-4u|", 64, V{42, 3000000000u}, 17, std::string("   42|3000000000|\0", 18)},
           {"%05d %x %X", 64, V{uint32_t(-42), 0xBEEF, 0xAB}, 13, std::string("-0042 beef AB\0", 14)},
           {"%.3d %hd %c%%", 64, V{7, 0x1FFFF, 'q'}, 9, std::string("007 -1 q%\0", 10)},
           {"[%-4s|%.2s]", 64, V{abc, abc}, 9, std::string("[abc |ab]\0", 10)},
           {"%s", 3, V{abc}, 3, "abc"},          // fits exactly: no terminator
           {"%s", 2, V{abc}, 0xFFFFFFFF, "ab"},  // too long: -1
       }) {
    SCOPED_TRACE(c.format);
    p->Write(buf, Bytes(64, '#'));
    V args = c.args;
    args.resize(3, 0);
    EXPECT_EQ(p->CallGuest(snp, {buf, c.count, PutString(*p, c.format), list(args[0], args[1], args[2])}),
              c.result);
    auto got = p->Read(buf, uint32_t(c.stored.size() + 1));
    EXPECT_EQ(std::string(got.begin(), got.end() - 1), c.stored);
    EXPECT_EQ(got.back(), '#');
  }
  std::string m = FaultOf([&] { p->CallGuest(snp, {buf, 64, PutString(*p, "%f"), list(0, 0, 0)}); });
  EXPECT_NE(m.find("\"%f\""), std::string::npos) << m;
}

TEST(EmuServices, DebugOutputAndClock) {
  auto p = Bare();
  uint32_t ods = p->AllocCode(Forwarder(p->ServiceAddress("KERNEL32.dll", "OutputDebugStringA"), 1, true));
  uint32_t glt = p->AllocCode(Forwarder(p->ServiceAddress("KERNEL32.dll", "GetLocalTime"), 1, true));
  p->CallGuest(ods, {PutString(*p, "hello\n")});
  EXPECT_EQ(p->DebugOutput(), std::vector<std::string>{"hello\n"});
  p->SetLocalTime({2030, 1, 2, 3, 23, 59, 58, 999});
  uint32_t st = p->Alloc(16);
  p->CallGuest(glt, {st});
  EXPECT_EQ(p->Read16(st), 2030);
  EXPECT_EQ(p->Read16(st + 8), 23);
  EXPECT_EQ(p->Read16(st + 14), 999);
}

// --- file system -------------------------------------------------------------

TEST(EmuFileSystem, PathsAndOpenRules) {
  emu::FileSystem fs;
  EXPECT_EQ(fs.FullPath("c:/a/../B"), "C:\\B");
  EXPECT_EQ(fs.FullPath("x.ini"), "C:\\Games\\GTA San Andreas\\x.ini");
  EXPECT_EQ(fs.FullPath("\\w\\.\\v"), "C:\\w\\v");
  fs.WriteFile("D:\\Game\\A.log", "1");
  EXPECT_EQ(fs.ReadFile("d:\\game\\a.LOG"), "1");
  EXPECT_TRUE(fs.IsDirectory("D:\\GAME"));
  EXPECT_EQ(fs.Attributes("D:\\nothing"), 0xFFFFFFFFu);
  EXPECT_EQ(fs.Attributes("D:\\Game") & 0x10, 0x10u);
  EXPECT_TRUE(fs.CanOpenForAppend("D:\\Game\\new.log"));
  EXPECT_FALSE(fs.CanOpenForAppend("D:\\NoDir\\new.log"));
  EXPECT_FALSE(fs.CanOpenForAppend("D:\\Game"));
  fs.SetHeldOpen("D:\\Game\\A.log", true);
  EXPECT_FALSE(fs.CanOpenForAppend("D:\\Game\\A.log"));
  fs.SetHeldOpen("D:\\Game\\A.log", false);
  fs.SetReadOnly("D:\\Game\\A.log", true);
  EXPECT_FALSE(fs.CanOpenForAppend("D:\\Game\\A.log"));
  EXPECT_EQ(fs.Attributes("D:\\Game\\A.log") & 1, 1u);
  fs.Remove("D:\\Game");
  EXPECT_FALSE(fs.Exists("D:\\Game\\A.log"));
}

// --- cost ----------------------------------------------------------------------

TEST(EmuHost, ReusedProcessRunsManyCasesQuickly) {
  auto p = Bare();
  uint32_t callback = p->AllocCode(Forwarder(game::kRenderPart, 2, false));
  const uint32_t site = game::kSiteRenderObject;
  p->Write(site, CallTo(site, game::kForAllParts));
  for (int i = 0; i < 10000; ++i) {
    p->ClearHostCalls();
    p->ResetObjects();
    p->ClearHostProgramming();
    uint32_t obj = p->Alloc(game::kRenderObjectSize);
    p->SetParts(obj, {obj + 4});
    auto r = p->RunCallSite(site, {}, {obj, callback, uint32_t(i)});
    ASSERT_EQ(r.regs.eax, obj);
    ASSERT_EQ(p->HostCalls().size(), 2u);
  }
}

}  // namespace
