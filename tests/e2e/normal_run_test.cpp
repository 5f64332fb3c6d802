// Normal runs on every kind of standard output: the exact bytes, the
// handshake's guarantees, the read statement, and the writes that carry it.
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <string_view>

#include "tests/e2e/expectations.h"
#include "tests/e2e/injection.h"
#include "tests/e2e/program_run.h"

namespace {

void ExpectNormalRun(const RunResult& run) {
  EXPECT_EQ(run.status, 0) << Describe(run);
  EXPECT_EQ(run.errors, "") << "nothing is ever written to standard error";
  std::string problem;
  EXPECT_TRUE(CheckNormalRun(run.output, problem)) << problem << "\n" << Describe(run);
  // Wine's console echoes what was typed; the program itself writes nothing more.
  if (!UnderWine()) {
    EXPECT_EQ(run.afterTyping, "") << "nothing is written after the read";
  }
}

TEST(NormalRun, ExactBytesOnATerminalAFileAndAPipe) {
  const struct {
    const char* name;
    Stdout out;
    Stdin in;
  } cases[] = {
      {"terminal, ENTER typed at the prompt", Stdout::Pty, Stdin::Pty},
      {"file", Stdout::File, Stdin::Null},
      {"pipe", Stdout::Pipe, Stdin::Null},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectNormalRun(RunProgram({.out = c.out, .in = c.in, .typed = "\r"}));
  }
}

TEST(NormalRun, PromptShowsLastAndTheProgramWaitsForEnter) {
  const RunResult run = RunProgram({.out = Stdout::Pty, .in = Stdin::Pty, .typed = "\r"});
  EXPECT_TRUE(run.promptShownWhileWaiting) << Describe(run);
  ExpectNormalRun(run);
}

TEST(NormalRun, ATypedLineOfAnyLengthIsConsumed) {
  for (const std::size_t length : {0, 3, 255, 256, 1000}) {
    SCOPED_TRACE(length);
    const RunResult run = RunProgram(
        {.out = Stdout::Pty, .in = Stdin::Pty, .typed = std::string(length, 'q') + "\r"});
    ExpectNormalRun(run);
    // Wine's console takes typed input into a buffer of its own first.
    if (!UnderWine()) {
      EXPECT_EQ(run.unreadInput, 0) << "the whole line, ENTER included, is read";
    }
  }
}

TEST(NormalRun, EndOfInputReturnsAtOnce) {
  const struct {
    const char* name;
    Stdin in;
    std::string input;
  } cases[] = {
      {"the null device", Stdin::Null, ""},
      {"an empty pipe whose writer has closed it", Stdin::Text, ""},
      {"a line with no line end, then the end", Stdin::Text, "abc"},
      {"a line ending in a lone CR, then the end", Stdin::Text, "abc\r"},
      {"Ctrl-Z", Stdin::Text, "\x1a"},
      {"three letters and CR LF, then more", Stdin::Text, "abc\r\nmore\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectNormalRun(
        RunProgram({.out = Stdout::Pipe, .in = c.in, .input = c.input, .timeoutSeconds = 20}));
  }
}

// The statements' sizes: banner, closing line and prompt, "Vlakno" lines.
constexpr long kBannerWrite = 68;
constexpr long kClosingWrite = 42;
constexpr long kPromptWrite = 46;
constexpr long kThreadLineWrite = 10;

TEST(NormalRun, EveryStatementLeavesInOneWriteOnACharacterDevice) {
  REQUIRE_STRACE();
  for (const Stdout out : {Stdout::Pty, Stdout::Null}) {
    SCOPED_TRACE(out == Stdout::Pty ? "terminal" : "null device");
    if (out == Stdout::Pty && UnderWine()) {
      std::printf(
          "terminal: not under Wine, whose console (a process of its own) writes the terminal\n");
      continue;
    }
    const RunResult run = RunProgram({.out = out,
                                      .in = Stdin::Null,
                                      .straceArgs = Trace("write"),
                                      .tracedFiles = {Traced::Stdout}});
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.errors, "");
    const std::vector<long> sizes = WriteSizes(StdoutCalls(run, "write"));
    ASSERT_GE(sizes.size(), 6u);
    EXPECT_EQ(sizes.front(), kBannerWrite);
    EXPECT_EQ(sizes[sizes.size() - 2], kClosingWrite);
    EXPECT_EQ(sizes.back(), kPromptWrite);
    for (std::size_t i = 1; i + 2 < sizes.size(); ++i) EXPECT_EQ(sizes[i], kThreadLineWrite) << i;
    if (out == Stdout::Pty) {
      EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), 0L),
                static_cast<long>(run.output.size()));
      ExpectNormalRun(run);
    }
  }
}

