// The emulated LoadLibraryA beyond what the conformance program can ask
// (a missing file, a file that is no program, the program's own file):
// a second DLL whose preferred base is taken is relocated and attached,
// and a module already loaded is handed back as it is.
#include <gtest/gtest.h>

#include "Harness.h"
#include "Services.h"
#include "StartupCases.h"

namespace {

using namespace startup;

// Guest code that calls LoadLibraryA with its one argument:
//   mov eax, [esp+4]; push eax; mov ecx, LoadLibraryA; call ecx; ret
uint32_t LoadLibraryCaller(emu::Process& p) {
  const uint32_t service = p.ServiceAddress("KERNEL32.dll", "LoadLibraryA");
  return p.AllocCode({0x8B, 0x44, 0x24, 0x04, 0x50, 0xB9, uint8_t(service), uint8_t(service >> 8),
                      uint8_t(service >> 16), uint8_t(service >> 24), 0xFF, 0xD1, 0xC3});
}

uint32_t GuestString(emu::Process& p, const std::string& s) {
  const uint32_t at = p.Alloc(uint32_t(s.size() + 1));
  p.Write(at, std::vector<uint8_t>(s.begin(), s.end() + 1));
  return at;
}

TEST(LoadLibrary, ASecondCopyIsRelocatedAndAttached) {
  auto fs = NewFiles();
  const std::string copy = kDir + "\\scripts\\Corvanthelmix.asi";
  const auto& module = harness::ModuleFile();
  fs->WriteFile(copy, std::string(module.begin(), module.end()));
  auto p = harness::AttachedProcess(Options(fs));
  const uint32_t caller = LoadLibraryCaller(*p);

  const uint32_t base = p->CallGuest(caller, {GuestString(*p, copy)});
  ASSERT_NE(base, 0u);
  EXPECT_NE(base, p->ModuleBase()) << "the preferred base is the first copy's";
  EXPECT_EQ(base % 0x10000, 0u);
  // Attached: the copy wrote its own log, and stood aside.
  const auto messages = LogMessagesAt(*fs, kDir + "\\scripts\\Corvanthelmix.log");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], SecondCopy(kModulePath));

  EXPECT_EQ(p->CallGuest(caller, {GuestString(*p, copy)}), base) << "loaded once";
  EXPECT_EQ(p->CallGuest(caller, {GuestString(*p, "d:\\game\\CORVANTHELMIX.ASI")}), p->ModuleBase())
      << "the first copy, named in other case";
}

}  // namespace
