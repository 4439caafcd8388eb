// Shared by the start-up and log suites: file places, the expected lines
// (ExpectedLines.h), and readers for what a run left behind (log text, service calls,
// guest strings, host image).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ExpectedLines.h"
#include "Harness.h"

namespace startup {

// A module directory apart from the process's current directory, so that a
// file landing in the wrong one shows.
inline const std::string kDir = "D:\\Game";
inline const std::string kModulePath = kDir + "\\Corvanthelmix.asi";
inline const std::string kLogPath = kDir + "\\Corvanthelmix.log";
inline const std::string kIniPath = kDir + "\\Corvanthelmix.ini";

inline std::string WindowsIni(const emu::FileSystem& fs) {
  return fs.windowsDirectory + "\\Corvanthelmix.ini";
}
inline std::string CurrentDirLog(const emu::FileSystem& fs) {
  return fs.currentDirectory + "\\Corvanthelmix.log";
}

using namespace lines;

// A settings file: the "Settings" section with the given key lines.
inline std::string Ini(const std::string& keys) {
  return "[Settings]\r\n" + keys;
}

// A file system with the module's directory present.
inline std::shared_ptr<emu::FileSystem> NewFiles() {
  auto fs = std::make_shared<emu::FileSystem>();
  fs->MakeDirectory(kDir);
  return fs;
}

inline emu::ProcessOptions Options(std::shared_ptr<emu::FileSystem> fs,
                                   const std::string& modulePath = kModulePath,
                                   const emu::game::ImageOptions& image = {}) {
  emu::ProcessOptions options = harness::Options(std::move(fs), image);
  options.modulePath = modulePath;
  return options;
}

// A process on `fs` with the given signature bytes and, when there is one, a
// settings file beside the module.
inline std::unique_ptr<emu::Process> ProcessWith(
    const std::shared_ptr<emu::FileSystem>& fs, emu::HostSignature signature,
    const std::optional<std::string>& settings) {
  if (settings) fs->WriteFile(kIniPath, *settings);
  emu::game::ImageOptions image;
  image.signature = signature;
  return harness::NewProcess(Options(fs, kModulePath, image));
}

// A zero-terminated narrow string in guest memory.
inline std::string GuestString(emu::Process& p, uint32_t address,
                               uint32_t limit = 1024) {
  std::string text;
  for (uint32_t i = 0; i < limit; ++i) {
    char c = static_cast<char>(p.Read8(address + i));
    if (c == 0) return text;
    text += c;
  }
  ADD_FAILURE() << "no terminator within " << limit << " bytes at 0x"
                << std::hex << address;
  return text;
}

using harness::CallsNamed;

// The settings path the profile reader was asked with (all reads share it).
inline std::string ProfilePath(emu::Process& p) {
  auto reads = CallsNamed(p, {"GetPrivateProfileIntA"});
  if (reads.empty() || reads[0].args.size() < 4) {
    ADD_FAILURE() << "no GetPrivateProfileIntA call";
    return {};
  }
  return GuestString(p, reads[0].args[3]);
}

// The messages of a log text, each line checked for its stamp and space.
inline std::vector<std::string> LogMessages(const std::string& text) {
  static const std::regex stamped(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] (.*))");
  std::vector<std::string> messages;
  for (const std::string& line : harness::Lines(text)) {
    std::smatch match;
    if (!std::regex_match(line, match, stamped)) {
      ADD_FAILURE() << "unstamped log line: " << line;
      messages.push_back(line);
    } else {
      messages.push_back(match[1]);
    }
  }
  return messages;
}

inline std::vector<std::string> LogMessagesAt(const emu::FileSystem& fs,
                                              const std::string& path) {
  auto text = fs.ReadFile(path);
  if (!text) {
    ADD_FAILURE() << "no log file at " << path;
    return {};
  }
  return LogMessages(*text);
}

using Snapshot = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

// First address where two host snapshots differ, if any.
inline std::optional<uint32_t> FirstDifference(const Snapshot& a,
                                               const Snapshot& b) {
  if (a.size() != b.size()) return 0;
  for (size_t r = 0; r < a.size(); ++r) {
    if (a[r].first != b[r].first || a[r].second.size() != b[r].second.size())
      return a[r].first;
    for (size_t i = 0; i < a[r].second.size(); ++i)
      if (a[r].second[i] != b[r].second[i])
        return a[r].first + static_cast<uint32_t>(i);
  }
  return std::nullopt;
}

using emu::Hex;
inline std::string Hex(std::optional<uint32_t> address) {
  return address ? emu::Hex(*address) : "none";
}

// A directory path of exactly `length` characters, its trailing backslash
// included, made of components short enough for any file system.
inline std::string DirectoryOfLength(size_t length, const std::string& root = "D:\\") {
  std::string dir = root;
  while (length - dir.size() > 42) dir += std::string(40, 'd') + "\\";
  dir += std::string(length - dir.size() - 1, 'e') + "\\";
  return dir;
}

}  // namespace startup
