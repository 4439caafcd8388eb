// The benchmark's table: the attach and each hook on each of its paths, the
// host state it is measured in, its floor (what a minimal hand-written
// routine for the same contract executes) and its budget. The benchmark
// prints it and the budget test holds every count to its budget, both
// through this one table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Scene.h"

namespace tools {

// The floor with 10% on top, rounded up.
constexpr uint64_t BudgetFor(uint64_t floor) { return (floor * 11 + 9) / 10; }

// Instructions executed inside the module's image for one run of a path.
struct PathCount {
  uint64_t count = 0;
  std::string problem;  // the run did not take the path it stands for
};

struct BenchmarkPath {
  const char* name;
  const char* state;  // the host state before the run
  uint64_t floor;     // 0: no reference count; the path states its budget
  std::function<PathCount(const Bytes& module)> run;
  uint64_t statedBudget = 0;

  uint64_t Budget() const { return floor ? BudgetFor(floor) : statedBudget; }
};

const std::vector<BenchmarkPath>& BenchmarkPaths();

}  // namespace tools
