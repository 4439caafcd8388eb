// The simulator and the benchmark, run as a user runs them: as programs,
// judged by their exit status and what they print.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "BenchmarkPaths.h"
#include "ExpectedLines.h"
#include "HostChanges.h"

namespace {

struct Ran {
  int status = -1;  // exit status; -1 when the program died of a signal
  std::string out, err;
};

std::string TempPath(const std::string& name) {
  static int counter = 0;
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  return testing::TempDir() + "tools_" + test->name() + "_" +
         std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + name;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Ran RunTool(const std::string& tool, const std::string& args) {
  const std::string out = TempPath("out"), err = TempPath("err");
  const std::string command =
      "'" + tool + "' " + args + " >'" + out + "' 2>'" + err + "'";
  int raw = std::system(command.c_str());
  Ran ran;
  ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  ran.out = ReadText(out);
  ran.err = ReadText(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return ran;
}

Ran Simulate(const std::string& args = "") { return RunTool(SIMULATE_TOOL, args); }

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Lines of the output that are exactly `indent + text`, and log-file lines:
// the same text behind a "[hh:mm:ss.mmm] " stamp.
int CountLines(const std::string& out, const std::string& line) {
  std::istringstream in(out);
  int n = 0;
  for (std::string l; std::getline(in, l);) n += l == line;
  return n;
}

int CountLogLines(const std::string& out, const std::string& message) {
  static const std::regex stamp(R"(^  \[\d\d:\d\d:\d\d\.\d\d\d\] )");
  std::istringstream in(out);
  int n = 0;
  for (std::string l; std::getline(in, l);)
    n += l.size() > 17 && std::regex_search(l.substr(0, 17), stamp) &&
         l.substr(17) == message;
  return n;
}

int CountMatches(const std::string& text, const std::string& pattern) {
  std::regex re(pattern, std::regex::multiline);
  return int(std::distance(std::sregex_iterator(text.begin(), text.end(), re),
                           std::sregex_iterator()));
}

// text as a regular expression that matches it alone.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

using lines::kDefaultConfig;
using lines::kDefaultSuccess;
using lines::kInit;
using lines::kWarn;

// A patch-map row whose bytes were written: "  7  0x706987  jump block  .. -> ..".
std::string WrittenRow(uint32_t address, const char* kind) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", address);
  return std::string("^ +[0-9]+  ") + hex + " +" + kind + "  [0-9A-F ]+ -> [0-9A-F ]+";
}

TEST(ToolsSimulate, DefaultRunShowsTheLogLinesAndNineteenWrites) {
  Ran ran = Simulate();
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  for (const std::string& line : {kDefaultConfig, kInit, kDefaultSuccess}) {
    EXPECT_EQ(CountLines(ran.out, std::string("  ") + line), 1) << line;
    EXPECT_EQ(CountLogLines(ran.out, line), 1) << line;
  }
  EXPECT_NE(ran.out.find("Patch map: 19 of 19 host changes written"), std::string::npos);
  EXPECT_EQ(CountMatches(ran.out, R"(^ +[0-9]+  0x[0-9A-F]+ +[a-zA-Z ]+  [0-9A-F ]+ -> )"), 19);
  for (const emu::game::HostChange& place : emu::game::HostChanges()) {
    EXPECT_EQ(CountMatches(ran.out, WrittenRow(place.address, emu::game::KindName(place.kind))), 1)
        << std::hex << place.address;
    if (place.hook) {
      EXPECT_EQ(CountMatches(ran.out, std::string("reaches ") + place.hook +
                                          R"( at 0x[0-9A-F]+ = module base \+ 0x[0-9A-F]+$)"),
                1)
          << place.hook;
    }
  }
  // Default size bytes 9, 8, 8, 8 and 2.
  EXPECT_EQ(CountMatches(ran.out, R"(0x7064C2 +size byte +[0-9A-F]{2} -> 09 )"), 1);
  EXPECT_EQ(CountMatches(ran.out, R"(0x706812 +size byte +[0-9A-F]{2} -> 02 )"), 1);
  EXPECT_EQ(ran.out.find("UNEXPECTED"), std::string::npos);

  // The pass: the player bound to slot 0, the undrawable owner released,
  // the weapon placed from bone matrix 5 and walked with the module's
  // callback rather than the host's.
  EXPECT_NE(ran.out.find("SetupForThisEntity 0x706520  ecx=record0  (player)"), std::string::npos);
  EXPECT_NE(ran.out.find("record2 = 0x0"), std::string::npos);
  EXPECT_NE(ran.out.find("RpClumpForAllAtomics 0x749B70  (weapon.object, ShadowPartCallback, renderData)"), std::string::npos);
  EXPECT_NE(ran.out.find("frame matrix now holds bone matrix 5"), std::string::npos);
  EXPECT_EQ(ran.out.find("hostPartCallback,"), std::string::npos);
  EXPECT_NE(ran.out.find("DL          1 (the local player)"), std::string::npos);
}

// The new cases of the host check, each shown by one option.
TEST(ToolsSimulate, BuildOtherPluginAndSecondCopy) {
  const std::string kOtherPlugin = "C:\\Games\\GTA San Andreas\\scripts\\OtherPlugin.asi";
  struct Case {
    const char* args;
    std::vector<std::string> shown;  // each appears in the log file's lines
    int written;                     // host changes in the patch map
  };
  const Case cases[] = {
      {"--build 1.0-eu", {lines::FoundBuild("1.0 EU")}, 0},
      {"--build launcher", {lines::FoundBuild("launcher")}, 0},
      {"--build unknown", {kDefaultSuccess}, 19},
      {"--other-plugin 0x706B29", {lines::RedirectedPlace("0x706B29", kOtherPlugin)}, 19},
      {"--build unknown --other-plugin 0x706BA0 --unexpected-host",
       {lines::RedirectedSignature("0x706BA0", kOtherPlugin)},
       0},
      {"--second-copy", {lines::SecondCopy("C:\\Games\\GTA San Andreas\\Corvanthelmix.asi")}, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Ran ran = Simulate(c.args);
    ASSERT_EQ(ran.status, 0) << ran.err;
    for (const std::string& text : c.shown)
      EXPECT_NE(ran.out.find("] " + text), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("Patch map: " + std::to_string(c.written) + " of 19 host changes written"),
              std::string::npos);
  }
  Ran second = Simulate("--second-copy");
  EXPECT_NE(second.out.find("DllMain returned 1, 0 host bytes changed by it"), std::string::npos);
  for (const char* bad : {"--build 2.0", "--other-plugin 0x100", "--second-copy=1",
                          "--build 1.0-eu --exe /nonexistent"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Simulate(bad).status, 2);
  }
}

TEST(ToolsSimulate, UnexpectedHostShowsTheWarningAndNoWrites) {
  Ran ran = Simulate("--unexpected-host");
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(CountLines(ran.out, std::string("  ") + kWarn), 1);
  EXPECT_EQ(CountLogLines(ran.out, kWarn), 1);
  EXPECT_EQ(ran.out.find("[INIT]"), std::string::npos);
  EXPECT_NE(ran.out.find("Patch map: 0 of 19 host changes written"), std::string::npos);
  EXPECT_EQ(CountMatches(ran.out, "[0-9A-F] -> [0-9A-F]"), 0);
  EXPECT_EQ(CountMatches(ran.out, "not written: not attempted$"), 19);
  EXPECT_EQ(ran.out.find("UNEXPECTED"), std::string::npos);
}

TEST(ToolsSimulate, RefusedPlaceShowsTheErrorLine) {
  Ran ran = Simulate("--refuse 0x706987");
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find(lines::Incomplete(1)), std::string::npos);
  EXPECT_EQ(ran.out.find("[SUCCESS]"), std::string::npos);
  EXPECT_NE(ran.out.find("Patch map: 18 of 19 host changes written"), std::string::npos);
  EXPECT_EQ(CountMatches(ran.out, R"(^ +7  0x706987 +jump block  [0-9A-F ]+   not written: the protection change was refused$)"), 1);
  EXPECT_NE(ran.out.find("site 0x706987 was not rewritten"), std::string::npos);
}

// The line "key=from" of a settings text, given the value "to".
std::string WithValue(std::string text, const std::string& key,
                      const std::string& from, const std::string& to) {
  const std::string line = "\n" + key + "=" + from + "\n";
  size_t at = text.find(line);
  EXPECT_NE(at, std::string::npos) << line;
  if (at != std::string::npos) text.replace(at, line.size(), "\n" + key + "=" + to + "\n");
  return text;
}

TEST(ToolsSimulate, SettingsFileIsPlacedBesideTheModule) {
  // The player's sample file: as shipped it holds every key at its default,
  // and each of its keys is one the module reads.
  std::string sample = std::string(__FILE__);
  sample = ReadText(sample.substr(0, sample.rfind('/')) + "/../package/Corvanthelmix.ini");
  ASSERT_FALSE(sample.empty());
  std::string changed = sample;
  const char* keys[][3] = {
      {"Enabled", "1", "0"},        {"Resolution", "512", "1024"},
      {"BlurResolution", "256", "512"}, {"BlurPasses", "2", "3"},
      {"WeaponShadow", "1", "0"},   {"AllPedsShadows", "1", "0"},
      {"AlwaysEnableOnAnyQuality", "1", "0"},
  };
  for (const auto& k : keys) changed = WithValue(changed, k[0], k[1], k[2]);
  struct Case {
    std::string ini, config, last;
    int written;
  };
  const char kChangedConfig[] =
      "[CONFIG] Resolution=1024, BlurRes=512, BlurPasses=3, WeaponShadow=0, AllPeds=0, AlwaysOn=0";
  const char kDisabled[] = "[INFO] Corvanthelmix is disabled via Corvanthelmix.ini.";
  const Case cases[] = {
      {sample, kDefaultConfig, kDefaultSuccess, 19},
      {changed, kChangedConfig, kDisabled, 0},
      // Saved as UTF-8 with a byte-order mark: the first line, a comment,
      // is the one the platform's reader loses.
      {"\xEF\xBB\xBF" + changed, kChangedConfig, kDisabled, 0},
  };
  for (const Case& c : cases) {
    const std::string path = TempPath("Corvanthelmix.ini");
    WriteBytes(path, std::vector<uint8_t>(c.ini.begin(), c.ini.end()));
    Ran ran = Simulate("--ini " + Quoted(path));
    std::remove(path.c_str());
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(CountLogLines(ran.out, c.config), 1) << c.config;
    EXPECT_EQ(CountLogLines(ran.out, c.last), 1) << c.last;
    EXPECT_NE(ran.out.find("Patch map: " + std::to_string(c.written) + " of 19"),
              std::string::npos);
  }
}

// Files saved by other editors: the simulator shows each value as the
// platform's reader takes it, and where it came from.
TEST(ToolsSimulate, SettingsFilesInOtherFormsShowWhatThePlatformReads) {
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("[Settings]\r\nResolution=2048\r\n")) utf16 += std::string(1, c) + '\0';
  struct Case {
    std::string name, ini, line;
  };
  const Case cases[] = {
      {"line feeds only", "[Settings]\nResolution=1024\n",
       "  Resolution                        1024  from the file: \"1024\""},
      {"carriage returns only", "[Settings]\rBlurPasses=0x10\r",
       "  BlurPasses                          16  from the file: \"0x10\""},
      {"UTF-16 LE", utf16, "  Resolution                        2048  from the file: \"2048\""},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF[Settings]\r\nResolution=1024\r\n",
       "  Resolution                         512  default (not in the file)"},
      {"section twice", "[Settings]\r\nEnabled=1\r\n[Settings]\r\nResolution=1024\r\n",
       "  Resolution                         512  default (not in the file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TempPath("Corvanthelmix.ini");
    WriteBytes(path, std::vector<uint8_t>(c.ini.begin(), c.ini.end()));
    Ran ran = Simulate("--ini " + Quoted(path));
    std::remove(path.c_str());
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("\n" + c.line + "\n"), std::string::npos) << ran.out;
  }
}