TEST(NormalRun, AFileGetsWholePiecesAndOneLastPiece) {
  REQUIRE_STRACE();
  const RunResult run = RunProgram({.out = Stdout::File,
                                    .in = Stdin::Null,
                                    .straceArgs = Trace("write"),
                                    .tracedFiles = {Traced::Stdout}});
  ExpectNormalRun(run);
  const std::vector<long> sizes = WriteSizes(StdoutCalls(run, "write"));
  ASSERT_FALSE(sizes.empty());
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 256) << "piece " << i;
  EXPECT_GE(sizes.back(), 1);
  EXPECT_LE(sizes.back(), 256);
  EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), 0L), static_cast<long>(run.output.size()));
}

// The Windows program is no ELF file at all.
bool IsElf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[SELFMAG] = {};
  in.read(magic, SELFMAG);
  return in.good() && std::string_view(magic, SELFMAG) == ELFMAG;
}

bool IsStaticallyLinked(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr header{};
  in.read(reinterpret_cast<char*>(&header), sizeof header);
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    in.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
    in.read(reinterpret_cast<char*>(&segment), sizeof segment);
    if (segment.p_type == PT_INTERP) return false;
  }
  return in.good();
}

bool IsOpen(const SyscallRecord& call) {
  return call.name == "open" || call.name == "openat" || call.name == "openat2" ||
         call.name == "creat";
}

// A shared library of the machine the emulator runs on, which the emulator
// loads for itself: Wine, for one, has glibc load libgcc_s when one of its
// threads ends, which may come before the program's last write. The program
// under an emulator cannot load such a library itself.
bool IsHostLibraryLoad(const SyscallRecord& call) {
  const std::string& path = call.bytes;
  return path == "/etc/ld.so.cache" || path.ends_with(".so") ||
         path.find(".so.") != std::string::npos;
}

// The reader of the program's line information is made only when a stop
// begins: from its first statement to its last a normal run opens nothing.
// Natively, where nothing but the program runs, nothing is opened at all;
// an emulator opens what it needs before the program starts, and Wine more
// while it takes the process down after the last write; a library of the
// host that the emulator loads for itself is not the program's doing.
TEST(NormalRun, OpensNoFileAndLoadsNoLibrary) {
  REQUIRE_STRACE();
  if (IsElf(g_program.program) && !IsStaticallyLinked(g_program.program)) {
    GTEST_SKIP() << "this build links shared libraries (a sanitizer build)";
  }
  const RunResult run =
      RunProgram({.out = Stdout::Null, .in = Stdin::Null, .straceArgs = Trace("%file,write")});
  EXPECT_EQ(run.status, 0) << Describe(run);
  std::size_t first = run.calls.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < run.calls.size(); ++i) {
    if (run.calls[i].name != "write" || run.calls[i].path != run.stdoutFile) continue;
    first = std::min(first, i);
    last = i;
  }
  ASSERT_LT(first, run.calls.size()) << "no write to standard output";
  EXPECT_EQ(run.calls[first].result, kBannerWrite) << "the first write is the banner's";
  const std::size_t from = g_program.emulation == Emulation::None ? 0 : first;
  const std::size_t to = g_program.emulation == Emulation::None ? run.calls.size() : last + 1;
  for (std::size_t i = from; i < to; ++i) {
    if (g_program.emulation != Emulation::None && IsHostLibraryLoad(run.calls[i])) continue;
    EXPECT_FALSE(IsOpen(run.calls[i])) << run.calls[i].name << " " << run.calls[i].bytes;
  }
}

}  // namespace
