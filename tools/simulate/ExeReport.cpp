// Prints what the module would do to the player's own executable.
#include "ExeReport.h"

#include <cstdio>
#include <iostream>

#include "PatchMapReport.h"
#include "Text.h"

namespace tools::simulate {

namespace {

// The builds players most often have, by file size.
const char* SizeHint(uint64_t size) {
  // Only exact sizes match, so any other size, even one byte off, gives "unknown build". The first
  // size is shared by two builds, so its text names both.
  switch (size) {
    case 14405632:
      return "the original 1.0 US executable, and also the original 1.01 EU "
             "one (same size)";
    case 14383616: return "a 1.0 US executable without the disc check";
    case 5189632: return "the \"compact\" executable";
    case 14386176: return "a 1.0 EU executable without the disc check";
    case 15806464: return "a 1.01 EU executable without the disc check";
    case 5697536: return "the decrypted Steam 3.0 executable";
  }
  return "unknown build";
}

// A substring match: the tag counts anywhere in a line. An empty list gives false.
bool Contains(const std::vector<std::string>& lines, const char* tag) {
  for (const auto& l : lines)
    if (l.find(tag) != std::string::npos) return true;
  return false;
}

}  // namespace

int ReportExe(const Session& s, const Inputs& in, const Attached& a) {
  const emu::PeImage& exe = *in.exe;
  const auto& debug = s.p.DebugOutput();
  int inFile = 0, written = 0;
  // inFile counts the places whose change lies in the executable's sections. written counts only
  // those that the attach also wrote, so it never exceeds inFile. With 10 places, 8 in the file
  // and 6 written, the counts are 8 and 6.
  for (const PlaceResult& place : a.map.places) {
    inFile += InFile(exe, *place.change);
    written += place.written && InFile(exe, *place.change);
  }
  std::printf("\nYour executable\n");
  std::printf("  size hint   %s bytes = %s\n", Grouped(in.exeFile->size()).c_str(),
              SizeHint(in.exeFile->size()));
  std::printf("  sections    %zu, image base %s; %d of the %zu places lie in "
              "them\n", exe.sections.size(), Hex(exe.imageBase).c_str(),
              inFile, HostChanges().size());
  if (a.signature.mapped)
    std::printf("  signature   0x706BA0 reads %s, 0x706970 reads %s (both must "
                "be 53)\n", HexBytes({a.signature.first}).c_str(),
                HexBytes({a.signature.second}).c_str());
  else
    std::printf("  signature   0x706BA0 or 0x706970 is not in the file's "
                "sections\n");
  // [WARN] is checked before [INFO], so a log that holds both is reported as a failed host check.
  if (Contains(debug, "[WARN]"))
    std::printf("  host check  FAILS: the module logs [WARN] and leaves this "
                "executable unchanged\n");
  else if (Contains(debug, "[INFO]"))
    std::printf("  host check  passes; the settings disable the module "
                "(Enabled=0), so nothing would be written\n");
  else
    std::printf("  host check  passes: the module would overwrite %d places "
                "of this file (listed below)\n", written);
  // The fault is shown inside the report here. Below, after the patch map, it is repeated on
  // stderr and sets the exit status to 1.
  if (!a.fault.empty())
    std::printf("  attach      stopped: the module read or ran memory this "
                "file does not provide;\n              in the game this "
                "would crash: %s\n", a.fault.c_str());
  PrintPatchMap(s.p, a.map, &exe);
  if (!a.fault.empty()) {
    std::cerr << "simulate: the attach stopped on this executable: "
              << a.fault << "\n";
    return 1;
  }
  return 0;
}

}  // namespace tools::simulate
