// Runs each hook site of the one-pass demo and prints what the run did.
#include "OnePass.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "CallFormat.h"
#include "GameHost.h"
#include "OnePassWorld.h"
#include "Text.h"

namespace tools::simulate {

namespace game = emu::game;

namespace {

// Holds references to the session's process and names, and totals the module's instructions and
// the number of hook runs for the closing summary and the [n] labels.
struct Pass {
  emu::Process& p;
  Names& names;
  uint64_t instructions = 0;  // in the module, over the pass
  int runs = 0;
};

// The guest's writes to named objects during the last run, with the values
// they hold now; a run of adjacent writes longer than 8 bytes (a matrix
// copy) is shown as one range.
std::string WritesSummary(Pass& r) {
  // Only writes to addresses that Names knows are kept. An identical address and size range
  // written twice is listed once.
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  for (const auto& w : r.p.GuestWrites()) {
    if (!r.names.Known(w.address)) continue;
    std::pair<uint32_t, uint32_t> range{w.address, w.address + w.size};
    if (std::find(writes.begin(), writes.end(), range) == writes.end())
      writes.push_back(range);
  }
  // Sorting by start address lets the loop below merge touching or overlapping ranges.
  std::sort(writes.begin(), writes.end());
  // A 4-byte value is shown through Names, so a pointer prints as its name. The 2-byte shadow
  // strength prints as signed. Other sizes up to 4 print as hex bytes, and anything longer prints
  // only its size.
  auto value = [&](uint32_t at, uint32_t size) {
    std::string name = r.names.Of(at);
    if (size == 4) return name + " = " + r.names.Of(r.p.Read32(at));
    if (size == 2 && at == emu::game::kShadowStrength)
      return name + " = " + std::to_string(int16_t(r.p.Read16(at)));
    if (size <= 4) return name + " = " + HexBytes(r.p.Read(at, size));
    return name + " (" + std::to_string(size) + " bytes)";
  };
  std::string out;
  for (size_t i = 0; i < writes.size();) {
    size_t j = i + 1;
    while (j < writes.size() && writes[j].first <= writes[j - 1].second) ++j;
    uint32_t start = writes[i].first, end = writes[j - 1].second;
    if (end - start > 8) {
      out += (out.empty() ? "" : "; ") + value(start, end - start);
    } else {
      for (size_t k = i; k < j; ++k)
        out += (out.empty() ? "" : "; ") +
               value(writes[k].first, writes[k].second - writes[k].first);
    }
    i = j;
  }
  return out.empty() ? "none" : out;
}

// Mesh flags as each RenderPart call saw them, in call order.
std::vector<uint32_t> g_flagsDuringRenderPart;

// The host calls, guest writes and mesh-flag list are cleared first, so everything printed
// afterwards belongs to this run alone. The continuations go to RunCallSite unchanged.
emu::RunResult RunSite(Pass& r, const std::string& title, uint32_t site,
                       const emu::Regs& regs,
                       const std::vector<uint32_t>& args = {},
                       std::vector<uint32_t> continuations = {}) {
  r.p.ClearHostCalls();
  r.p.ClearWrites();
  g_flagsDuringRenderPart.clear();
  emu::RunResult result = r.p.RunCallSite(site, regs, args, continuations);
  r.instructions += result.moduleInstructions;
  // The module exports nothing: name its callback and its owner variable
  // by what the hooks do with them.
  const auto& made = r.p.HostCalls();
  if (site == game::kSiteRenderObject && !made.empty() &&
      made[0].address == game::kRpClumpForAllAtomics && made[0].args.size() == 3)
    r.names.Add("ShadowPartCallback", made[0].args[1], 1);
  // The address is unsigned, so a write below the module base wraps to a large offset and fails
  // the size test. Only 4-byte writes inside the module's image are named.
  if (site == game::kSiteOwnerCapture && r.p.GuestWrites().size() >= 1) {
    for (const auto& w : r.p.GuestWrites())
      if (w.size == 4 && w.address - r.p.ModuleBase() < r.p.ModuleSize())
        r.names.Add("CurrentShadowOwner", w.address, 4);
  }
  std::printf("\n  [%d] %s\n", ++r.runs, title.c_str());
  const auto& calls = r.p.HostCalls();
  size_t flagIndex = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    std::printf("      %s  %s", i ? "          " : "host calls",
                FormatCall(calls[i], r.names).c_str());
    // flagIndex pairs each AtomicQuickRender call, in order, with the flags that the host effect
    // recorded for it.
    if (calls[i].address == game::kAtomicQuickRender &&
        flagIndex < g_flagsDuringRenderPart.size())
      std::printf("  mesh flags %s during the call",
                  Hex(g_flagsDuringRenderPart[flagIndex++], 8).c_str());
    std::printf("\n");
  }
  if (calls.empty()) std::printf("      host calls  none\n");
  std::printf("      writes      %s\n", WritesSummary(r).c_str());
  std::printf("      result      EAX=%s, continues at %s; %llu instructions in "
              "the module\n",
              Hex(result.regs.eax, 8).c_str(), Hex(result.stoppedAt).c_str(),
              (unsigned long long)result.moduleInstructions);
  return result;
}

// A site counts as patched only when its place exists, was written and has a target.
bool SitePatched(const PatchMap& map, uint32_t site) {
  const PlaceResult* place = map.Find(site);
  return place && place->written && place->target;
}

// The bytes of these pieces cover some of [begin, end).
bool Overlaps(const std::vector<game::Piece>& pieces, uint32_t begin, uint32_t end) {
  // This is a half-open overlap test. A 5-byte piece at 0x100 and the range [0x104,0x109) overlap
  // because 0x100 < 0x109 and 0x104 < 0x105.
  for (const game::Piece& piece : pieces)
    if (piece.address < end && begin < piece.address + piece.bytes.size()) return true;
  return false;
}

}  // namespace