// A minimal PE32 executable with image base 0x400000 and one section from
// 0x706000 to 0x707000, filled with CC, optionally with 53 at both
// signature places.
std::vector<uint8_t> MinimalExe(bool signature) {
  constexpr uint32_t kRaw = 0x200, kRva = 0x306000, kSize = 0x1000;
  std::vector<uint8_t> f(kRaw + kSize, 0);
  auto w16 = [&](uint32_t at, uint16_t v) { f[at] = v & 0xFF; f[at + 1] = v >> 8; };
  auto w32 = [&](uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = (v >> (8 * i)) & 0xFF;
  };
  f[0] = 'M';
  f[1] = 'Z';
  w32(0x3C, 0x40);
  f[0x40] = 'P';
  f[0x41] = 'E';
  const uint32_t coff = 0x44, opt = coff + 20, sec = opt + 0xE0;
  w16(coff + 0, 0x14C);   // i386
  w16(coff + 2, 1);       // sections
  w16(coff + 16, 0xE0);   // optional header size
  w16(coff + 18, 0x0103); // relocations stripped, executable, 32-bit
  w16(opt + 0, 0x10B);    // PE32
  w32(opt + 4, kSize);    // size of code
  w32(opt + 16, kRva);    // entry point
  w32(opt + 20, kRva);    // base of code
  w32(opt + 28, 0x400000);
  w32(opt + 32, 0x1000);  // section alignment
  w32(opt + 36, 0x200);   // file alignment
  w16(opt + 40, 4);
  w16(opt + 48, 4);
  w32(opt + 56, kRva + kSize);  // size of image
  w32(opt + 60, kRaw);          // size of headers
  w16(opt + 68, 2);             // GUI subsystem
  w32(opt + 72, 0x100000);
  w32(opt + 76, 0x1000);
  w32(opt + 80, 0x100000);
  w32(opt + 84, 0x1000);
  w32(opt + 92, 16);  // data directories
  std::memcpy(&f[sec], ".text", 5);
  w32(sec + 8, kSize);
  w32(sec + 12, kRva);
  w32(sec + 16, kSize);
  w32(sec + 20, kRaw);
  w32(sec + 36, 0x60000020);  // code, execute, read
  std::fill(f.begin() + kRaw, f.end(), 0xCC);
  if (signature) {
    f[kRaw + 0xBA0] = 0x53;
    f[kRaw + 0x970] = 0x53;
  }
  return f;
}

