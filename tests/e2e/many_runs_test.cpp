// The handshake's guarantees over many runs, on all processors and pinned to
// one, where the started thread usually runs only once the main thread's
// time slice ends.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/e2e/expectations.h"
#include "tests/e2e/program_run.h"

namespace {

constexpr int kRuns = 250;

struct Tally {
  std::map<int, int> runsByOnes;         // runs by their number of "Vlakno 1" lines
  std::set<std::vector<int>> shortRuns;  // orders seen among the shortest runs
};

Tally RunMany(bool pinned) {
  Tally tally;
  for (int i = 0; i < kRuns; ++i) {
    const RunResult run =
        RunProgram({.out = Stdout::Pipe, .pinToOneCpu = pinned, .timeoutSeconds = 30});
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

TEST(ManyRuns, HandshakeHoldsOnAllProcessors) {
  Print(RunMany(false));
}

TEST(ManyRuns, HandshakeHoldsPinnedToOneProcessor) {
  const Tally tally = RunMany(true);
  Print(tally);
  EXPECT_GT(tally.runsByOnes.count(1), 0u) << "on one processor the started thread runs late";
}

}  // namespace
