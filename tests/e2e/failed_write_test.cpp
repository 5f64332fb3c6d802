// Failed writes, as real system calls fail: the stop, its exit status, its
// report, and what reached standard output before it. Failures are injected
// with strace where no real device or limit fails on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/backtrace_check.h"
#include "tests/e2e/expectations.h"
#include "tests/e2e/injection.h"
#include "tests/e2e/program_run.h"

namespace {

// Wine passes a terminal's output through a console of its own, which
// writes the terminal itself: what the program's calls write, and when they
// fail, cannot be told from there.
constexpr char kWineTerminal[] =
    "under Wine a terminal is written by Wine's console, a process of its own";
#define REQUIRE_NOT_WINE_TERMINAL() \
  if (UnderWine()) GTEST_SKIP() << kWineTerminal

// ThreadSanitizer's thread creation waits until the new thread runs, and the
// new thread for its creator: strace cannot hold one of them alone.
#ifdef VLAKNA_THREAD_START_WAITS
#define REQUIRE_THREADS_HELD_APART() \
  GTEST_SKIP() << "ThreadSanitizer's thread creation and the new thread wait for each other"
#else
#define REQUIRE_THREADS_HELD_APART()
#endif

TEST(FailedWrite, AtATerminalStopsWith101AndNamesTheStatement) {
  REQUIRE_STRACE();
  REQUIRE_NOT_WINE_TERMINAL();
  const struct {
    const char* name;
    int write;
    Statement onMainThread;
  } cases[] = {
      {"the banner", 1, BannerStatement()},
      {"the main thread's second line", 2, VlaknoBFirst()},
      {"the main thread's third line", 3, VlaknoBLoop()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = RunProgram({.out = Stdout::Pty,
                                      .in = Stdin::Null,
                                      .straceArgs = Trace("write") + FailWrite(c.write),
                                      .tracedFiles = {Traced::Stdout}});
    EXPECT_EQ(run.status, 101) << Describe(run);
    std::string problem;
    const std::optional<Report> report = ParseReport(run.output, problem);
    ASSERT_TRUE(report) << problem << "\n" << Describe(run);
    EXPECT_EQ(report->code, "101");
    EXPECT_EQ(report->after, "");

    // Exactly one statement's write failed; its thread made the report. On
    // a terminal every statement is one write, so the count names it.
    const std::vector<SyscallRecord> writes = StdoutCalls(run, "write");
    ASSERT_FALSE(writes.empty());
    const int mainThread = writes.front().pid;
    int failedBy = 0;
    for (const SyscallRecord& write : writes) {
      if (write.injected) {
        EXPECT_EQ(failedBy, 0) << "a second failed write";
        failedBy = write.pid;
      }
    }
    ExpectBacktrace(*report, failedBy == mainThread ? c.onMainThread : VlaknoALoop(),
                    kTerminalLines);
  }
}

TEST(FailedWrite, OfTheStartedThreadShowsTheThreadStartBare) {
  REQUIRE_STRACE();
  REQUIRE_NOT_WINE_TERMINAL();
  REQUIRE_THREADS_HELD_APART();
  const RunResult run =
      RunProgram({.out = Stdout::Pty,
                  .in = Stdin::Null,
                  .straceArgs = Trace("write,rt_sigprocmask") + HoldMainThreadAfterThreadStart() +
                                Inject("write", "error=EIO:when=2")});
  EXPECT_EQ(run.status, 101) << Describe(run);
  std::string problem;
  const std::optional<Report> report = ParseReport(run.output, problem);
  ASSERT_TRUE(report) << problem << "\n" << Describe(run);
  ExpectBacktrace(*report, VlaknoALoop(), kTerminalLines);
}

// The same into a file, where Wine too lets the program's own writes be
// seen (at a terminal they are its console's). No path filter: it would
// hide the calls that hold the main thread. Every thread's writes are
// counted apart, so the write that fails is one the main thread cannot
// reach while it is held: more than it made up to its thread creation (under
// Wine most are to Wine's server), by a margin that the started thread,
// printing alone, passes long before the main thread goes on.
TEST(FailedWrite, OfTheStartedThreadIntoAFileShowsTheThreadStartBare) {
  REQUIRE_STRACE();
  REQUIRE_THREADS_HELD_APART();
  const ThreadCreation creation = ThreadCreationCall();
  ASSERT_GT(creation.call, 0) << "no thread creation seen";
  constexpr int kMargin = 50;
  const RunResult run = RunProgram(
      {.out = Stdout::File,
       .straceArgs =
           Trace("write,rt_sigprocmask") + HoldMainThreadAfterThreadStart(creation) +
           Inject("write", "error=EIO:when=" + std::to_string(creation.writesBefore + kMargin))});
  EXPECT_EQ(run.status, 101) << Describe(run);
  std::string problem;
  const std::optional<Report> report = ParseReport(run.output, problem);
  ASSERT_TRUE(report) << problem << "\n" << Describe(run);
  ExpectBacktrace(*report, VlaknoALoop(), kFileLines);
}

// Checks a traced run into a file in which one push may have failed, and
// returns the statement the failed push fell in (nothing for the last push
// of a normal end, or when no push failed and the run is a normal one).
//
// Every push into a file is a whole 256-byte piece, made inside a statement
// by the thread that appended its last byte; strace shows each one's bytes.
// So the program's text up to the stop is what was written before, the lost
// piece, and the rest of the statement's text that the stop pushes out
// before the report: and its last line is the statement's.
struct PushOutcome {
  bool failed = false;
  std::optional<Statement> statement;
};

PushOutcome ExpectAFailedPushLosesOnlyItself(const RunResult& run) {
  const std::vector<SyscallRecord> writes = StdoutCalls(run, "write");
  std::size_t failed = writes.size();
  std::string written;  // the bytes of every write that succeeded
  std::string before;   // ... of those before the failed one
  for (std::size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(static_cast<long>(writes[i].bytes.size()), WriteSizes({writes[i]}).front())
        << "strace showed all of write " << i;
    if (writes[i].injected) {
      EXPECT_EQ(failed, writes.size()) << "a second failed write";
      failed = std::min(failed, i);
      continue;
    }
    written += writes[i].bytes;
    if (failed == writes.size()) before += writes[i].bytes;
  }
  // Nothing lost and nothing made up: the file holds exactly what the
  // successful writes carried, in their order.
  EXPECT_EQ(run.output, written) << Describe(run);
  std::string problem;
  if (failed == writes.size()) {
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_TRUE(CheckNormalRun(run.output, problem)) << problem << "\n" << Describe(run);
    return {};
  }
  EXPECT_EQ(run.status, 101) << Describe(run);
  EXPECT_EQ(run.signal, 0);
  for (std::size_t i = 0; i < failed; ++i) {
    EXPECT_EQ(writes[i].bytes.size(), 256u) << "push " << i << " is a whole piece";
  }
  const std::string text = before + writes[failed].bytes;
  if (run.output.find("Runtime error") == std::string::npos) {
    // The last push of a normal end: the run was complete, and its status
    // says that its end was lost.
    EXPECT_EQ(failed + 1, writes.size()) << "nothing is written after the last push";
    EXPECT_TRUE(CheckNormalRun(text, problem)) << problem;
    return {true, std::nullopt};
  }
  const std::optional<Report> report = ParseReport(run.output, problem);
  if (!report) {
    ADD_FAILURE() << problem << "\n" << Describe(run);
    return {true, std::nullopt};
  }
  EXPECT_EQ(report->code, "101");
  EXPECT_EQ(report->after, "");
  // The stopping thread pushes the rest of its statement, then the report.
  const std::string rest = report->before.substr(before.size());
  EXPECT_FALSE(rest.empty()) << "a push inside a statement leaves the rest of its bytes";
  for (std::size_t i = failed; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].pid, writes[failed].pid) << "write " << i << " is the stopping thread's";
  }
  const std::optional<Statement> statement = StatementEnding(text + rest, problem);
  if (!statement) {
    ADD_FAILURE() << problem << "\n" << Describe(run);
    return {true, std::nullopt};
  }
  ExpectBacktrace(*report, *statement, kFileLines);
  return {true, statement};
}

