// The emulated loader on a small hand-built DLL: parsing, mapping at any
// base, a second module, imports nothing emulates, a broken entry point.
#include <gtest/gtest.h>

#include "EmuSupport.h"
#include "FileSystem.h"

namespace {

using namespace emutest;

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

}  // namespace
