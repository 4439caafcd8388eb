// Every path of the benchmark within its budget: the same table and the same
// runs as the benchmark, so the counts are the ones it prints. Counts are
// exact in the emulator, so a path over its budget fails on every machine.
#include <gtest/gtest.h>

#include <string>

#include "BenchmarkPaths.h"
#include "Harness.h"

namespace {

static_assert(tools::BudgetFor(1428) == 1571);
static_assert(tools::BudgetFor(10) == 11 && tools::BudgetFor(5) == 6 &&
              tools::BudgetFor(88) == 97);

class Budget : public testing::TestWithParam<size_t> {};

TEST_P(Budget, PathStaysWithinItsBudget) {
  const tools::BenchmarkPath& path = tools::BenchmarkPaths()[GetParam()];
  const tools::PathCount c = path.run(harness::ModuleFile());
  ASSERT_EQ(c.problem, "") << path.name << " did not take its path (" << path.state << ")";
  EXPECT_GT(c.count, 0u);
  EXPECT_LE(c.count, path.Budget()) << path.name << " (" << path.state << "): reference "
                                    << path.reference;
  RecordProperty("instructions", int(c.count));
  RecordProperty("budget", int(path.Budget()));
}

INSTANTIATE_TEST_SUITE_P(Paths, Budget,
                         testing::Range(size_t{0}, tools::BenchmarkPaths().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           std::string name = tools::BenchmarkPaths()[info.param].name;
                           for (char& c : name)
                             if (c == '.') c = '_';
                           return name;
                         });

}  // namespace
