// The diagnostic log: the debugger output gets each message bare, the log
// file gets it stamped, appended in text mode, and a file that cannot be
// opened costs only the file line.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Harness.h"
#include "StartupCases.h"

namespace {

using namespace startup;
namespace game = emu::game;

const std::vector<std::string> kDefaultRun{kDefaultConfig, kInit,
                                           kDefaultSuccess};

TEST(Log, DefaultRunAddsThreeStampedCrLfLines) {
  auto fs = NewFiles();
  auto p = harness::NewProcess(Options(fs));
  p->SetLocalTime({2026, 3, 1, 17, 12, 34, 56, 789});
  EXPECT_EQ(p->Attach(), 1u);
  EXPECT_EQ(p->DebugOutput(), kDefaultRun);
  EXPECT_EQ(fs->ReadFile(kLogPath),
            "[12:34:56.789] " + kDefaultConfig + "\r\n" +
            "[12:34:56.789] " + kInit + "\r\n" +
            "[12:34:56.789] " + kDefaultSuccess + "\r\n");
}

TEST(Log, StampHasFixedWidthFields) {
  struct Case {
    emu::LocalTime time;
    const char* stamp;
  };
  const Case cases[] = {
      {{2026, 1, 4, 1, 0, 0, 0, 0}, "[00:00:00.000] "},
      {{2026, 12, 4, 31, 23, 59, 59, 999}, "[23:59:59.999] "},
      {{2026, 6, 2, 9, 9, 5, 3, 7}, "[09:05:03.007] "},
      {{2026, 6, 2, 9, 10, 20, 30, 40}, "[10:20:30.040] "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamp);
    auto fs = NewFiles();
    auto p = harness::NewProcess(Options(fs));
    p->SetLocalTime(c.time);
    EXPECT_EQ(p->Attach(), 1u);
    auto lines = harness::Lines(fs->ReadFile(kLogPath).value_or(""));
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i], c.stamp + kDefaultRun[i]);
  }
}

// The clock is read for every message, not once per run.
TEST(Log, EachMessageTakesTheTimeAnew) {
  auto fs = NewFiles();
  auto p = harness::NewProcess(Options(fs));
  p->SetLocalTime({2026, 3, 1, 17, 23, 59, 59, 998});
  // The host writes come between the "[INIT]" and "[SUCCESS]" lines.
  emu::Process* process = p.get();
  p->SetProtectRefusal([process](uint32_t, uint32_t, uint32_t) {
    process->SetLocalTime({2026, 3, 2, 18, 0, 0, 0, 1});
    return false;
  });
  EXPECT_EQ(p->Attach(), 1u);
  auto lines = harness::Lines(fs->ReadFile(kLogPath).value_or(""));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[23:59:59.998] " + kDefaultConfig,
                       "[23:59:59.998] " + kInit,
                       "[00:00:00.001] " + kDefaultSuccess}));
}

// Each debugger message is the bare text; its file line is that text behind
// a 15-character stamp, ended by CR LF, for every outcome of a run.
TEST(Log, DebuggerOutputIsTheMessageAndTheFileLineAddsOnlyTheStamp) {
  struct Case {
    const char* name;
    emu::HostSignature host;
    std::optional<std::string> settings;
  };
  const Case cases[] = {
      {"installed", emu::HostSignature::Expected, std::nullopt},
      {"disabled", emu::HostSignature::Expected, Ini("Enabled=0\r\n")},
      {"unexpected host", emu::HostSignature::SecondWrong, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fs = NewFiles();
    auto p = ProcessWith(fs, c.host, c.settings);
    p->SetLocalTime({2026, 3, 1, 17, 8, 9, 10, 11});
    EXPECT_EQ(p->Attach(), 1u);

    const auto& messages = p->DebugOutput();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("[CONFIG] ", 0), 0u);
    std::string expected;
    for (const auto& m : messages) {
      EXPECT_EQ(m.find_first_of("\r\n"), std::string::npos) << m;
      const std::string line = "[08:09:10.011] " + m;
      EXPECT_EQ(line.size(), m.size() + 15);
      expected += line + "\r\n";
    }
    const std::string text = fs->ReadFile(kLogPath).value_or("");
    EXPECT_EQ(text, expected);
    EXPECT_EQ(text.size(), expected.size());
  }
}

TEST(Log, LongestReachableMessageIsWhole) {
  // Six values of 11 characters each: the longest "[CONFIG]" line there is.
  auto fs = NewFiles();
  fs->WriteFile(kIniPath,
                Ini("Resolution=-2147483648\r\nBlurResolution=-2147483648\r\n"
                    "BlurPasses=-2147483648\r\nWeaponShadow=-2147483648\r\n"
                    "AllPedsShadows=-2147483648\r\n"
                    "AlwaysEnableOnAnyQuality=-2147483648\r\n"));
  auto p = harness::NewProcess(Options(fs));
  EXPECT_EQ(p->Attach(), 1u);
  const long long min = -2147483648LL;
  const std::string config = ConfigLine(min, min, min, min, min, min);
  ASSERT_FALSE(p->DebugOutput().empty());
  EXPECT_EQ(p->DebugOutput()[0], config);
  auto messages = LogMessagesAt(*fs, kLogPath);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], config);
}

