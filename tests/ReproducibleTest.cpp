// The same commit gives the same module file in any checkout and folder: a
// second build, from a copy of the sources elsewhere into another folder,
// must match the tested file byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Harness.h"
#include "PeImage.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Contains(const std::vector<uint8_t>& file, const std::string& text) {
  return std::search(file.begin(), file.end(), text.begin(), text.end()) != file.end();
}

TEST(Reproducible, SecondBuildElsewhereGivesTheSameFile) {
  const fs::path work = fs::path(testing::TempDir()) /
                        ("corvanthelmix_rebuild_" + std::to_string(::getpid()));
  fs::remove_all(work);
  const fs::path source = work / "another checkout";
  const fs::path build = work / "another build";
  fs::create_directories(source);
  for (const char* dir : {"module", "cmake"})
    fs::copy(fs::path(SOURCE_DIR) / dir, source / dir, fs::copy_options::recursive);

  const fs::path log = work / "build.log";
  const std::string command =
      "'" CMAKE_COMMAND "' -S '" + (source / "module").string() + "' -B '" + build.string() +
      "' -G '" CMAKE_GENERATOR "' -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE='" +
      (source / "cmake" / "i686-w64-mingw32.cmake").string() + "' >'" + log.string() +
      "' 2>&1 && '" CMAKE_COMMAND "' --build '" + build.string() + "' >>'" + log.string() +
      "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command << "\n" << ReadText(log);

  const std::vector<uint8_t> again = emu::ReadFileBytes((build / "Corvanthelmix.asi").string());
  const std::vector<uint8_t>& tested = harness::ModuleFile();
  EXPECT_EQ(emu::PeImage(again).timeDateStamp, 0u);
  ASSERT_EQ(again.size(), tested.size());
  const auto [at, _] = std::mismatch(again.begin(), again.end(), tested.begin());
  EXPECT_TRUE(at == again.end()) << "the files differ first at byte 0x" << std::hex
                                 << (at - again.begin());
  for (const std::string& path : {std::string(SOURCE_DIR), source.string(), build.string()})
    EXPECT_FALSE(Contains(again, path)) << "the module holds the path " << path;
  fs::remove_all(work);
}

}  // namespace
