// The emulated file system's Windows paths and open rules.
#include <gtest/gtest.h>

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

}  // namespace