void RunPass(Session& session, const PatchMap& map,
             const std::vector<game::Piece>& changedLater) {
  Pass r{session.p, session.names};
  const OnePassWorld w = BuildOnePassWorld(session);
  // Registered before any site runs. It records the mesh flags at the moment of each call, and 0
  // when the part has no mesh.
  session.p.SetHostEffect(game::kAtomicQuickRender, [](emu::HostCallContext& ctx) {
    uint32_t mesh = ctx.process.Read32(ctx.call.args[0] + game::kPartMesh);
    g_flagsDuringRenderPart.push_back(
        mesh ? ctx.process.Read32(mesh + game::kMeshFlags) : 0);
  });
  PrintOnePassWorld(w);
  std::printf("\nShadow pass, in the host's order\n");
  // A later change over the site's 5 bytes takes precedence over the patch map. Otherwise, an
  // unpatched site is skipped with a note.
  auto skipped = [&](uint32_t site) {
    if (Overlaps(changedLater, site, site + 5)) {
      std::printf("\n  (site %s was changed by another plug-in after the attach: its "
                  "code runs there, not simulated)\n", Hex(site).c_str());
      return true;
    }
    if (SitePatched(map, site)) return false;
    std::printf("\n  (site %s was not rewritten: the host's own code runs "
                "there, not simulated)\n", Hex(site).c_str());
    return true;
  };
  const emu::Regs regs = emu::HostRegs();
  const Character* chars[3] = {&w.player, &w.other, &w.hidden};

  if (!skipped(game::kSiteSlotUpdate))
    RunSite(r, "0x53EA12 ShadowSlotUpdateHook: bind the player, sweep the 16 "
               "slots, manager update", game::kSiteSlotUpdate, regs);

  // For each character, in the order player, other, hidden, the two request hooks run in turn.
  for (const Character* c : chars) {
    if (!skipped(game::kSiteEntityShadowRequest)) {
      emu::Regs in = regs;
      in.ecx = c->entity;
      RunSite(r, "0x5E6664 EntityShadowRequestHook, ECX = " + c->name,
              game::kSiteEntityShadowRequest, in);
    }
    if (!skipped(game::kSiteGuardedShadowRequest)) {
      emu::Regs in = regs;
      in.ecx = game::kShadowManager;
      RunSite(r, "0x5B1F3C GuardedShadowRequestHook, entity " + c->name,
              game::kSiteGuardedShadowRequest, in, {c->entity});
    }
  }
  for (const Character* c : chars) {
    // The answer for a site does not change between characters, so break stops after the first
    // check and the note prints once.
    if (skipped(game::kSiteGuardedEntityCall)) break;
    emu::Regs in = regs;
    in.ecx = c->entity;
    RunSite(r, "0x707CF1 GuardedEntityCallHook, ECX = " + c->name +
                   ", three stack arguments",
            game::kSiteGuardedEntityCall, in, {0xA1, 0xA2, 0xA3});
  }
  for (const Character* c : chars) {
    if (skipped(game::kSitePlayerFlag)) break;
    emu::Regs in = regs;
    in.ebp = c->entity;
    // EDX starts as a fixed pattern, so the DL printed after the run is read from the result's
    // registers.
    in.edx = 0xD0D0D0D0;
    emu::RunResult res =
        RunSite(r, "0x706987 PlayerFlagHook, EBP = " + c->name,
                game::kSitePlayerFlag, in, {},
                {game::kPlayerFlagNotLocal, game::kPlayerFlagLocal});
    std::printf("      DL          %u (%s)\n", res.regs.edx & 0xFF,
                (res.regs.edx & 0xFF) ? "the local player" : "not the local player");
  }
  for (int i = 0; i < 3; ++i) {
    if (skipped(game::kSiteOwnerCapture)) break;
    uint32_t record = w.records[i];
    // The owner is read from the record before the capture hook runs. The title names "nobody"
    // when it is 0.
    uint32_t owner = r.p.Read32(record + game::kRecordOwner);
    emu::Regs in = regs;
    in.ecx = record;
    std::string ownerName = owner ? r.names.Of(owner) : "nobody";
    RunSite(r, "0x706B29 ShadowOwnerCaptureHook, ECX = record" +
                   std::to_string(i) + " (owner " + ownerName + ")",
            game::kSiteOwnerCapture, in);
    const Character* drawn = nullptr;
    // Only a character whose entity is the owner and that has a frame is drawn. With several
    // matches, the last one wins.
    for (const Character* c : chars)
      if (c->entity == owner && c->frame) drawn = c;
    // continue, not break, because whether to render depends on each record's owner.
    if (!drawn || skipped(game::kSiteRenderObject)) continue;
    RunSite(r, "0x705C4A ShadowRenderObjectHook, object " + drawn->name +
                   ".object, " + std::to_string(drawn->parts.size()) + " parts",
            game::kSiteRenderObject, regs,
            {drawn->object, OnePassWorld::kHostCallback, w.renderData});
    if (drawn == &w.player) {
      // Compares the weapon frame's 64-byte matrix with the bone matrix at kBoneIndex after the
      // render hook has run.
      bool copied = r.p.Read(w.weaponFrame + game::kFrameMatrix, 64) ==
                    r.p.Read(w.matrices + OnePassWorld::kBoneIndex * 64, 64);
      std::printf("      weapon      frame matrix %s\n",
                  copied ? "now holds bone matrix 5 (copied whole)"
                         : "NOT copied from bone matrix 5");
    }
  }
  std::printf("\n  slots 3 to 15 are free: the host has no record to process "
              "there\n");
  std::printf("\nShadow pass: %d hook runs, %llu instructions in the module\n",
              r.runs, (unsigned long long)r.instructions);
}

}  // namespace tools::simulate
