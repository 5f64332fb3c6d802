// Failed reads of standard input and a failed thread start: the stop or the
// end, with the system's error mapped to the program's code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/backtrace_check.h"
#include "tests/e2e/expectations.h"
#include "tests/e2e/injection.h"
#include "tests/e2e/program_run.h"

namespace {

// The exit status a code leaves: the low 8 bits, on Linux as under Wine.
int StatusOf(int code) {
  return code & 0xFF;
}

// Which read of standard input is the read statement's: the first one that
// asks for a whole buffer (Wine may look at a file first in other ways).
int ReadStatementCall() {
  const RunResult run = RunProgram({.out = Stdout::Null,
                                    .in = Stdin::File,
                                    .input = "\r\n",
                                    .straceArgs = Trace("read"),
                                    .tracedFiles = {Traced::Stdin}});
  int count = 0;
  for (const SyscallRecord& call : CallsOnFile(run.calls, "read", run.stdinFile)) {
    ++count;
    if (call.args.back() == "256") return count;
  }
  return -1;
}

TEST(FailedRead, StopsWithTheMappedCodeAfterTheProgramsText) {
  REQUIRE_STRACE();
  const int readStatement = ReadStatementCall();
  ASSERT_GT(readStatement, 0);
  // The codes on Linux are its error numbers through the mapping table; Wine
  // turns each error into a Windows one first, which the table then maps:
  // 21 and 31 to 152 and 162, 145 to 5, 112 to 101, the rest as they are.
  const struct {
    const char* error;
    int code;
    int codeUnderWine;  // 0: Wine waits for the handle and reads again
  } cases[] = {
      {"EIO", 5, 152},      {"ENODEV", 150, 162}, {"EISDIR", 152, 1},
      {"ENOTTY", 156, 50},  {"EPIPE", 5, 233},    {"EAGAIN", 11, 0},
      {"ENOSPC", 159, 101}, {"ENOTEMPTY", 39, 5}, {"ENXIO", 6, 433},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const int code = UnderWine() ? c.codeUnderWine : c.code;
    if (code == 0) continue;
    const RunResult run = RunProgram(
        {.out = Stdout::File,
         .in = Stdin::File,
         .input = "\r\n",
         .straceArgs = Trace("read") + Inject("read", std::string("error=") + c.error +
                                                          ":when=" + std::to_string(readStatement)),
         .tracedFiles = {Traced::Stdin}});
    EXPECT_EQ(run.status, StatusOf(code)) << Describe(run);
    std::string problem;
    const std::optional<Report> report = ParseReport(run.output, problem);
    ASSERT_TRUE(report) << problem << "\n" << Describe(run);
    EXPECT_EQ(report->code, std::to_string(code));
    EXPECT_TRUE(CheckNormalRun(report->before, problem)) << problem;
    EXPECT_EQ(report->after, "");
    ExpectBacktrace(*report, ReadStatement(), kFileLines);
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
    ExpectBacktrace(*report, ReadStatement(), kFileLines);
  }
}

TEST(ThreadStart, FailureIsReportedAndEndsTheRunWithoutWaiting) {
  REQUIRE_STRACE();
  const ThreadCreation creation = ThreadCreationCall();
  ASSERT_GT(creation.call, 0) << "no thread creation seen";
  // Wine answers any failed thread creation with ERROR_NOT_ENOUGH_MEMORY.
  const struct {
    const char* error;
    int status;
  } cases[] = {{"EAGAIN", 11}, {"EPERM", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string what =
        std::string("error=") + c.error + ":when=" + std::to_string(creation.call);
    const RunResult run =
        RunProgram({.out = Stdout::Pipe,
                    .straceArgs = Trace("clone,clone3") + Inject(creation.syscall, what),
                    .timeoutSeconds = 20});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, UnderWine() ? 8 : c.status) << Describe(run);
    EXPECT_EQ(run.output, std::string(kBanner) + "\r\n" + kNoThread + "\r\n");
    int failed = 0;
    for (const SyscallRecord& call : run.calls) failed += call.injected;
    EXPECT_EQ(failed, 1) << "only the program's thread creation failed";
  }
}

}  // namespace
