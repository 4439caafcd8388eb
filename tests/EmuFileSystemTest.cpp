// The emulated file system's Windows paths and open rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "EmuSupport.h"
#include "FileSystem.h"

namespace {

using namespace emutest;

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

// Short names as NTFS makes them for names that are no valid 8.3 name
// (the listing matches a pattern against them too; Wine makes its own,
// hashed, so the conformance run compares only their extension).
TEST(EmuFileSystem, ShortNames) {
  emu::FileSystem fs;
  struct Case {
    const char* name;
    const char* shortName;
  };
  const Case cases[] = {
      {"x.asi1", "X~1.ASI"},             // extension too long
      {"Corvanthelmix.asi", "CORVAN~1.ASI"},
      {"Corvanthelmix2.asi", "CORVAN~2.ASI"},  // the next number free
      {"long name.asi", "LONGNA~1.ASI"},   // blanks dropped
      {"a.b.asi", "AB~1.ASI"},             // dots but the last dropped
      {"a+b.asi", "A_B~1.ASI"},            // no 8.3 character
      {"README.TXT", ""},                  // valid 8.3 names get none,
      {"notes.txt", ""},                   // whatever their case
      {"Other.asi", ""},
  };
  for (const Case& c : cases) fs.WriteFile(std::string("D:\\P\\") + c.name, "");
  auto entries = fs.List("D:\\P");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto it = std::find_if(entries->begin(), entries->end(), [&](const auto& e) { return e.name == c.name; });
    ASSERT_NE(it, entries->end());
    EXPECT_EQ(it->shortName, c.shortName);
  }
  EXPECT_FALSE(fs.List("D:\\P\\x.asi1")) << "a file is no folder to list";
}

}  // namespace