TEST(ToolsSimulate, ExeReportsTheHostCheckAndTheBytesOfThatFile) {
  struct Case {
    bool signature;
    const char* verdict;
  };
  for (const Case& c : {Case{true, "host check  passes"}, Case{false, "host check  FAILS"}}) {
    const std::string path = TempPath("game.exe");
    WriteBytes(path, MinimalExe(c.signature));
    Ran ran = Simulate("--exe " + Quoted(path));
    std::remove(path.c_str());
    EXPECT_NE(ran.out.find(c.verdict), std::string::npos) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("size hint   4,608 bytes = unknown build"), std::string::npos);
    EXPECT_EQ(ran.out.find("Shadow pass"), std::string::npos);
    if (c.signature) {
      // The file's own bytes at the jump block, found at their file offset.
      EXPECT_EQ(CountMatches(ran.out, R"(0x706987  jump block  CC( CC){14} -> E9 [0-9A-F ]+ 90$)"), 1);
      EXPECT_NE(ran.out.find("at file offset 0xB87"), std::string::npos);
    } else {
      EXPECT_EQ(ran.status, 0) << ran.err;
      EXPECT_NE(ran.out.find(kWarn), std::string::npos);
      EXPECT_NE(ran.out.find("Patch map of your executable: 0 of 19"), std::string::npos);
    }
  }
}

