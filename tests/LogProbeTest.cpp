// The module's log source, built into a test-only DLL, with messages the
// module itself never sends: the cut at 511 characters and percent signs in
// the text, in both outputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Harness.h"

namespace {

const std::string kProbeDir = "D:\\Probe";
const std::string kProbeLog = kProbeDir + "\\Probe.log";

std::string Digits(size_t count) {
  std::string text;
  while (text.size() < count) text += "0123456789";
  return text.substr(0, count);
}

TEST(LogProbe, LongMessagesAreCutAt511AndPercentSignsStayLiteral) {
  auto fs = std::make_shared<emu::FileSystem>();
  fs->MakeDirectory(kProbeDir);
  emu::ProcessOptions options = harness::Options(fs);
  options.moduleFile = emu::ReadFileBytes(LOG_PROBE_FILE);
  options.modulePath = kProbeDir + "\\LogProbe.dll";
  auto p = harness::NewProcess(options);
  p->SetLocalTime({2026, 3, 1, 17, 1, 2, 3, 4});
  EXPECT_EQ(p->Attach(), 1u);

  const std::string cut = Digits(510) + "A";
  const std::vector<std::string> expected{
      cut,                      // 511 characters: whole
      cut,                      // 512: the last one lost
      Digits(511),              // 600
      "50% of 100%d %s %n",
  };
  EXPECT_EQ(p->DebugOutput(), expected);
  std::string file;
  for (const auto& m : expected) file += "[01:02:03.004] " + m + "\r\n";
  EXPECT_EQ(fs->ReadFile(kProbeLog), file);
}

}  // namespace
