// Loads and attaches the second copy and prints its result and log.
#include "SecondCopy.h"

#include <cstdio>

#include "AttachReport.h"
#include "Text.h"

namespace tools::simulate {

namespace {
constexpr uint32_t kSecondCopyBase = 0x20000000;
}  // namespace

void RunSecondCopy(emu::Process& p, const Inputs& in) {
  const std::string second = in.dir + "\\scripts\\Corvanthelmix.asi";
  p.LoadModule(in.module, second, kSecondCopyBase);
  const Snapshot beforeSecond = p.HostSnapshot();
  const uint32_t result = p.CallEntryOf(kSecondCopyBase, 1);
  const Snapshot afterSecond = p.HostSnapshot();
  size_t changed = 0;
  for (size_t i = 0; i < beforeSecond.size() && i < afterSecond.size(); ++i)
    for (size_t b = 0; b < beforeSecond[i].second.size(); ++b)
      changed += beforeSecond[i].second[b] != afterSecond[i].second[b];
  std::printf("\nSecond copy %s, loaded at %s: DllMain returned %u, %zu host bytes "
              "changed by it\n", second.c_str(), Hex(kSecondCopyBase).c_str(), result,
              changed);
  PrintLogFile(*in.fs, in.dir + "\\scripts\\Corvanthelmix.log", "  ");
}

}  // namespace tools::simulate