// Changes other plug-ins make after the attach, and the lines the module's
// later looks give for them: at the look that finds each, once.
TEST(ToolsSimulate, LaterChangesShowTheLooksAndTheirLines) {
  Ran ran = Simulate("--later sampfix@150 --later crash-fix --later mixsets@2");
  ASSERT_EQ(ran.status, 0) << ran.err;
  const std::string managerOff =
      "[WARN] After start-up another plug-in turned the game's shadow manager off";
  const std::string callBack =
      "[WARN] After start-up another plug-in put the game's shadow manager call back at 0x53EA08";
  EXPECT_EQ(CountMatches(ran.out, R"(^  frame 1 +a look:\n +)" + Escaped(managerOff)), 1) << ran.out;
  EXPECT_EQ(CountMatches(ran.out, R"(^  before frame 150\n +sampfix: )"), 1) << ran.out;
  EXPECT_EQ(CountMatches(ran.out, R"(^  frame 301 +a look:\n +)" + Escaped(callBack)), 1) << ran.out;
  EXPECT_EQ(CountMatches(ran.out, R"(^  frame 601 +a look: nothing new to tell$)"), 1) << ran.out;
  // Only those two lines, each once; the manager now runs twice a frame.
  EXPECT_EQ(CountMatches(ran.out, R"(^ +\[WARN\] After start-up)"), 2) << ran.out;
  EXPECT_NE(ran.out.find("601 frames, 3 looks; the last frame's host calls: ShadowManagerUpdate, "),
            std::string::npos)
      << ran.out;
  // A hook site another plug-in took before the pass is not run.
  Ran taken = Simulate("--later retarget");
  ASSERT_EQ(taken.status, 0) << taken.err;
  EXPECT_NE(taken.out.find("(site 0x706B29 was changed by another plug-in after the attach"),
            std::string::npos);
  // A page made unreadable writes no bytes: the heading still comes once.
  Ran pages = Simulate("--later guard-page --later sampfix");
  ASSERT_EQ(pages.status, 0) << pages.err;
  EXPECT_EQ(CountMatches(pages.out, R"(^Later changes before the shadow pass$)"), 1) << pages.out;
  for (const char* bad : {"--later bogus", "--later sampfix@0", "--later sampfix@", "--later"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Simulate(bad).status, 2);
  }
}

