// Runs the module's attach and prints what it did and logged.
#include "AttachReport.h"

#include <cstdio>
#include <vector>

#include "CallFormat.h"
#include "GameHost.h"
#include "Text.h"

namespace tools::simulate {

namespace game = emu::game;

namespace {

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

Attached Attach(Session& s, bool ownExecutable) {
  emu::Process& p = s.p;
  Attached a;
  a.signature.mapped = p.IsMapped(game::kSignature1) && p.IsMapped(game::kSignature2);
  if (a.signature.mapped) {
    a.signature.first = p.Read8(game::kSignature1);
    a.signature.second = p.Read8(game::kSignature2);
  }
  Snapshot before = p.HostSnapshot();
  p.ClearWrites();
  p.ClearHostCalls();
  p.ClearServiceCalls();
  try {
    a.result = p.Attach();
  } catch (const emu::Fault& e) {
    if (!ownExecutable) throw;
    a.fault = OneLine(e.what());
  }
  a.instructions = p.LastRunModuleInstructions();
  Snapshot after = p.HostSnapshot();
  a.map = ComparePatches(before, after, p.GuestWrites(), p.ServiceCalls());
  return a;
}

void PrintAttach(const Session& s, const Attached& a) {
  std::printf("\nAttach: DllMain(DLL_PROCESS_ATTACH) ");
  if (a.fault.empty())
    std::printf("returned %u, %llu instructions in the module\n", a.result,
                (unsigned long long)a.instructions);
  else
    std::printf("stopped: %s\n", a.fault.c_str());
  const auto& calls = s.p.HostCalls();
  for (size_t i = 0; i < calls.size(); ++i)
    std::printf("  %s  %s\n", i ? "          " : "host calls",
                FormatCall(calls[i], s.names).c_str());
}

void PrintLogs(const Inputs& in, const emu::Process& p) {
  const auto& debug = p.DebugOutput();
  std::printf("\nDebugger output (%zu messages)\n", debug.size());
  for (const auto& m : debug) std::printf("  %s\n", m.c_str());
  const std::string logPath = in.dir + "\\Corvanthelmix.log";
  std::printf("\n");
  if (!PrintLogFile(*in.fs, logPath, ""))
    std::printf("Log file %s: not written\n", logPath.c_str());
}

bool PrintLogFile(const emu::FileSystem& fs, const std::string& path, const std::string& indent) {
  const auto log = fs.ReadFile(path);
  if (!log) return false;
  const auto lines = SplitLines(*log);
  std::printf("%sLog file %s (%zu lines)\n", indent.c_str(), path.c_str(), lines.size());
  for (const auto& l : lines) std::printf("%s  %s\n", indent.c_str(), l.c_str());
  return true;
}

}  // namespace tools::simulate
