// The attach and hook scenarios (Scenarios.cpp) on both platforms: the host
// executable runs in the emulated process and under 32-bit Wine over the
// same game folder, and what each left behind (its report, the module's
// log files) is compared line by line. Rows where Wine is known to answer
// otherwise than Windows are in conformance/KnownDifferences.h with their reason
// and evidence; there the emulated platform must give Windows' answer.
//   Emulated.*   the emulated half alone (with every test)
//   Platforms.*  the comparison (wine/lane.sh sets up Wine and runs it)
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ExpectedLines.h"
#include "GameHost.h"
#include "KnownDifferences.h"
#include "PeImage.h"
#include "Process.h"
#include "Scenarios.h"

namespace {

namespace fs = std::filesystem;
using lane::Scenario;

// The game folder on both platforms (drive G: is the test's folder under
// Wine), its name in UTF-8.
const std::string kDrive = "G:";
std::string GameFolder(const Scenario& s) { return kDrive + "\\" + s.folder; }
using lane::kLogs;

const std::vector<uint8_t>& Bytes(const char* path) {
  static std::map<std::string, std::vector<uint8_t>> files;
  auto& bytes = files[path];
  if (bytes.empty()) bytes = emu::ReadFileBytes(path);
  return bytes;
}

std::string Contents(const lane::File& f) {
  const char* from = f.text == "@module" ? MODULE_FILE : f.text == "@other" ? OTHER_PLUGIN : nullptr;
  if (!from) return f.text;
  const auto& bytes = Bytes(from);
  return std::string(bytes.begin(), bytes.end());
}

std::string ScenarioIni(const Scenario& s) {
  return "[Scenario]\r\nHost=" + std::to_string(int(s.host)) + "\r\nHooks=" +
         std::to_string(s.hooks ? 1 : 0) + "\r\n";
}

const std::string kWindowsPrefix = "%WINDIR%\\";
bool InWindowsDirectory(const lane::File& f) { return f.path.rfind(kWindowsPrefix, 0) == 0; }
bool IsFolder(const lane::File& f) { return !f.path.empty() && f.path.back() == '\\'; }

// What a run left behind: the host program's report and each log file's text.
struct Outcome {
  std::string report;
  std::map<std::string, std::string> logs;  // by path from the game folder
};

// --- the emulated platform ----------------------------------------------------

Outcome RunEmulated(const Scenario& s) {
  const std::string kGame = GameFolder(s);
  auto files = std::make_shared<emu::FileSystem>();
  files->MakeDirectory(kGame);
  files->MakeDirectory(kGame + "\\scripts");
  files->currentDirectory = kGame;
  for (const lane::File& f : s.files) {
    const std::string path = InWindowsDirectory(f)
                                 ? files->windowsDirectory + "\\" + f.path.substr(kWindowsPrefix.size())
                                 : kGame + "\\" + f.path;
    if (IsFolder(f)) files->MakeDirectory(path.substr(0, path.size() - 1));
    else files->WriteFile(path, Contents(f));
  }
  files->WriteFile(kGame + "\\host-scenario.ini", ScenarioIni(s));
  const auto& exe = Bytes(HOST_EXE);
  files->WriteFile(kGame + "\\gta_sa.exe", std::string(exe.begin(), exe.end()));
  emu::ProcessOptions options;
  options.host = emu::game::BuildSubstituteImage({});
  options.fileSystem = files;
  options.modulePath = kGame + "\\Corvanthelmix.asi";
  options.hostExecutable = exe;
  options.runExecutable = true;
  options.instructionLimit = 50'000'000;
  emu::Process process(std::move(options));
  EXPECT_EQ(process.RunExecutable(), 0u) << s.name << ": the executable's exit code";
  Outcome out;
  out.report = files->ReadFile(kGame + "\\host-report.txt").value_or("");
  for (const std::string& log : kLogs)
    if (auto text = files->ReadFile(kGame + "\\" + log)) out.logs[log] = *text;
  return out;
}

// --- 32-bit Wine ----------------------------------------------------------------

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Outcome RunUnderWine(const Scenario& s) {
  const fs::path prefix = Env("WINEPREFIX");
  const fs::path drive = fs::path(LANE_WORK_DIR) / "drive-g";
  const std::string kGame = GameFolder(s);
  fs::path game = drive;
  {
    std::string rel = s.folder;
    for (char& c : rel)
      if (c == '\\') c = '/';
    game = drive / rel;
  }
  const fs::path windows = prefix / "drive_c" / "windows";
  std::error_code ignore;
  fs::remove_all(drive);
  fs::create_directories(game / "scripts");
  // Drive G: is the game's; no drive reaches the rest of the machine.
  fs::remove(prefix / "dosdevices" / "z:", ignore);
  fs::remove(prefix / "dosdevices" / "g:", ignore);
  fs::create_symlink(drive, prefix / "dosdevices" / "g:");
  auto unixPath = [](fs::path base, std::string rel) {
    for (char& c : rel)
      if (c == '\\') c = '/';
    return base / rel;
  };
  // The Windows directory holds only this scenario's files, even after a
  // run that stopped half-way.
  for (const Scenario& any : lane::Scenarios())
    for (const lane::File& f : any.files)
      if (InWindowsDirectory(f)) fs::remove(unixPath(windows, f.path.substr(kWindowsPrefix.size())), ignore);
  std::vector<fs::path> windowsFiles;
  for (const lane::File& f : s.files) {
    const fs::path path = InWindowsDirectory(f) ? unixPath(windows, f.path.substr(kWindowsPrefix.size()))
                                                : unixPath(game, f.path);
    if (InWindowsDirectory(f)) windowsFiles.push_back(path);
    if (IsFolder(f)) {
      fs::create_directories(path);
      continue;
    }
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << Contents(f);
  }
  std::ofstream(game / "host-scenario.ini", std::ios::binary) << ScenarioIni(s);
  fs::copy_file(HOST_EXE, game / "gta_sa.exe", fs::copy_options::overwrite_existing);
  // The Unix names are UTF-8; the ANSI code page is 1252, as emulated.
  const std::string command = "cd " + Quote(game.string()) + " && LC_ALL=C.UTF-8 timeout 300 " +
                              Quote(Env("WINELOADER")) + " " + Quote(kGame + "\\gta_sa.exe") +
                              " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << s.name << ": Wine ran the executable with status " << status;
  for (const fs::path& p : windowsFiles) fs::remove(p, ignore);
  Outcome out;
  out.report = ReadText(game / "host-report.txt");
  for (const std::string& log : kLogs)
    if (fs::exists(unixPath(game, log))) out.logs[log] = ReadText(unixPath(game, log));
  return out;
}

// --- comparing ----------------------------------------------------------------------

// A log's messages: every line ends in CR LF and opens with its stamp
// "[hh:mm:ss.mmm] ", which is checked and dropped (the clocks differ).
std::vector<std::string> LogMessages(const std::string& where, const std::string& text) {
  static const std::regex stamped(R"(\[([01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d\d\d\] (.*))");
  EXPECT_TRUE(text.size() >= 2 && text.substr(text.size() - 2) == "\r\n")
      << where << ": the log does not end with CR LF";
  std::vector<std::string> messages;
  for (const std::string& line : known::Lines(text)) {
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << where << ": a lone CR or LF in " << line;
    std::smatch match;
    if (std::regex_match(line, match, stamped)) messages.push_back(match[2]);
    else ADD_FAILURE() << where << ": unstamped line " << line;
  }
  return messages;
}

// The lines one run gives for comparison: the report's, then each log's.
std::vector<std::string> Comparable(const std::string& platform, const Outcome& o) {
  std::vector<std::string> lines;
  for (const std::string& line : known::Lines(o.report)) lines.push_back(line);
  for (const auto& [path, text] : o.logs)
    for (const std::string& m : LogMessages(platform + " " + path, text)) lines.push_back(path + ": " + m);
  return lines;
}

void ExpectFinished(const std::string& platform, const Scenario& s, const Outcome& o) {
  const auto report = known::Lines(o.report);
  ASSERT_FALSE(report.empty()) << s.name << ": no report from " << platform;
  EXPECT_EQ(report.back(), "end") << s.name << ": the host program did not finish on " << platform;
  for (const std::string& log : kLogs) {
    const bool expected = std::find(s.logs.begin(), s.logs.end(), log) != s.logs.end();
    EXPECT_EQ(o.logs.count(log), expected ? 1u : 0u)
        << s.name << ": " << log << (expected ? " missing" : " written") << " on " << platform;
  }
}

// What the module logs beside itself in each scenario (the lines of
// tests/ExpectedLines.h), so that the emulated half proves the scenarios
// reach what they are about even where no Wine runs.
// One list of lines per log file of the scenario, in the order of its
// logs (the module's own first).
std::map<std::string, std::vector<std::vector<std::string>>> ExpectedLogs() {
  using namespace lines;
  const std::string game = kDrive + "\\GTA San Andreas";
  const std::string cyrillic = kDrive + "\\????\\GTA San Andreas";
  const std::string redirected = RedirectedPlace("0x706B29", game + "\\AnotherShadows.asi");
  const std::string res1024 = ConfigLine(1024, 256, 2, 1, 1, 1);
  return {
      {"no-settings", {{kDefaultConfig, kInit, kDefaultSuccess}}},
      {"settings-beside-and-in-windows",
       {{ConfigLine(1024, 256, 4, 0, 1, 1), kInit, Success(1024, 256, 4, 0)}}},
      {"settings-in-windows-only", {{ConfigLine(128, 256, 2, 1, 1, 1), kInit, Success(128, 256, 2, 1)}}},
      {"disabled", {{kDefaultConfig, kInfo}}},
      {"unexpected-host", {{kDefaultConfig, kWarn, ChangedCodeAt("0x706BA0")}}},
      {"eu-fingerprint", {{kDefaultConfig, kWarn, FoundBuild("1.0 EU")}}},
      // The first loaded installs; the copy in scripts\ says so beside itself.
      {"second-copy-in-scripts",
       {{kDefaultConfig, kInit, kDefaultSuccess}, {kDefaultConfig, SecondCopy(game + "\\Corvanthelmix.asi")}}},
      {"redirected-before-attach", {{kDefaultConfig, kInit, redirected, kDefaultSuccess}}},
      {"changed-after-attach",
       {{kDefaultConfig, kInit, kDefaultSuccess, ChangedBy(game + "\\scripts\\OtherShadows.asi", "0x706B29")}}},
      {"before-and-after-in-one-folder",
       {{kDefaultConfig, kInit, redirected, kDefaultSuccess, ChangedBy(game + "\\ZShadows.asi", "0x706B29")}}},
      {"module-in-scripts", {{kDefaultConfig, kInit, kDefaultSuccess}}},
      // The subfolder first: scripts\AnotherShadows.asi comes after the
      // module, though its name sorts before.
      {"module-in-a-subfolder-of-scripts",
       {{res1024, kInit, Success(1024, 256, 2, 1), ChangedBy(game + "\\scripts\\AnotherShadows.asi", "0x706B29")}}},
      {"module-in-plugins", {{kDefaultConfig, kInit, kDefaultSuccess}}},
      {"module-through-modloaders-entry", {{res1024, kInit, Success(1024, 256, 2, 1)}}},
      {"module-in-update", {{kDefaultConfig, kInit, kDefaultSuccess}}},
      {"second-copy-in-update",
       {{kDefaultConfig, kInit, kDefaultSuccess}, {kDefaultConfig, SecondCopy(game + "\\Corvanthelmix.asi")}}},
      {"name-in-capitals", {{kDefaultConfig, kInit, kDefaultSuccess}}},
      {"short-name-matches-only", {}},
      {"folder-in-the-code-page", {{res1024, kInit, Success(1024, 256, 2, 1)}}},
      // The later look's line is there: the module's folder is current
      // again once the loads are done.
      {"folder-in-cyrillic",
       {{res1024, kFolderLostHere, kInit, Success(1024, 256, 2, 1),
         ChangedBy(cyrillic + "\\scripts\\OtherShadows.asi", "0x706B29")}}},
      {"folder-with-close-letters", {{kDefaultConfig, kFolderLostHere, kInit, kDefaultSuccess}}},
      // Not here: the later look's line, logged once the game folder is
      // current again, which does not hold the module.
      {"folder-in-cyrillic-module-in-scripts",
       {{kDefaultConfig, kFolderLostHere, kInit, kDefaultSuccess}}},
      {"folder-named-like-the-module", {}},
      {"settings-only-in-update", {{kDefaultConfig, kInit, kDefaultSuccess}}},
      {"folder-in-cyrillic-module-in-update",
       {{kDefaultConfig, kFolderLostHere, kInit, kDefaultSuccess},
        {ChangedBy(cyrillic + "\\update\\ZShadows.asi", "0x706B29")}}},
  };
}

// Shaped as the game's executable is where the module and the platform
// look, and importing nothing the module does not (but the loader's calls).
TEST(Emulated, HostExecutableIsShapedAsTheGame) {
  namespace game = emu::game;
  const emu::PeImage exe(Bytes(HOST_EXE));
  EXPECT_EQ(exe.imageBase, game::kImageBase);
  EXPECT_TRUE(exe.RelocationsStripped());
  EXPECT_TRUE(exe.relocations.empty());
  EXPECT_FALSE(exe.IsDll());
  auto covering = [&](uint32_t begin, uint32_t end) -> const emu::PeSection* {
    for (const auto& section : exe.sections)
      if (game::kImageBase + section.virtualAddress <= begin &&
          game::kImageBase + section.virtualAddress + section.virtualSize >= end)
        return &section;
    return nullptr;
  };
  const emu::PeSection* text = covering(0x401000, 0x857000);
  ASSERT_TRUE(text) << "no section covers the game's code, 0x401000..0x857000";
  EXPECT_EQ(text->name, ".text");
  EXPECT_EQ(emu::SectionProtection(text->characteristics), 0x20u) << "PAGE_EXECUTE_READ";
  for (uint32_t data : {game::kShadowManager, game::kShadowSlots + 4 * game::kShadowSlotCount - 1,
                        game::kLocalPlayerPed, game::kShadowStrength + 1}) {
    const emu::PeSection* section = covering(data, data + 1);
    ASSERT_TRUE(section) << "no section holds the host data at " << emu::Hex(data);
    EXPECT_EQ(emu::SectionProtection(section->characteristics), 0x04u) << "PAGE_READWRITE";
  }
  // And what the players' ASI loader calls to find and load plug-ins.
  std::set<std::string> allowed, imported;
  for (const char* name : {"FindFirstFileW", "FindNextFileW", "FindClose", "GetCurrentDirectoryW",
                           "SetCurrentDirectoryW", "LoadLibraryW", "GetModuleFileNameW", "GetModuleHandleW"})
    allowed.insert(std::string("KERNEL32.dll!") + name);
  for (const auto& dll : emu::PeImage(Bytes(MODULE_FILE)).imports)
    for (const auto& f : dll.functions) allowed.insert(dll.dll + "!" + f.name);
  for (const auto& dll : exe.imports)
    for (const auto& f : dll.functions) imported.insert(dll.dll + "!" + f.name);
  for (const std::string& name : imported) EXPECT_TRUE(allowed.count(name)) << "the executable imports " << name;
  EXPECT_TRUE(imported.count("KERNEL32.dll!LoadLibraryW"));
  EXPECT_FALSE(imported.count("KERNEL32.dll!LoadLibraryA")) << "plug-ins load by their wide paths";
}

TEST(Emulated, HostProgramRunsEveryScenario) {
  const auto expected = ExpectedLogs();
  for (const Scenario& s : lane::Scenarios()) {
    const Outcome o = RunEmulated(s);
    ExpectFinished("the emulated platform", s, o);
    for (const auto& [path, text] : o.logs) LogMessages(std::string(s.name) + " " + path, text);
    ASSERT_TRUE(expected.count(s.name)) << s.name << " has no expected log";
    const auto& lines = expected.at(s.name);
    ASSERT_EQ(lines.size(), s.logs.size()) << s.name;
    for (size_t i = 0; i < s.logs.size(); ++i) {
      const auto log = o.logs.find(s.logs[i]);
      EXPECT_EQ(log == o.logs.end() ? std::vector<std::string>{} : LogMessages(s.name, log->second),
                lines[i])
          << s.name << ", " << s.logs[i];
    }
  }
}

TEST(Platforms, EveryScenarioAgrees) {
  ASSERT_FALSE(Env("WINELOADER").empty() || Env("WINEPREFIX").empty())
      << "no 32-bit Wine set up: run wine/lane.sh, which sets it up and runs this";
  const fs::path keep = fs::path(LANE_WORK_DIR) / "results";
  fs::create_directories(keep);
  for (const Scenario& s : lane::Scenarios()) {
    const Outcome emulated = RunEmulated(s);
    const Outcome wine = RunUnderWine(s);
    ExpectFinished("the emulated platform", s, emulated);
    ExpectFinished("Wine", s, wine);
    const auto e = Comparable("emulated", emulated), w = Comparable("Wine", wine);
    // Both sides stay in the build tree for a look by hand.
    auto save = [&](const std::string& side, const std::vector<std::string>& lines) {
      std::ofstream out(keep / (std::string(s.name) + "." + side + ".txt"));
      for (const auto& line : lines) out << line << "\n";
    };
    save("emulated", e);
    save("wine", w);
    known::ExpectAgree(s.name, e, w);
  }
  // A row for a scenario no longer run would never be tried.
  for (const known::Difference& d : known::Differences()) {
    const std::string run = d.key.substr(0, d.key.find('/'));
    bool found = run == known::kConformance;
    for (const Scenario& s : lane::Scenarios()) found = found || run == s.name;
    EXPECT_TRUE(found) << d.key << ": a known difference names no run";
  }
}

}  // namespace