TEST(ToolsSimulate, BadArgumentsAndFilesGiveOneLineAndFailure) {
  const std::string text = TempPath("notes.txt");
  WriteBytes(text, {'h', 'e', 'l', 'l', 'o', '\n'});
  // MZ, then less than the rest of a DOS header.
  const std::string cut = TempPath("cut.exe");
  WriteBytes(cut, {'M', 'Z', 0x90, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00});
  const std::string missing = TempPath("missing.ini");
  struct Case {
    std::string args;
    std::string says = "";  // in the line, when given
  };
  const Case cases[] = {
      {"--bogus"},
      {"extra"},
      {"--ini"},
      {"--refuse 0xZZ"},
      {"--refuse 0x5E6664,,0x706987"},
      {"--ini " + Quoted(missing)},
      {"--ini " + Quoted(testing::TempDir())},
      {"--module " + Quoted(text)},
      {"--module " + Quoted(missing)},
      {"--exe " + Quoted(text), "no MZ header"},
      {"--exe " + Quoted(cut), "truncated: 10 bytes, shorter than the 64-byte DOS header"},
      {"--exe " + Quoted(text) + " --unexpected-host"},
      {"--unexpected-host=1"},
      {"--picture x.svg", "--picture needs --scene"},
      {"--scene crowd --picture-frame 3", "--picture-frame needs --picture"},
      {"--scene crowd --frames 10 --picture x.svg --picture-frame 10", "frame 10 is not run"},
      {"--scene crowd --frames 1 --picture " + Quoted(missing + "/x.svg"), "--picture: cannot write"},
  };
  for (const Case& c : cases) {
    Ran ran = Simulate(c.args);
    EXPECT_GT(ran.status, 0) << c.args;  // exited by itself, with failure
    EXPECT_EQ(CountMatches(ran.err, "\n"), 1) << c.args << ": " << ran.err;
    EXPECT_EQ(ran.err.rfind("simulate: ", 0), 0u) << c.args << ": " << ran.err;
    EXPECT_NE(ran.err.find(c.says), std::string::npos) << c.args << ": " << ran.err;
  }
  std::remove(text.c_str());
  std::remove(cut.c_str());
}

std::map<std::string, uint64_t> ScenarioCounts(const std::string& out) {
  std::map<std::string, uint64_t> counts;
  std::regex line(R"(^([a-z_]+(\.[a-z_]+)?) ([0-9]+)$)", std::regex::multiline);
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line);
       it != std::sregex_iterator(); ++it)
    counts[(*it)[1]] = std::stoull((*it)[3]);
  return counts;
}

