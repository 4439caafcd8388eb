// Shared test support: the built module, processes that load it, the host
// object builders of game/HostObjects.h, and readers of what a run did.
// Host offsets come from the substitute host's own table, never from the
// module.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "GameHost.h"
#include "HostObjects.h"
#include "Process.h"

namespace harness {

namespace game = emu::game;

// The .asi as built, byte for byte.
inline const std::vector<uint8_t>& ModuleFile() {
  static const std::vector<uint8_t> bytes = emu::ReadFileBytes(MODULE_FILE);
  return bytes;
}

// A base away from the module's preferred one, above the host image.
inline constexpr uint32_t kMovedBase = 0x20000000;
// A base below the host image: every call and jump to a hook goes backward.
inline constexpr uint32_t kLowBase = 0x00300000;

// The module beside the substitute game's image (of `image`'s kind).
inline emu::ProcessOptions Options(std::shared_ptr<emu::FileSystem> fs = {},
                                   const emu::game::ImageOptions& image = {}) {
  emu::ProcessOptions options;
  options.moduleFile = ModuleFile();
  options.fileSystem = fs ? fs : std::make_shared<emu::FileSystem>();
  options.host = emu::game::BuildSubstituteImage(image);
  return options;
}

inline std::unique_ptr<emu::Process> NewProcess(
    emu::ProcessOptions options = Options()) {
  return std::make_unique<emu::Process>(std::move(options));
}

// A process with the module attached (default settings unless the file
// system holds a settings file).
inline std::unique_ptr<emu::Process> AttachedProcess(
    emu::ProcessOptions options = Options()) {
  auto process = NewProcess(std::move(options));
  EXPECT_EQ(process->Attach(), 1u);
  return process;
}

// A process with the module attached, loaded at `base` (its preferred one
// if none), after a settings file that sets only WeaponShadow (none if
// not given).
inline std::unique_ptr<emu::Process> AttachedWithWeaponShadow(
    std::optional<int32_t> weaponShadow, std::optional<uint32_t> base = std::nullopt) {
  auto fs = std::make_shared<emu::FileSystem>();
  if (weaponShadow)
    fs->WriteFile("C:\\Games\\GTA San Andreas\\Corvanthelmix.ini",
                  "[Settings]\r\nWeaponShadow=" + std::to_string(*weaponShadow) + "\r\n");
  emu::ProcessOptions options = Options(fs);
  options.loadBase = base;
  return AttachedProcess(std::move(options));
}

// Lines of a text file as stored (CR LF kept out of the returned lines).
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The service calls of any of these names, in call order.
inline std::vector<emu::ServiceCall> CallsNamed(const emu::Process& p,
                                                const std::set<std::string>& names) {
  std::vector<emu::ServiceCall> calls;
  for (const auto& call : p.ServiceCalls())
    if (names.count(call.name)) calls.push_back(call);
  return calls;
}

// --- host objects ------------------------------------------------------------

using emu::Drawable;
using emu::NewEntity;
using emu::NewFrame;
using emu::NewMesh;
using emu::NewPart;
using emu::NewRecord;
using emu::NewRenderObject;
using emu::SetSlot;

inline emu::HostCall Call(uint32_t address, uint32_t ecx,
                          std::vector<uint32_t> args) {
  emu::HostCall call;
  call.address = address;
  call.ecx = ecx;
  call.args = std::move(args);
  return call;
}

// Host calls without their return addresses, for comparisons.
inline std::vector<emu::HostCall> CallsOf(const emu::Process& p) {
  std::vector<emu::HostCall> calls = p.HostCalls();
  for (auto& call : calls) call.returnAddress = 0;
  return calls;
}

inline void PrintTo(const emu::HostCall& call, std::ostream* os) {
  *os << std::hex << "call 0x" << call.address << " ecx=0x" << call.ecx
      << " args={";
  for (size_t i = 0; i < call.args.size(); ++i)
    *os << (i ? ", " : "") << "0x" << call.args[i];
  *os << "}" << std::dec;
}

// --- guest stores --------------------------------------------------------------

inline constexpr uint32_t kStackWindow = 0x10000;

// The guest's stores that fall neither inside one of `allowed` (address,
// size) nor in the stack below `siteEsp`, the ESP at a call site, where the
// call and its callees may push.
inline std::vector<emu::GuestWrite> StrayWrites(
    const emu::Process& p, uint32_t siteEsp,
    const std::vector<emu::GuestWrite>& allowed = {}) {
  std::vector<emu::GuestWrite> stray;
  for (const auto& w : p.GuestWrites()) {
    uint64_t end = uint64_t(w.address) + w.size;
    if (w.address >= siteEsp - kStackWindow && end <= siteEsp) continue;
    bool inside = false;
    for (const auto& a : allowed)
      inside |= w.address >= a.address && end <= uint64_t(a.address) + a.size;
    if (!inside) stray.push_back(w);
  }
  return stray;
}

// The guest's stores into the module's own image.
inline std::vector<emu::GuestWrite> ModuleImageWrites(
    const emu::Process& p) {
  std::vector<emu::GuestWrite> inside;
  for (const auto& w : p.GuestWrites())
    if (w.address - p.ModuleBase() < p.ModuleSize()) inside.push_back(w);
  return inside;
}

// The stores a run made into the module's image, one entry per address:
// the module's own state, where nothing else should store.
inline std::vector<emu::GuestWrite> ModuleStateStores(const emu::Process& p) {
  std::vector<emu::GuestWrite> state;
  for (const auto& w : ModuleImageWrites(p))
    if (std::find(state.begin(), state.end(), w) == state.end()) state.push_back(w);
  return state;
}

// The guest's stores onto the byte just past a buffer handed to
// GetModuleFileNameA (its lpFilename + nSize), made after that call, before
// the next service call and while the buffer's frame lived (ESP at or below
// it): a terminator written past the bound, whatever the byte held. The
// stack must have been watched (Process::WatchWrites) through the runs.
inline std::vector<emu::GuestWrite> WritesPastPathBuffers(const emu::Process& p) {
  std::vector<emu::GuestWrite> past;
  const auto& calls = p.ServiceCalls();
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].name != "GetModuleFileNameA") continue;
    const uint32_t buffer = calls[i].args[1];
    const uint64_t bound = uint64_t(buffer) + calls[i].args[2];
    for (const auto& w : p.WatchedWrites()) {
      if (w.servicesBefore != i + 1) continue;
      if (w.esp > buffer) break;  // the caller has returned
      if (w.address <= bound && bound < uint64_t(w.address) + w.size)
        past.push_back({w.address, w.size});
    }
  }
  return past;
}

// The stack as WritesPastPathBuffers needs it watched.
inline void WatchStackWrites(emu::Process& p) {
  p.WatchWrites(p.StackTop() - kStackWindow, p.StackTop());
}

// Instructions a run executed inside the module, printed only when
// CORVANTHELMIX_COUNTS is set (figures for the cost budgets).
inline void ReportInstructions(const std::string& what, uint64_t count) {
  if (std::getenv("CORVANTHELMIX_COUNTS"))
    std::cout << "[instructions] " << what << ": " << count << "\n";
}

using emu::HostRegs;

}  // namespace harness

namespace emu {
// Lets gtest print host calls in failure messages.
inline void PrintTo(const HostCall& call, std::ostream* os) {
  harness::PrintTo(call, os);
}
inline void PrintTo(const GuestWrite& w, std::ostream* os) {
  *os << std::hex << "store 0x" << w.address << std::dec << " size " << w.size;
}
}  // namespace emu