// Several points of a run: whichever thread makes its first, second or
// third push first has it fail, as the scheduler has it. Under strace the
// started thread gets going at the main thread's first push or soon after,
// and the run ends a few lines later: so the failed push falls in a line of
// either routine, or is the last push of a normal end; under qemu-user a
// run is often only a push or two long.
TEST(FailedWrite, IntoAFileStopsWith101AndLosesOnlyTheFailedPush) {
  REQUIRE_STRACE();
  for (const int push : {1, 2, 3}) {
    SCOPED_TRACE("push " + std::to_string(push));
    // A run with fewer pushes than that is a normal run; it is made again,
    // a few times. Every run has a first push.
    PushOutcome outcome;
    for (int attempt = 0; attempt < 3 && !outcome.failed && !HasFailure(); ++attempt) {
      const RunResult run = RunProgram({.out = Stdout::File,
                                        .straceArgs = Trace("write") + FailWrite(push),
                                        .tracedFiles = {Traced::Stdout},
                                        .traceBytes = true});
      outcome = ExpectAFailedPushLosesOnlyItself(run);
    }
    if (outcome.statement) {
      std::printf("push %d failed in %s, line %d\n", push, outcome.statement->routine.c_str(),
                  outcome.statement->line);
    } else if (outcome.failed) {
      std::printf("push %d was the last push of a normal end\n", push);
    } else {
      std::printf("push %d: no run made that many pushes in one thread\n", push);
    }
    if (push == 1) {
      EXPECT_TRUE(outcome.failed);
    }
  }
}