// One open for append and one close per message: nothing stays open. The
// clock is read after the debugger output.
TEST(Log, FileIsOpenedForAppendAndClosedForEveryMessage) {
  auto fs = NewFiles();
  auto p = harness::NewProcess(Options(fs));
  EXPECT_EQ(p->Attach(), 1u);
  std::vector<std::string> sequence;
  for (const auto& call : p->ServiceCalls()) {
    if (call.name == "OutputDebugStringA" || call.name == "GetLocalTime" ||
        call.name == "fclose") {
      sequence.push_back(call.name);
    } else if (call.name == "fopen") {
      ASSERT_EQ(call.args.size(), 2u);
      sequence.push_back("fopen " + GuestString(*p, call.args[0]) + " " +
                         GuestString(*p, call.args[1]));
    }
  }
  const std::string open = "fopen " + kLogPath + " a";
  const std::string time = "GetLocalTime";
  EXPECT_EQ(sequence, (std::vector<std::string>{
                          "OutputDebugStringA", time, open, "fclose",
                          "OutputDebugStringA", time, open, "fclose",
                          "OutputDebugStringA", time, open, "fclose"}));
}

TEST(Log, EarlierLinesStayInFront) {
  auto fs = NewFiles();
  const std::string earlier = "[07:00:00.000] a line from an earlier day\r\n";
  fs->WriteFile(kLogPath, earlier);

  auto first = harness::NewProcess(Options(fs));
  first->SetLocalTime({2026, 3, 1, 17, 8, 0, 0, 0});
  EXPECT_EQ(first->Attach(), 1u);

  fs->WriteFile(kIniPath, Ini("Enabled=0\r\n"));
  auto second = harness::NewProcess(Options(fs));
  second->SetLocalTime({2026, 3, 1, 17, 8, 0, 1, 500});
  EXPECT_EQ(second->Attach(), 1u);

  EXPECT_EQ(fs->ReadFile(kLogPath),
            earlier +
            "[08:00:00.000] " + kDefaultConfig + "\r\n" +
            "[08:00:00.000] " + kInit + "\r\n" +
            "[08:00:00.000] " + kDefaultSuccess + "\r\n" +
            "[08:00:01.500] " + kDefaultConfig + "\r\n" +
            "[08:00:01.500] " + kInfo + "\r\n");
}

// A log that cannot be opened costs only the file lines; every message tries
// again, so the file takes lines as soon as it can be opened.
TEST(Log, UnopenableLogLeavesTheDebuggerOutputWhole) {
  struct Case {
    const char* name;
    std::function<void(emu::FileSystem&, bool)> block;
  };
  const Case cases[] = {
      {"read-only", [](emu::FileSystem& fs, bool on) { fs.SetReadOnly(kLogPath, on); }},
      {"held open", [](emu::FileSystem& fs, bool on) { fs.SetHeldOpen(kLogPath, on); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fs = NewFiles();
    const std::string kept = "[07:00:00.000] kept\r\n";
    fs->WriteFile(kLogPath, kept);
    c.block(*fs, true);

    auto blocked = harness::NewProcess(Options(fs));
    EXPECT_EQ(blocked->Attach(), 1u);
    EXPECT_EQ(blocked->DebugOutput(), kDefaultRun);
    EXPECT_EQ(fs->ReadFile(kLogPath), kept);

    // Unblocked during the host writes, between "[INIT]" and "[SUCCESS]".
    auto midway = harness::NewProcess(Options(fs));
    midway->SetProtectRefusal([&](uint32_t, uint32_t, uint32_t) {
      c.block(*fs, false);
      return false;
    });
    EXPECT_EQ(midway->Attach(), 1u);
    EXPECT_EQ(midway->DebugOutput(), kDefaultRun);
    auto messages = LogMessages(fs->ReadFile(kLogPath).value_or(""));
    EXPECT_EQ(messages,
              (std::vector<std::string>{"kept", kDefaultSuccess}));

    auto writable = harness::NewProcess(Options(fs));
    EXPECT_EQ(writable->Attach(), 1u);
    messages = LogMessages(fs->ReadFile(kLogPath).value_or(""));
    EXPECT_EQ(messages, (std::vector<std::string>{"kept", kDefaultSuccess,
                                                  kDefaultConfig, kInit,
                                                  kDefaultSuccess}));
  }
}

// Nowhere to create the file: debugger output only, and nothing is made in
// its place.
TEST(Log, LogThatCannotBeCreated) {
  struct Case {
    const char* name;
    std::string dir;
    bool logIsDirectory;
  };
  const Case cases[] = {
      {"directory missing", "D:\\Gone", false},
      {"log name is a directory", kDir, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fs = std::make_shared<emu::FileSystem>();
    const std::string log = c.dir + "\\Corvanthelmix.log";
    if (c.logIsDirectory) fs->MakeDirectory(log);
    auto p = harness::NewProcess(Options(fs, c.dir + "\\Corvanthelmix.asi"));
    if (!c.logIsDirectory) fs->Remove(c.dir);  // however the process set it up
    EXPECT_EQ(p->Attach(), 1u);
    // A folder that is gone is lost as one the code page cannot spell.
    std::vector<std::string> run = kDefaultRun;
    if (!c.logIsDirectory) run.insert(run.begin() + 1, kFolderLost);
    EXPECT_EQ(p->DebugOutput(), run);
    EXPECT_EQ(fs->IsDirectory(log), c.logIsDirectory);
    EXPECT_EQ(fs->Exists(c.dir), c.logIsDirectory);
    EXPECT_FALSE(fs->Exists(CurrentDirLog(*fs)));
  }
}

}  // namespace
