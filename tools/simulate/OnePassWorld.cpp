// Builds the one-pass demo's world in the emulated host and prints it.
#include "OnePassWorld.h"

#include <cstdio>
#include <cstring>

#include "GameHost.h"
#include "HostObjects.h"
#include "Text.h"

namespace tools::simulate {

namespace game = emu::game;

namespace {

uint32_t NewPart(Session& s, const std::string& name, uint32_t flags) {
  emu::Process& p = s.p;
  uint32_t frame = emu::NewFrame(p), mesh = emu::NewMesh(p, flags),
           part = emu::NewPart(p, frame, mesh);
  s.names.Add(name, part, game::kPartSize);
  s.names.Add(name + ".frame", frame, game::kFrameSize);
  s.names.Add(name + ".mesh", mesh, game::kMeshSize);
  return part;
}

Character NewCharacter(Session& s, const std::string& name, bool withFrame,
                       int partCount) {
  emu::Process& p = s.p;
  Character c;
  c.name = name;
  c.entity = emu::NewEntity(p, withFrame ? emu::Drawable::Yes : emu::Drawable::NoFrame);
  c.object = p.Read32(c.entity + game::kEntityRenderObject);
  if (withFrame) {
    c.frame = p.Read32(c.object + game::kRenderObjectFrame);
    s.names.Add(name + ".frame", c.frame, game::kFrameSize);
  }
  s.names.Add(name, c.entity, game::kEntitySize);
  s.names.Add(name + ".object", c.object, game::kRenderObjectSize);
  for (int i = 0; i < partCount; ++i)
    c.parts.push_back(NewPart(s, name + ".part" + std::to_string(i), 0xFF));
  p.SetParts(c.object, c.parts);
  return c;
}

}  // namespace

OnePassWorld BuildOnePassWorld(Session& s) {
  emu::Process& p = s.p;
  p.Write8(game::kShadowManager, 1);  // the game has set up its manager
  OnePassWorld w;
  w.player = NewCharacter(s, "player", true, 2);
  w.other = NewCharacter(s, "other", true, 2);
  w.hidden = NewCharacter(s, "hidden", false, 0);

  w.weaponObject = emu::NewRenderObject(p, true, 2);
  w.weaponFrame = p.Read32(w.weaponObject + game::kRenderObjectFrame);
  s.names.Add("weapon.object", w.weaponObject, game::kRenderObjectSize);
  s.names.Add("weapon.frame", w.weaponFrame, game::kFrameSize);
  w.weaponParts.push_back(NewPart(s, "weapon.part0", 0xFF));
  p.SetParts(w.weaponObject, w.weaponParts);
  p.Write32(w.player.entity + game::kCharWeaponRenderObject, w.weaponObject);
  p.Write8(w.player.entity + game::kCharActiveWeaponSlot, 2);
  p.Write32(w.player.entity + game::kCharWeaponSlots + 2 * game::kCharWeaponSlotSize,
            OnePassWorld::kWeaponType);

  // 64 bone matrices, matrix i filled with the floats i + k/16.
  w.hierarchy = p.Alloc(game::kHierarchySize);
  w.matrices = p.Alloc(game::kBoneMatrixCount * game::kMatrixSize);
  for (uint32_t i = 0; i < game::kBoneMatrixCount; ++i)
    for (uint32_t k = 0; k < 16; ++k) {
      float f = float(i) + float(k) / 16.0f;
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      p.Write32(w.matrices + i * game::kMatrixSize + k * 4, bits);
    }
  s.names.Add("hierarchy", w.hierarchy, game::kHierarchySize);
  s.names.Add("boneMatrices", w.matrices, game::kBoneMatrixCount * game::kMatrixSize);
  p.SetHostResult(game::kGetAnimHierarchyFromSkinClump, w.hierarchy);
  p.SetHostResult(game::kRpHAnimIDGetIndex, OnePassWorld::kBoneIndex);
  p.SetHostResult(game::kRpHAnimHierarchyGetMatrixArray, w.matrices);
  w.renderData = p.Alloc(0x10);
  s.names.Add("renderData", w.renderData, 0x10);
  s.names.Add("hostPartCallback", OnePassWorld::kHostCallback, 1);

  // Slot 0: a fresh record for the player; 1 and 2: records that the other
  // character and the undrawable one own; 3 onwards: free.
  const uint32_t owners[3] = {0, w.other.entity, w.hidden.entity};
  for (int i = 0; i < 3; ++i) {
    w.records[i] = emu::NewRecord(p, owners[i]);
    if (owners[i]) p.Write32(owners[i] + game::kEntityShadowRecord, w.records[i]);
    emu::SetSlot(p, i, w.records[i]);
    s.names.Add("record" + std::to_string(i), w.records[i], game::kRecordSize);
  }
  p.Write32(game::kLocalPlayerPed, w.player.entity);
  p.Write16(game::kShadowStrength, 100);

  // The host's bind routine gives the record its owner.
  p.SetHostEffect(game::kSetupForThisEntity, [](emu::HostCallContext& ctx) {
    ctx.process.Write32(ctx.call.ecx + game::kRecordOwner, ctx.call.args[0]);
  });
  return w;
}

void PrintOnePassWorld(const OnePassWorld& w) {
  auto obj = [&](const Character& c) {
    return c.name + " " + Hex(c.entity) + ", render object " + Hex(c.object) +
           (c.frame ? " with frame " + Hex(c.frame) : " WITHOUT a frame") + ", " +
           std::to_string(c.parts.size()) + " parts";
  };
  std::printf("\nScene\n");
  std::printf("  local player    %s\n", obj(w.player).c_str());
  std::printf("                  weapon: render object %s (type 2) with frame %s, "
              "1 part; active slot 2, weapon type %u\n",
              Hex(w.weaponObject).c_str(), Hex(w.weaponFrame).c_str(),
              OnePassWorld::kWeaponType);
  std::printf("                  hierarchy %s; bone index %u; bone matrices %s\n",
              Hex(w.hierarchy).c_str(), OnePassWorld::kBoneIndex,
              Hex(w.matrices).c_str());
  std::printf("  other character %s\n", obj(w.other).c_str());
  std::printf("  hidden          %s (cannot be drawn)\n", obj(w.hidden).c_str());
  std::printf("  ShadowSlots     [0] record0 %s, no owner yet; [1] record1 %s, "
              "owned by other; [2] record2 %s, owned by hidden; [3..15] free\n",
              Hex(w.records[0]).c_str(), Hex(w.records[1]).c_str(),
              Hex(w.records[2]).c_str());
  std::printf("  LocalPlayerPed  player; m_nShadowStrength = 100; shadow "
              "manager ready\n");
}

}  // namespace tools::simulate