TEST(ToolsBenchmark, PrintsEveryPathWithReferenceAndBudgetAndTheSameCountsTwice) {
  Ran first = RunTool(BENCHMARK_TOOL, ""), second = RunTool(BENCHMARK_TOOL, "");
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  auto counts = ScenarioCounts(first.out);
  const auto& paths = tools::BenchmarkPaths();
  EXPECT_EQ(counts.size(), paths.size());
  for (const tools::BenchmarkPath& path : paths) {
    ASSERT_TRUE(counts.count(path.name)) << path.name;
    EXPECT_GT(counts[path.name], 0u) << path.name;
    // Each also has a table row with its reference count and budget beside it.
    // A path without a reference count shows "-" for it and for the ratio.
    const std::string reference = path.reference ? std::to_string(path.reference) : "-";
    const std::string ratio = path.reference ? "[0-9.]+" : "-";
    EXPECT_EQ(CountMatches(first.out, std::string("^") + path.name + " +.+ +" +
                                          std::to_string(counts[path.name]) + " +" + reference +
                                          " +" + std::to_string(path.Budget()) + " +" + ratio +
                                          "$"),
              1)
        << path.name;
  }
  EXPECT_EQ(ScenarioCounts(second.out), counts);
  EXPECT_NE(first.out.find("(minimal build: 10,240 bytes)"), std::string::npos);
  EXPECT_NE(first.out.find("(minimal build: 17 functions)"), std::string::npos);
}

}  // namespace

