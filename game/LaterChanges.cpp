#include "LaterChanges.h"

#include "GameHost.h"
#include "HostChanges.h"
#include "Guest.h"

namespace emu::game {
namespace {

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr uint8_t kCall = 0xE8, kJump = 0xE9, kNop = 0x90, kRet = 0xC3, kJumpShort = 0xEB;
constexpr uint32_t kSilentPatchBase = 0x31000000, kSkygfxBase = 0x32000000,
                   kOtherBase = 0x30000000;
// Memory no module holds (the object heap): a hooking library's trampoline.
constexpr uint32_t kTrampoline = 0x01800000;
// mov ecx, 0xC40350
// The game's bytes at 0x53EA08, and their first instruction alone.
const std::vector<uint8_t>& ManagerCall() { return FindChange(kSiteSlotUpdateNops)->gameBytes; }
std::vector<uint8_t> LoadManager() { return {ManagerCall().begin(), ManagerCall().begin() + 5}; }

std::vector<uint8_t> Le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// The quality call eight bytes before a branch (a call, a three-byte
// compare, then the branch), re-targeted.
Piece QualityCall(uint32_t branch, uint32_t target) {
  return {branch - 8, Rel32(kCall, branch - 8, target)};
}

}  // namespace

const std::vector<LaterChange>& LaterChanges() {
  static const std::vector<LaterChange> table = {
      {"crash-fix", "the SA-MP crash-fix plug-in (crashes.asi)",
       "C3 (RET) at 0x706AB0, the entry of the shadow manager update",
       {{kShadowManagerUpdate, {kRet}}},
       {nullptr, 0}},
      {"silentpatch", "SilentPatch (SilentPatchSA.asi)",
       "90 90 90 52 at 0x70665C and the call at 0x706662 re-targeted to its "
       "character renderer",
       {{0x70665C, {kNop, kNop, kNop, 0x52}},
        {kSiteCharacterShadowCall, Rel32(kCall, kSiteCharacterShadowCall, kSilentPatchBase + 0x2340)}},
       {"SilentPatchSA.asi", kSilentPatchBase}},
      {"sampfix", "the SA-MP fix plug-in (sampfix.asi)",
       "the game's mov ecx, 0xC40350 and call 0x706AB0 back over 0x53EA08-0x53EA11",
       {{kSiteSlotUpdateNops,
         ManagerCall()}},
       {nullptr, 0}},
      {"sampfix-no-ped-shadows", "the SA-MP fix plug-in (sampfix.asi) with EnablePedShadows=0",
       "the game's mov ecx, 0xC40350 back at 0x53EA08, the call NOPed again",
       {{kSiteSlotUpdateNops, Concat(LoadManager(), {kNop, kNop, kNop, kNop, kNop})}},
       {nullptr, 0}},
      // Written once from SA-MP's thread when the game leaves the menu, after
      // the ASI loader's plug-ins attached and before the manager's Init
      // (its client's patches.cpp and hooks.cpp). None but 0x53EA08 is a
      // place of the module's.
      {"samp", "SA-MP (samp.dll), as the game leaves the menu",
       "ten NOPs at 0x53EA08 (the module's own bytes there), eleven NOPs at 0x542485 "
       "(CPhysical's destructor gives no record back), 80 at 0x71162C (the shadow alpha), "
       "the call at 0x53EA03 (CWorld::ProcessPedsAfterPreRender) into samp.dll, the scan "
       "list pointer at 0x711B32 moved into samp.dll, and its own routine in the CPed::Render "
       "slots of five ped vtables",
       {{kSiteSlotUpdateNops, std::vector<uint8_t>(ManagerCall().size(), kNop)},
        {kPhysicalDestructorReturnShadow, std::vector<uint8_t>(kPhysicalDestructorReturnShadowSize, kNop)},
        {0x71162C, {80}},
        {kSampProcessPedsCall, Rel32(kCall, kSampProcessPedsCall, kSampBase + kSampProcessPeds)},
        {kSampScanListPointer, Le32(kSampBase + kSampScanList)},
        {kPedRenderSlots[0], Le32(kSampBase + kSampPedRender)},
        {kPedRenderSlots[1], Le32(kSampBase + kSampPedRender)},
        {kPedRenderSlots[2], Le32(kSampBase + kSampPedRender)},
        {kPedRenderSlots[3], Le32(kSampBase + kSampPedRender)},
        {kPedRenderSlots[4], Le32(kSampBase + kSampPedRender)}},
       {"samp.dll", kSampBase}},
      {"mixsets", "MixSets (MixSets.asi) with NoStencilShadows",
       "EB at 0x7113C0", {{kSiteStencilBranch1, {kJumpShort}}}, {nullptr, 0}},
      {"skygfx", "skygfx (skygfx.asi)",
       "the quality calls before 0x5E6766, 0x706BCC, 0x7113C0 and 0x711D9D re-targeted",
       {QualityCall(kSitePedQualityJump, kSkygfxBase + 0x100),
        QualityCall(kSiteRequestQualityJump, kSkygfxBase + 0x100),
        QualityCall(kSiteStencilBranch1, kSkygfxBase + 0x200),
        QualityCall(kSiteStencilBranch2, kSkygfxBase + 0x200)},
       {"skygfx.asi", kSkygfxBase}},
      {"retarget", "a plug-in (scripts\\OtherShadows.asi)",
       "the call at 0x706B29 re-targeted into itself",
       {{kSiteOwnerCapture, Rel32(kCall, kSiteOwnerCapture, kOtherBase + 0x100)}},
       {"scripts\\OtherShadows.asi", kOtherBase}},
      {"trampoline", "a hooking library",
       "a jump at 0x705C4A into memory of no module",
       {{kSiteRenderObject, Rel32(kJump, kSiteRenderObject, kTrampoline)}},
       {nullptr, 0}},
      {"other-bytes", "a plug-in", "32 at 0x706A54 (another intensity for a new record)",
       {{kSiteNewRecordIntensity, {0x32}}}, {nullptr, 0}},
      // The page of 0x706AB0, 0x706662 and nine of the module's changes; the
      // frame still runs the host routines 0x706520 and 0x706AB0 there.
      {"guard-page", "a hooking library", "PAGE_GUARD on page 0x706000 (the shadow manager's code)",
       {}, {nullptr, 0}, {{0x706000, prot::kExecuteRead | prot::kGuard}}},
      {"no-access-page", "a plug-in", "PAGE_NOACCESS on page 0x706000 (the shadow manager's code)",
       {}, {nullptr, 0}, {{0x706000, prot::kNoAccess}}},
  };
  return table;
}

const LaterChange* FindLaterChange(const std::string& name) {
  for (const LaterChange& c : LaterChanges())
    if (name == c.name) return &c;
  return nullptr;
}

void MakeLaterChange(Process& p, const LaterChange& change, const std::string& gameDirectory) {
  if (change.module.file && !p.IsMapped(change.module.base))
    p.AddForeignModule(gameDirectory + "\\" + change.module.file, change.module.base, 0x10000);
  for (const Piece& piece : change.pieces) p.Write(piece.address, piece.bytes);
  for (const PageChange& page : change.pages)
    p.SetDataProtection(page.page, kPageSize, page.protection);
}

RunResult RunShadowFrame(Process& p, const Regs& regs) {
  return p.RunCallSite(kSiteSlotUpdateNops, regs, {}, {kSlotUpdateFrameEnd});
}

}  // namespace emu::game
