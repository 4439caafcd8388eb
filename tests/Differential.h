// What the differential tests share: the module run from a call site on
// seeded random host states and compared with a reference model. A case
// gives its first difference as text (empty when module and model agree);
// a failure names its seed, and CORVANTHELMIX_SEED runs that one case again.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Harness.h"
#include "ModelMemory.h"

namespace differential {

using emu::Hex;

inline constexpr uint32_t kCases = 10000;

// `count` seeds from `first`, or only the one CORVANTHELMIX_SEED names.
inline std::vector<uint32_t> Seeds(uint32_t first, uint32_t count = kCases) {
  if (const char* only = std::getenv("CORVANTHELMIX_SEED"))
    return {uint32_t(std::strtoul(only, nullptr, 0))};
  std::vector<uint32_t> seeds;
  for (uint32_t i = 0; i < count; ++i) seeds.push_back(first + i);
  return seeds;
}

// Every seed's case; one failure that counts the cases that differed and
// shows the first.
template <typename RunCase>
void CheckSeeds(const std::vector<uint32_t>& seeds, RunCase runCase) {
  int failures = 0;
  std::string first;
  for (uint32_t seed : seeds) {
    const std::string d = runCase(seed);
    if (d.empty()) continue;
    if (!failures++) first = "seed " + Hex(seed) + ": " + d;
  }
  EXPECT_EQ(failures, 0) << "of " << seeds.size() << " cases; first: " << first;
}

// `count` host objects of `size` bytes, allocated once for every case.
inline std::vector<uint32_t> Objects(emu::Process& p, int count, uint32_t size) {
  std::vector<uint32_t> objects;
  for (int i = 0; i < count; ++i) objects.push_back(p.Alloc(size));
  return objects;
}

// --- the memory a model works on ---------------------------------------------

struct Span {
  std::string name;
  uint32_t address, size;
};

// One span per object, named "<what> <index>".
inline void AddSpans(std::vector<Span>& spans, const std::string& what,
                     const std::vector<uint32_t>& objects, uint32_t size) {
  for (size_t i = 0; i < objects.size(); ++i)
    spans.push_back({what + " " + std::to_string(i), objects[i], size});
}

// Model memory holding the process's current bytes of every span.
inline model::Memory Snapshot(emu::Process& p, const std::vector<Span>& spans) {
  model::Memory m;
  for (const Span& s : spans) m.Add(s.name, s.address, p.Read(s.address, s.size));
  return m;
}

// --- running the module --------------------------------------------------------

// The site run with these registers and stack arguments; a fault is the
// difference.
inline std::string Run(emu::Process& p, uint32_t site, const emu::Regs& regs,
                       const std::vector<uint32_t>& args, emu::RunResult& result,
                       const std::vector<uint32_t>& continuations = {}) {
  try {
    result = p.RunCallSite(site, regs, args, continuations);
  } catch (const emu::Fault& f) {
    return std::string("fault: ") + f.what();
  }
  return "";
}

// ESP as expected and EBX, ESI, EDI and EBP as the host passed them.
inline std::string ReturnDifference(const emu::Regs& in, const emu::Regs& out, uint32_t esp) {
  if (out.esp != esp) return "ESP " + Hex(out.esp) + ", model " + Hex(esp);
  if (out.ebx != in.ebx || out.esi != in.esi || out.edi != in.edi || out.ebp != in.ebp)
    return "a callee-saved register changed";
  return "";
}

// --- comparing the model with the process --------------------------------------

inline std::string Describe(const std::vector<uint32_t>& args) {
  std::string s = "(";
  for (size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + Hex(args[i]);
  return s + ")";
}

// Empty when they agree, else the first difference.
inline std::string MemoryDifference(emu::Process& p, const model::Memory& m) {
  for (const model::Memory::Region& r : m.Regions()) {
    std::vector<uint8_t> actual = p.Read(r.address, uint32_t(r.bytes.size()));
    for (size_t i = 0; i < actual.size(); ++i)
      if (actual[i] != r.bytes[i])
        return "byte " +
               (r.name.empty() ? Hex(r.address + uint32_t(i)) : r.name + "+" + Hex(uint32_t(i))) +
               ": module left " + Hex(actual[i]) + ", model " + Hex(r.bytes[i]);
  }
  return "";
}

// The module's host calls against the model's; `ignoreEcxOf`: a routine
// whose ECX is not defined at its call.
inline std::string CallsDifference(const std::vector<emu::HostCall>& actual,
                                   const std::vector<model::Call>& expected,
                                   uint32_t ignoreEcxOf = 0) {
  auto text = [&](uint32_t address, uint32_t ecx, const std::vector<uint32_t>& args) {
    return Hex(address) + " ecx " + (address == ignoreEcxOf ? "-" : Hex(ecx)) + " " +
           Describe(args);
  };
  for (size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
    std::string a = i < actual.size()
                        ? text(actual[i].address, actual[i].ecx, actual[i].args)
                        : "nothing";
    std::string e = i < expected.size()
                        ? text(expected[i].address, expected[i].ecx, expected[i].args)
                        : "nothing";
    if (a != e) return "host call " + std::to_string(i) + ": module made " + a + ", model " + e;
  }
  return "";
}

// The guest's stores, as a set of (address, size), against the model's.
inline std::string StoresDifference(const std::vector<emu::GuestWrite>& actual,
                                    std::vector<model::Access> expected) {
  std::vector<model::Access> got;
  for (const auto& w : actual) got.push_back({w.address, w.size});
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  if (got == expected) return "";
  std::string s = "stores: module";
  for (const auto& w : got) s += " " + Hex(w.address) + "/" + std::to_string(w.size);
  s += "; model";
  for (const auto& w : expected) s += " " + Hex(w.address) + "/" + std::to_string(w.size);
  return s;
}

}  // namespace differential