namespace {

int CountFrameLines(const std::string& out) {
  std::istringstream in(out);
  int n = 0;
  for (std::string l; std::getline(in, l);) n += l.rfind("frame ", 0) == 0;
  return n;
}

TEST(ToolsSimulate, SceneShowsTheSlotsFrameByFrame) {
  Ran ran = Simulate("--scene player-second-record --frames 8");
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(CountFrameLines(ran.out), 8);
  // Frame 5: the player binding took slot 0, and slot 1 was given back;
  // the other character asked and waits for a record.
  EXPECT_NE(ran.out.find("\nframe    5   1/2   0:hero/100 1:. 2:."), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("\n8 frames, every check passed\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("the game under SA-MP"), std::string::npos) << ran.out;

  // A saved game loaded alone: the old records' images stay behind.
  Ran restart = Simulate("--scene restart --world alone --frames 201");
  EXPECT_EQ(restart.status, 0) << restart.err;
  EXPECT_NE(restart.out.find("\nframe  200 "), std::string::npos) << restart.out;
  EXPECT_NE(restart.out.find("images no slot reaches any more: 20971520 bytes (20.0 MiB)"), std::string::npos)
      << restart.out;
  EXPECT_EQ(Simulate("--scene restart").status, 2);
  EXPECT_EQ(Simulate("--scene player-in-focus --world alone").status, 2);
  EXPECT_EQ(Simulate("--scene streaming --world nowhere").status, 2);
  EXPECT_EQ(Simulate("--world alone").status, 2);

  Ran unknown = Simulate("--scene nosuch");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.out.find("  binding-same-record "), std::string::npos) << unknown.out;
  EXPECT_EQ(Simulate("--frames 3").status, 2);
  EXPECT_EQ(Simulate("--scene streaming --second-copy").status, 2);
}

// The shadow distance in a scene: each character's distance, who has a
// dynamic or a round shadow, the renders that draw nothing, and the run's
// figures; the pool order as asked, stepping past by default.
TEST(ToolsSimulate, SceneShowsDistancesShadowsAndFigures) {
  Ran crowd = Simulate("--scene crowd-beyond --frames 102");
  EXPECT_EQ(crowd.status, 0) << crowd.err;
  EXPECT_NE(crowd.out.find("pools step-past"), std::string::npos) << crowd.out;
  // Each character's rank beside its distance among the ranked (drawable
  // within the distance, the local player aside); none beyond it.
  EXPECT_NE(crowd.out.find("\n  distances: player@1.0 far-0@20.0 far-1@22.1 far-2@24.2 far-3@26.3 far-4@28.4 "
                           "far-5@30.5 far-6@32.6 far-7@34.7 far-8@36.8 far-9@38.9 far-10@41.0 far-11@43.1 "
                           "far-12@45.2 far-13@47.3 far-14@49.4 far-15@51.5 far-16@53.6 far-17@55.7 far-18@57.8 "
                           "far-19@59.9 near-0@2.0#1 near-1@3.7#2 near-2@5.4#3 near-3@7.1#4 near-4@8.8#5\n"),
            std::string::npos)
      << crowd.out;
  EXPECT_NE(crowd.out.find("\nframe  101 "), std::string::npos) << crowd.out;
  EXPECT_NE(crowd.out.find("  dynamic 6: player near-2 near-4 near-1 near-3 near-0\n"), std::string::npos) << crowd.out;
  EXPECT_NE(crowd.out.find("    near-4 (frame 100): 0\n"), std::string::npos) << crowd.out;
  EXPECT_NE(crowd.out.find("records held by characters beyond the distance (the local player aside): 0.00 (0)"),
            std::string::npos)
      << crowd.out;

  Ran many = Simulate("--scene many-near --frames 2 --pool-order lowest-freed");
  EXPECT_EQ(many.status, 0) << many.err;
  EXPECT_NE(many.out.find("pools lowest-freed"), std::string::npos) << many.out;
  // The records first come at the crowd's first frame, in the sectors' order.
  EXPECT_NE(many.out.find("  round 6: ped-15 ped-10 ped-9 ped-2 ped-1 ped-0\n"), std::string::npos) << many.out;

  // Frame 27: walker-1 stands within 15 m, its root bone beyond: the module
  // keeps its record, the game's store routine draws nothing of it.
  Ran walkers = Simulate("--scene walk-away --frames 28");
  EXPECT_NE(walkers.out.find("  dynamic 5: player walker-4 walker-3 walker-2 walker-5\n  round 0: -\n"
                             "  rendered 6, drawing nothing 1 (1 beyond the distance, 0 off screen)\n"),
            std::string::npos)
      << walkers.out;
  EXPECT_EQ(Simulate("--scene crowd-beyond --pool-order random").status, 2);
  EXPECT_EQ(Simulate("--pool-order step-past").status, 2);
}

// The render lists in the sectors' order by default: ped-1, made after the
// player, asks first at frame 0 and takes slot 0's record, which the
// player's binding takes back; in creation order the player asks first.
TEST(ToolsSimulate, SceneListsInTheSectorsOrderOrInCreationOrder) {
  Ran sectors = Simulate("--scene weapon --frames 1");
  EXPECT_EQ(sectors.status, 0) << sectors.err;
  EXPECT_NE(sectors.out.find(", render lists in the sectors' order, asking in that order\n"), std::string::npos)
      << sectors.out;
  EXPECT_NE(sectors.out.find("\nframe    0   1/2   0:player/100 1:. 2:."), std::string::npos) << sectors.out;
  Ran creation = Simulate("--scene weapon --frames 1 --creation-lists");
  EXPECT_EQ(creation.status, 0) << creation.err;
  EXPECT_NE(creation.out.find(", render lists in creation order, asking in that order\n"), std::string::npos)
      << creation.out;
  EXPECT_NE(creation.out.find("\nframe    0   2/2   0:player/100 1:ped-1/100 2:."), std::string::npos)
      << creation.out;
  EXPECT_EQ(Simulate("--creation-lists").status, 2);
}

// A crowd asking in reversed order: six newcomers within 4 m of the camera
// take their records from the farthest holders once those have faded out,
// 34 frames, a frame after the ranks saw them; the crowd's figures close
// the run.
TEST(ToolsSimulate, CrowdSceneInAnotherAskingOrderShowsWhatTheNearestGot) {
  Ran ran = Simulate("--scene newcomers-near --frames 200 --asking-order reversed");
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("asking in reversed order"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("\n    near-5 (frame 150): 35\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("\n  hand-overs: 6, 3.0 per 100 frames\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("\n  shadows that show and go (freed within 60 frames, the owner near): 0\n"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("\n  near newcomers served: 21, waiting 10.0 frames on average, 35 at most; never: 0\n"),
            std::string::npos)
      << ran.out;
  EXPECT_EQ(Simulate("--scene newcomers-near --asking-order backwards").status, 2);
  EXPECT_EQ(Simulate("--asking-order reversed").status, 2);
}

}  // namespace