// Each routine in turn prints alone while strace holds the other thread: the
// started thread before it runs (glibc registers its rseq area first
// thing), or the main thread right after it has started the other one. The
// failed push then falls in that routine's loop line, and the report must
// name it.
TEST(FailedWrite, IntoAFileNamesTheRoutineWhosePushFailed) {
  REQUIRE_STRACE();
  REQUIRE_THREADS_HELD_APART();
  if (UnderWine()) {
    GTEST_SKIP() << "under Wine only strace's path filter keeps Wine's own writes out of the "
                    "count, and it hides the calls that would hold a thread";
  }
  const std::vector<std::string> holdStartedThread = Inject("rseq", "delay_exit=300000:when=1");
  const std::vector<std::string> holdMainThread = HoldMainThreadAfterThreadStart();
  const struct {
    const char* name;
    std::vector<std::string> hold;
    int push;
    Statement expected;
    bool underQemu;  // false: qemu-user's thread creation waits for the held thread
  } cases[] = {
      {"VlaknoB alone, its first push", holdStartedThread, 1, VlaknoBLoop(), false},
      {"VlaknoB alone, its third push", holdStartedThread, 3, VlaknoBLoop(), false},
      {"VlaknoA alone, its first push", holdMainThread, 1, VlaknoALoop(), true},
      {"VlaknoA alone, its third push", holdMainThread, 3, VlaknoALoop(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (UnderQemu() && !c.underQemu) {
      std::printf(
          "%s: not under qemu-user, whose thread creation waits until the new thread "
          "has started\n",
          c.name);
      continue;
    }
    const RunResult run =
        RunProgram({.out = Stdout::File,
                    .straceArgs = Trace("write,rseq,rt_sigprocmask") + c.hold + FailWrite(c.push),
                    .traceBytes = true});
    const PushOutcome outcome = ExpectAFailedPushLosesOnlyItself(run);
    EXPECT_TRUE(outcome.failed);
    ASSERT_TRUE(outcome.statement) << Describe(run);
    EXPECT_EQ(outcome.statement->routine, c.expected.routine);
    EXPECT_EQ(outcome.statement->line, c.expected.line);
  }
}

TEST(FailedWrite, StandardOutputOnTheFullDevice) {
  const RunResult run = RunProgram({.out = Stdout::Full});
  EXPECT_EQ(run.status, 101) << Describe(run);
  EXPECT_EQ(run.errors, "");
  if (!CanTrace()) return;

  // The banner fails; the report's first line fails; its second is tried
  // once more without a lookup and fails too; then nothing is written.
  const RunResult traced = RunProgram(
      {.out = Stdout::Full, .straceArgs = Trace("write"), .tracedFiles = {Traced::Stdout}});
  EXPECT_EQ(traced.status, 101) << Describe(traced);
  const long digits = g_program.addressDigits;
  const std::vector<long> expected = {68, 22 + digits + 2, 3 + digits + 2};
  const std::vector<SyscallRecord> writes = StdoutCalls(traced, "write");
  EXPECT_EQ(WriteSizes(writes), expected);
  for (const SyscallRecord& write : writes) EXPECT_EQ(write.error, "ENOSPC");
}

TEST(FailedWrite, APipeWhoseReaderHasGoneNeverReadsAsSuccess) {
  // The stop comes right after the thread start, where Wine often brings the
  // process down itself; such a run is no success either.
  int stopped = 0;
  for (int i = 0; i < 20; ++i) {
    const RunResult run = RunProgram({.out = Stdout::DeadPipe});
    if (WineTornDown(run)) continue;
    ASSERT_EQ(run.status, 101) << "run " << i << ": " << Describe(run);
    ++stopped;
  }
  EXPECT_GT(stopped, 0);
}

// The reader of the pipe takes everything the program wrote while it ran
// and goes away while the program waits for ENTER: the only write left is
// the last push at the normal end, and its loss must show in the status.
TEST(FailedWrite, ALostLastPushTurnsANormalEndInto101) {
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const RunResult run = RunProgram(
        {.out = Stdout::Pipe, .in = Stdin::Pty, .typed = "\r", .closeOutputAtRead = true});
    ASSERT_TRUE(run.outputClosedAtRead) << "the program waited in its read\n" << Describe(run);
    EXPECT_EQ(run.status, 101) << Describe(run);
    EXPECT_EQ(run.signal, 0);
    // What came before was whole pieces of the run's text, and no report:
    // the program ended where a normal run ends.
    EXPECT_EQ(run.output.size() % 256, 0u) << Describe(run);
    std::string problem;
    EXPECT_TRUE(IsRunBeginning(run.output, problem)) << problem << "\n" << Describe(run);
    EXPECT_EQ(run.output.find("Runtime error"), std::string::npos);
  }
}

// A file that reaches the size limit makes the write fail with EFBIG, once
// the bytes below the limit are written; the signal that would kill the
// process instead is ignored. The report cannot be written either.
TEST(FailedWrite, AFileAtItsSizeLimitStopsWith101NotBySignal) {
  if (UnderWine()) {
    GTEST_SKIP() << "Wine leaves SIGXFSZ at its default, which kills the process; Windows has "
                    "no such limit";
  }
  constexpr long kLimit = 100;  // the banner and three lines, and less than any whole run
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const RunResult run = RunProgram({.out = Stdout::File, .fileSizeLimit = kLimit});
    EXPECT_EQ(run.signal, 0) << Describe(run);
    EXPECT_EQ(run.status, 101) << Describe(run);
    EXPECT_EQ(run.output.size(), static_cast<std::size_t>(kLimit)) << Describe(run);
    std::string problem;
    EXPECT_TRUE(IsRunBeginning(run.output, problem)) << problem << "\n" << Describe(run);
  }
}

}  // namespace
