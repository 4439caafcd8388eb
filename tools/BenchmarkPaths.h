// The benchmark's table: the attach and each hook on each of its paths, the
// host state it is measured in, its reference count and its budget. The
// benchmark prints it and the budget test holds every count to its budget,
// both through this one table.
//
// A reference count is what a hand-written minimal build of the same
// contract executed on the same path, measured once with this emulator when
// the budgets were set; that build is not kept here. It is a yardstick, not
// a lower bound: some paths of the module now run below it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Bytes.h"

namespace tools {

// The reference count with 10% on top, rounded up.
constexpr uint64_t BudgetFor(uint64_t reference) { return (reference * 11 + 9) / 10; }

// Instructions executed inside the module's image for one run of a path.
struct PathCount {
  uint64_t count = 0;
  std::string problem;  // the run did not take the path it stands for
};

struct BenchmarkPath {
  const char* name;
  const char* state;  // the host state before the run
  uint64_t reference;  // instructions of the minimal build (above); 0: none,
                       // the path states its budget
  std::function<PathCount(const Bytes& module)> run;
  uint64_t statedBudget = 0;

  uint64_t Budget() const { return reference ? BudgetFor(reference) : statedBudget; }
};

const std::vector<BenchmarkPath>& BenchmarkPaths();

}  // namespace tools
