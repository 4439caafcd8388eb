// The substitute host without the real module: image ranges and
// signatures, routine stubs in their calling forms, callbacks into guest
// code, jump blocks, and the cost of reusing one process.
#include <gtest/gtest.h>

#include "EmuSupport.h"
#include "FileSystem.h"
#include "HostChanges.h"

namespace {

using namespace emutest;

TEST(EmuHost, ImageRangesAndSignatures) {
  auto p = Bare();
  EXPECT_EQ(p->PageProtection(game::kImageBase), 0x02u);
  EXPECT_EQ(p->PageProtection(game::kCodeBegin), 0x20u);
  EXPECT_EQ(p->PageProtection(game::kDataBegin), 0x04u);
  EXPECT_EQ(p->Read8(game::kSignature1), 0x53);
  EXPECT_EQ(p->Read8(game::kSignature2), 0x53);
  EXPECT_EQ(p->Read8(game::kSitePedShadowRequestNops), game::CodeFill(game::kSitePedShadowRequestNops));
  EXPECT_EQ(p->Read32(game::kShadowManager), 0u);

  game::ImageOptions image;
  image.signature = emu::HostSignature::FirstUnmapped;
  image.codeWritable = true;
  emu::ProcessOptions o;
  o.host = game::BuildSubstituteImage(image);
  auto q = Bare(o);
  EXPECT_FALSE(q->IsMapped(game::kSignature1));
  EXPECT_TRUE(q->IsMapped(game::kSignature1 - 0x1000));
  EXPECT_EQ(q->PageProtection(game::kCodeBegin), 0x40u);
}

// What the table of places says the game holds, where it gives bytes: every
// place has its reason, and the bytes are what the words say.
TEST(EmuHost, PlacesSayWhatTheGameHoldsAndWhatPinsIt) {
  for (const game::HostChange& c : game::HostChanges()) {
    SCOPED_TRACE(emu::Hex(c.address));
    EXPECT_TRUE(c.gameHolds && *c.gameHolds);
    EXPECT_TRUE(c.pinnedBy && *c.pinnedBy);
    if (c.kind == game::ChangeKind::SizeByte) EXPECT_EQ(c.gameBytes.size(), 1u);
  }
  // mov ecx, 0xC40350; call 0x706AB0
  Bytes call = Cat({{0xB9}, Le32(game::kShadowManager), game::Rel32(0xE8, game::kSiteSlotUpdateNops + 5,
                                                                    game::kShadowManagerUpdate)});
  EXPECT_EQ(game::FindChange(game::kSiteSlotUpdateNops)->gameBytes, call);
  const std::pair<uint32_t, uint8_t> pushes[] = {{game::kSiteShadowExponent, 7}, {game::kSiteBlurExponent1, 6},
                                                 {game::kSiteBlurPasses, 4}, {game::kSiteBlurExponent2, 6},
                                                 {game::kSiteBlurExponent3, 6}};
  for (auto [place, value] : pushes) EXPECT_EQ(game::FindChange(place)->gameBytes, Bytes{value});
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
  for (const Case& c : {Case{game::kDoShadowThisFrame, {0xE0}, 0},
                        Case{game::kRpHAnimIDGetIndex, {0x44, 24}, 8}}) {
    SCOPED_TRACE(c.routine);
    p->Write(site, CallTo(site, c.routine));
    p->ClearHostCalls();
    p->SetHostResult(c.routine, 0x1234);
    emu::Regs in;
    in.ecx = game::kShadowManager;
    in.ebx = 0xB;
    in.esi = 0x5;
    auto r = p->RunCallSite(site, in, c.args);
    EXPECT_EQ(r.stoppedAt, site + 5);
    EXPECT_EQ(r.regs.eax, 0x1234u);
    EXPECT_EQ(r.regs.esp, p->StackTop() - c.espAfter);
    EXPECT_EQ(r.regs.ebx, 0xBu);
    EXPECT_EQ(r.regs.esi, 0x5u);
    EXPECT_NE(r.regs.ecx, game::kShadowManager);  // a callee does not keep ECX
    ASSERT_EQ(p->HostCalls().size(), 1u);
    EXPECT_EQ(p->HostCalls()[0],
              (emu::HostCall{c.routine, game::kShadowManager, c.args, site + 5}));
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
      {"host routine 0x7C51A0", game::kRpHAnimIDGetIndex},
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
  uint32_t callback = p->AllocCode(Forwarder(game::kAtomicQuickRender, 2, false));
  const uint32_t site = game::kSiteRenderObject;
  p->Write(site, CallTo(site, game::kRpClumpForAllAtomics));
  p->SetParts(0x777, {0x100, 0x200});
  p->SetHostEffect(game::kAtomicQuickRender, [](emu::HostCallContext& c) {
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

TEST(EmuHost, ReusedProcessRunsManyCasesQuickly) {
  auto p = Bare();
  uint32_t callback = p->AllocCode(Forwarder(game::kAtomicQuickRender, 2, false));
  const uint32_t site = game::kSiteRenderObject;
  p->Write(site, CallTo(site, game::kRpClumpForAllAtomics));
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
