// The handshake's guarantees over many runs, on all processors and pinned to
// one, where the started thread usually runs only once the main thread's
// time slice ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <set>

#include "tests/e2e/expectations.h"
#include "tests/e2e/program_run.h"

namespace {

// 500 runs in all, half of them pinned, in batches that ctest can run side by
// side: each pinned batch has a processor of its own.
constexpr int kBatches = 5;
constexpr int kRunsPerBatch = 50;

struct Tally {
  std::map<int, int> runsByOnes;         // runs by their number of "Vlakno 1" lines
  std::set<std::vector<int>> shortRuns;  // orders seen among the shortest runs
};

Tally RunMany(int pinnedCpu) {
  Tally tally;
  for (int i = 0; i < kRunsPerBatch; ++i) {
    const RunResult run =
        RunProgram({.out = Stdout::Pipe, .pinnedCpu = pinnedCpu, .timeoutSeconds = 30});
    std::string problem;
    const std::optional<ThreadLines> lines = CheckNormalRun(run.output, problem);
    EXPECT_EQ(run.status, 0) << "run " << i << ": " << Describe(run);
    EXPECT_TRUE(lines) << "run " << i << ": " << problem << "\n" << Describe(run);
    if (!lines || run.status != 0) break;  // one account of a broken run is enough
    ++tally.runsByOnes[lines->ones];
    if (lines->ones == 1 && lines->twos == 2) tally.shortRuns.insert(lines->order);
  }
  return tally;
}

void Print(const Tally& tally) {
  for (const auto& [ones, runs] : tally.runsByOnes) {
    std::printf("  %d run(s) with %d \"Vlakno 1\" line(s)\n", runs, ones);
  }
  for (const std::vector<int>& order : tally.shortRuns) {
    std::printf("  shortest run seen in order %d %d %d\n", order[0], order[1], order[2]);
  }
}

class ManyRuns : public testing::TestWithParam<int> {};

TEST_P(ManyRuns, HandshakeHoldsOnAllProcessors) {
  Print(RunMany(-1));
}

TEST_P(ManyRuns, HandshakeHoldsPinnedToOneProcessor) {
  const int cpu = GetParam() % static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  const Tally tally = RunMany(cpu);
  Print(tally);
#ifndef VLAKNA_THREAD_START_WAITS
  EXPECT_GT(tally.runsByOnes.count(1), 0u) << "on one processor the started thread runs late";
#endif
}

INSTANTIATE_TEST_SUITE_P(Batch, ManyRuns, testing::Range(0, kBatches));

}  // namespace
