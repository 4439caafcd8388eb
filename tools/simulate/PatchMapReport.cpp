// Prints the patch map, place by place in the host changes' order.
#include "PatchMapReport.h"

#include <cstdio>

#include "Text.h"

namespace tools::simulate {

bool InFile(const emu::PeImage& exe, const HostChange& c) {
  return c.address >= exe.imageBase &&
         exe.HasFileBytes(c.address - exe.imageBase, c.length);
}

void PrintPatchMap(const emu::Process& p, const PatchMap& map, const emu::PeImage* exe) {
  int written = 0;
  for (const PlaceResult& place : map.places)
    written += place.written && (!exe || InFile(*exe, *place.change));
  if (exe)
    std::printf("\nPatch map of your executable: %d of %zu places would be "
                "overwritten\n", written, HostChanges().size());
  else
    std::printf("\nPatch map: %d of %zu host changes written\n", written,
                HostChanges().size());
  std::printf("   #  address   kind        old bytes -> new bytes\n");
  const char* indent = "                            ";
  int n = 0;
  for (const PlaceResult& place : map.places) {
    const HostChange& c = *place.change;
    std::printf("  %2d  %-8s  %-10s  ", ++n, Hex(c.address).c_str(),
                KindName(c.kind));
    if (exe && !InFile(*exe, c)) {
      std::printf("not in this file: no section holds these bytes\n");
      continue;
    }
    if (place.before.empty()) {
      std::printf("not written: not mapped in this process\n");
      continue;
    }
    if (!place.written) {
      std::printf("%s   not written: %s\n", HexBytes(place.before).c_str(),
                  place.refused ? "the protection change was refused"
                                : "not attempted");
      continue;
    }
    std::printf("%s -> %s", HexBytes(place.before).c_str(),
                HexBytes(place.after).c_str());
    if (c.kind == ChangeKind::SizeByte) {
      uint8_t v = place.after[0];
      if (c.setting == emu::game::SizeSetting::BlurPasses)
        std::printf("   blur passes %u", v);
      else if (v >= 7 && v <= 11)
        std::printf("   %s %u = %u pixels", c.note, v, 1u << v);
    } else if (*c.note && c.hook == nullptr) {
      std::printf("   %s", c.note);
    }
    if (!place.problem.empty()) std::printf("   UNEXPECTED: %s", place.problem.c_str());
    std::printf("\n");
    if (exe)
      std::printf("%sat file offset %s\n", indent,
                  Hex(exe->Offset(c.address - exe->imageBase, c.length)).c_str());
    if (place.target) {
      uint32_t t = *place.target;
      uint32_t offset = t - p.ModuleBase();
      if (offset < p.ModuleSize())
        std::printf("%sreaches %s at %s = module base + %s\n", indent, c.hook,
                    Hex(t).c_str(), Hex(offset).c_str());
      else
        std::printf("%sreaches %s, OUTSIDE the module (expected %s)\n", indent,
                    Hex(t).c_str(), c.hook);
    }
  }
  for (const StrayChange& s : map.stray)
    std::printf("  UNEXPECTED change at %s: %s -> %s\n", Hex(s.address).c_str(),
                HexBytes(s.before).c_str(), HexBytes(s.after).c_str());
}

}  // namespace tools::simulate
