// Failed console operations, as real system calls fail: the stop, its exit
// status and its report. Failures are injected with strace where no real
// device fails on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/expectations.h"
#include "tests/e2e/program_run.h"

namespace {

#define REQUIRE_STRACE() \
  if (!CanTrace()) GTEST_SKIP() << "needs strace between the test and the program"

std::vector<std::string> Inject(const std::string& syscall, const std::string& what) {
  return {"-e", "inject=" + syscall + ":" + what};
}

std::vector<std::string> TraceWrites() {
  return {"-e", "trace=write"};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The statements' lines are looked up in the sources once the suite knows
// where they are, so the expectations are made on demand.

// The report's backtrace, checked against the statement that failed: the
// location line names its routine and line, the routines that called it
// follow, and then only bare lines of system code.
struct Expected {
  std::string routine;
  std::string file;
  int line;
  std::vector<std::string> callers;  // "main" when called from main
};

void ExpectBacktrace(const Report& report, const Expected& expected, std::size_t maxLines) {
  ASSERT_FALSE(report.backtrace.empty());
  EXPECT_EQ(report.backtrace[0],
            NamedLine(report.location, expected.routine, expected.line, expected.file));
  std::size_t next = 1;
  for (const std::string& caller : expected.callers) {
    ASSERT_LT(next, report.backtrace.size());
    const std::string& line = report.backtrace[next++];
    EXPECT_EQ(line, NamedLine(AddressOf(line), caller, SourceLine("main.cpp", "VlaknoB(nullptr);"),
                              "main.cpp"));
  }
  ASSERT_LT(next, report.backtrace.size()) << "at least one line of system code";
  for (; next < report.backtrace.size(); ++next) {
    EXPECT_TRUE(IsBareLine(report.backtrace[next])) << report.backtrace[next];
  }
  EXPECT_LE(report.backtrace.size(), maxLines);
}

Expected BannerStatement() {
  return {"main", "main.cpp", SourceLine("main.cpp", "WriteLine(\"Hlavni program: Spoustime"), {}};
}
Expected VlaknoBFirst() {
  return {"VLAKNOB",
          "vlakno_b.cpp",
          SourceLine("vlakno_b.cpp", "WriteLine(\"Vlakno 2\")", 1),
          {"main"}};
}
Expected VlaknoBLoop() {
  return {"VLAKNOB",
          "vlakno_b.cpp",
          SourceLine("vlakno_b.cpp", "WriteLine(\"Vlakno 2\")", 2),
          {"main"}};
}
Expected VlaknoALoop() {
  return {"VLAKNOA", "vlakno_a.cpp", SourceLine("vlakno_a.cpp", "WriteLine(\"Vlakno 1\")", 2), {}};
}
Expected Read() {
  return {"main", "main.cpp", SourceLine("main.cpp", "ReadStatement();"), {}};
}

// On a terminal a report shows the location and at most nine frames.
constexpr std::size_t kTerminalLines = 10;

TEST(FailedWrite, AtATerminalStopsWith101AndNamesTheStatement) {
  REQUIRE_STRACE();
  const struct {
    const char* name;
    std::vector<std::string> strace;
    Expected onMainThread;
  } cases[] = {
      {"the banner", Inject("write", "error=EIO:when=1"), BannerStatement()},
      {"the main thread's second line", Inject("write", "error=EIO:when=2"), VlaknoBFirst()},
      {"the main thread's third line", Inject("write", "error=EIO:when=3"), VlaknoBLoop()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run =
        RunProgram({.out = Stdout::Pty, .in = Stdin::Null, .straceArgs = TraceWrites() + c.strace});
    EXPECT_EQ(run.status, 101) << Describe(run);
    std::string problem;
    const std::optional<Report> report = ParseReport(run.output, problem);
    ASSERT_TRUE(report) << problem << "\n" << Describe(run);
    EXPECT_EQ(report->code, "101");
    EXPECT_EQ(report->after, "");

    // Exactly one statement's write failed; its thread made the report.
    const std::vector<SyscallRecord> writes = CallsOn(run.calls, "write", 1);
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
  const RunResult run = RunProgram({.out = Stdout::Pty,
                                    .in = Stdin::Null,
                                    .straceArgs = Inject("clone3", "delay_exit=300000") +
                                                  Inject("clone", "delay_exit=300000") +
                                                  Inject("write", "error=EIO:when=2")});
  EXPECT_EQ(run.status, 101) << Describe(run);
  std::string problem;
  const std::optional<Report> report = ParseReport(run.output, problem);
  ASSERT_TRUE(report) << problem << "\n" << Describe(run);
  ExpectBacktrace(*report, VlaknoALoop(), kTerminalLines);
}

TEST(FailedWrite, StandardOutputOnTheFullDevice) {
  const RunResult run = RunProgram({.out = Stdout::Full});
  EXPECT_EQ(run.status, 101) << Describe(run);
  EXPECT_EQ(run.errors, "");
  if (!CanTrace()) return;

  // The banner fails; the report's first line fails; its second is tried
  // once more without a lookup and fails too; then nothing is written.
  const RunResult traced = RunProgram({.out = Stdout::Full, .straceArgs = {"-e", "trace=write"}});
  EXPECT_EQ(traced.status, 101) << Describe(traced);
  const long digits = g_program.addressDigits;
  const std::vector<long> expected = {68, 22 + digits + 2, 3 + digits + 2};
  EXPECT_EQ(WriteSizes(traced.calls, 1), expected);
  for (const SyscallRecord& write : CallsOn(traced.calls, "write", 1)) {
    EXPECT_EQ(write.error, "ENOSPC");
  }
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

TEST(FailedWrite, ALostFinalPushIntoAFileIsAFailure) {
  REQUIRE_STRACE();
  for (int i = 0; i < 5; ++i) {
    const RunResult run =
        RunProgram({.out = Stdout::File, .straceArgs = Inject("write", "error=ENOSPC:when=1")});
    ASSERT_EQ(run.status, 101) << "run " << i << ": " << Describe(run);
  }
}

// Which read of the main thread is the read statement's: a build that links
// shared libraries has the loader read them first.
int ReadStatementCall() {
  const RunResult run = RunProgram({.out = Stdout::Null, .straceArgs = {"-e", "trace=read"}});
  int count = 0;
  for (const SyscallRecord& call : run.calls) {
    if (call.name != "read" || call.pid != run.calls.front().pid) continue;
    ++count;
    if (call.args.front() == "0") return count;
  }
  return -1;
}

TEST(FailedRead, StopsWithTheMappedCodeAfterTheProgramsText) {
  REQUIRE_STRACE();
  const int readStatement = ReadStatementCall();
  ASSERT_GT(readStatement, 0);
  const struct {
    const char* error;
    const char* code;
  } cases[] = {
      {"EIO", "5"},      {"ENODEV", "150"}, {"EISDIR", "152"},
      {"ENOTTY", "156"}, {"EPIPE", "5"},    {"EAGAIN", "11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const RunResult run =
        RunProgram({.out = Stdout::File,
                    .straceArgs = Inject("read", std::string("error=") + c.error +
                                                     ":when=" + std::to_string(readStatement))});
    EXPECT_EQ(std::to_string(run.status), c.code) << Describe(run);
    std::string problem;
    const std::optional<Report> report = ParseReport(run.output, problem);
    ASSERT_TRUE(report) << problem << "\n" << Describe(run);
    EXPECT_EQ(report->code, c.code);
    EXPECT_TRUE(CheckNormalRun(report->before, problem)) << problem;
    EXPECT_EQ(report->after, "");
    ExpectBacktrace(*report, Read(), 258);
  }
}

TEST(FailedRead, StandardInputThatCannotBeRead) {
  // The codes are each system's own: Wine fails a read of a directory (and
  // of a closed standard input, which it opens on one) with error 1, and a
  // read of a handle open for writing only with error 6.
  const struct {
    const char* name;
    Stdin in;
    int status;
    int statusUnderWine;
  } cases[] = {
      {"a directory", Stdin::Directory, 152, 1},
      {"closed", Stdin::Closed, 9, 1},
      {"open for writing only", Stdin::WriteOnly, 9, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = UnderWine() ? c.statusUnderWine : c.status;
    const RunResult run = RunProgram({.out = Stdout::Pipe, .in = c.in});
    EXPECT_EQ(run.status, status) << Describe(run);
    std::string problem;
    const std::optional<Report> report = ParseReport(run.output, problem);
    ASSERT_TRUE(report) << problem << "\n" << Describe(run);
    EXPECT_EQ(report->code, std::to_string(status));
    EXPECT_TRUE(CheckNormalRun(report->before, problem)) << problem;
    ExpectBacktrace(*report, Read(), 258);
  }
}

TEST(ThreadStart, FailureIsReportedAndEndsTheRunWithoutWaiting) {
  REQUIRE_STRACE();
  const struct {
    const char* error;
    int status;
  } cases[] = {{"EAGAIN", 11}, {"EPERM", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string error = std::string("error=") + c.error;
    const RunResult run =
        RunProgram({.out = Stdout::Pipe,
                    .straceArgs = Inject("clone3", error) + Inject("clone", error),
                    .timeoutSeconds = 20});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, c.status) << Describe(run);
    EXPECT_EQ(run.output, std::string(kBanner) + "\r\n" + kNoThread + "\r\n");
  }
}

}  // namespace
