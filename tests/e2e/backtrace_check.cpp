/*
 * Works out which console statement a stopped run was in and holds the report's backtrace against
 * it. The small factories pair a routine and its callers with a line number searched for in the
 * demo sources, so the program settings must be filled in before they are called. StatementEnding
 * replays the printed text and picks one of these statements. ExpectBacktrace then compares a
 * parsed report with the chosen statement, line by line, and finally with what addr2line reads.
 */
#include "tests/e2e/backtrace_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "tests/e2e/addr2line.h"

// The routine name "main" also tells ExpectBacktrace that the statement ran on the main thread.
Statement BannerStatement() {
  return {"main", "main.cpp", SourceLine("main.cpp", "WriteLine(\"Hlavni program: Spoustime"), {}};
}
// The same WriteLine text stands on more than one source line, so the occurrence number separates
// the first statement (1) from the loop's (2).
Statement VlaknoBFirst() {
  return {"VLAKNOB",
          "vlakno_b.cpp",
          SourceLine("vlakno_b.cpp", "WriteLine(\"Vlakno 2\")", 1),
          {"main"}};
}
Statement VlaknoBLoop() {
  return {"VLAKNOB",
          "vlakno_b.cpp",
          SourceLine("vlakno_b.cpp", "WriteLine(\"Vlakno 2\")", 2),
          {"main"}};
}
// Empty callers together with a routine other than "main" mark a statement of the started thread.
Statement VlaknoAFirst() {
  return {"VLAKNOA", "vlakno_a.cpp", SourceLine("vlakno_a.cpp", "WriteLine(\"Vlakno 1\")", 1), {}};
}
Statement VlaknoALoop() {
  return {"VLAKNOA", "vlakno_a.cpp", SourceLine("vlakno_a.cpp", "WriteLine(\"Vlakno 1\")", 2), {}};
}
Statement ClosingStatement() {
  return {"main", "main.cpp", SourceLine("main.cpp", "WriteLine(\"Hlavni program: Vypocet"), {}};
}
Statement PromptStatement() {
  return {"main", "main.cpp", SourceLine("main.cpp", "Write(\"Hlavni program: Stiskni"), {}};
}
Statement ReadStatement() {
  return {"main", "main.cpp", SourceLine("main.cpp", "ReadStatement();"), {}};
}

// Splits the text into lines, checks that the completed ones form a possible run, and chooses the
// statement from the last line and the counts before it. For the banner, "Vlakno 2", "Vlakno 2"
// and "Vlakno 1", ones is still 0 at the end, so the result is VlaknoAFirst.
std::optional<Statement> StatementEnding(const std::string& text, std::string& problem) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  // A stop in the text itself leaves it without its line end.
  if (at < text.size()) lines.push_back(text.substr(at));
  // After the loop `at` is past the last CR LF, so it equals the size only if no unfinished piece
  // follows.
  const bool lineEnded = at == text.size();
  if (lines.empty()) {
    problem = "no text at all";
    return std::nullopt;
  }
  const std::string last = lines.back();
  // The last line is taken out so that the counts below cover only the lines before it.
  lines.pop_back();

  int ones = 0;
  int twos = 0;
  bool closed = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Once the closing line is among the completed lines nothing more fits; the prompt can only be
    // `last`.
    const bool fits = i == 0 ? line == kBanner
                             : !closed && (line == "Vlakno 1" || line == "Vlakno 2" ||
                                           (line == kClosing && ones > 0 && twos > 1));
    if (!fits) {
      problem = "line " + std::to_string(i + 1) + " cannot stand there: \"" + line + "\"";
      return std::nullopt;
    }
    ones += line == "Vlakno 1";
    twos += line == "Vlakno 2";
    closed = closed || line == kClosing;
  }
  if (lines.empty() && last == kBanner) return BannerStatement();
  if (!lines.empty() && !closed) {
    if (last == "Vlakno 1") return ones == 0 ? VlaknoAFirst() : VlaknoALoop();
    if (last == "Vlakno 2") return twos == 0 ? VlaknoBFirst() : VlaknoBLoop();
    if (last == kClosing && ones > 0 && twos > 1) return ClosingStatement();
  }
  // The prompt is written without a line end, so one after it rules this statement out.
  if (closed && last == kPrompt && !lineEnded) return PromptStatement();
  problem = "the text does not end with a whole statement's text: \"" + last + "\"";
  return std::nullopt;
}

namespace {

// Holds every line of the report against what addr2line reads at its
// address in the program file: a line of the program's own code names the
// routine, line and file addr2line finds there, and every other line is
// bare.
void ExpectLinesAsAddr2lineReadsThem(const Report& report) {
  if (!ReportAddressesAreTheFiles()) {
    static bool told = false;
    // exchange returns the old value, so the note is printed once per process, however many
    // reports are checked.
    if (!std::exchange(told, true)) {
      std::printf(
          "addr2line is not held against the report: the program is position-independent, "
          "and the report does not show where it was loaded\n");
    }
    return;
  }
  std::vector<std::string> addresses;
  // Kept in the report's order, because index i below pairs a line with its place.
  for (const std::string& line : report.backtrace) addresses.push_back(AddressOf(line));
  std::string why;
  const std::optional<std::vector<SourcePlace>> places = LookUpCalls(addresses, why);
  ASSERT_TRUE(places) << why;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const SourcePlace& place = (*places)[i];
    // addr2line's file is cut to its bare name, as the report prints it. Without line information
    // NamedLine gives a bare line as well, so both cases then agree.
    const std::string expected =
        InSourceTree(place.file) ? NamedLine(addresses[i], place.routine, place.line,
                                             std::filesystem::path(place.file).filename().string())
                                 : "  $" + addresses[i];
    EXPECT_EQ(report.backtrace[i], expected)
        << "addr2line reads " << place.routine << " at " << place.file << ":" << place.line;
  }
}

}  // namespace

void ExpectBacktrace(const Report& report, const Statement& expected, std::size_t maxLines) {
  ASSERT_FALSE(report.backtrace.empty());
  // Also ties the first backtrace line to the address in the report's header.
  EXPECT_EQ(report.backtrace[0],
            NamedLine(report.location, expected.routine, expected.line, expected.file));
  std::size_t next = 1;
  for (const std::string& caller : expected.callers) {
    ASSERT_LT(next, report.backtrace.size());
    const std::string& line = report.backtrace[next++];
    // The caller's address cannot be known beforehand, so it is taken from the line itself and
    // only the rest is compared. The call searched for is main's call of VlaknoB, so a statement
    // with other callers would need its own lookup.
    EXPECT_EQ(line, NamedLine(AddressOf(line), caller, SourceLine("main.cpp", "VlaknoB(nullptr);"),
                              "main.cpp"));
  }
  ASSERT_LT(next, report.backtrace.size()) << "at least one line of system code";
  for (; next < report.backtrace.size(); ++next) {
    EXPECT_TRUE(IsBareLine(report.backtrace[next])) << report.backtrace[next];
  }
  EXPECT_LE(report.backtrace.size(), maxLines);
  // The start-up calls main with no caller frame: on the main thread the
  // walk ends with main's line and the start-up's, bare. The started
  // thread's walk goes on through the system's thread start.
  const bool onMainThread = expected.routine == "main" || !expected.callers.empty();
  if (onMainThread) {
    // A banner failure gives 2 lines; one in VlaknoB gives 3: its own, main's and the start-up's.
    EXPECT_EQ(report.backtrace.size(), 2 + expected.callers.size())
        << "main's line, then the start-up's alone";
  }
  ExpectLinesAsAddr2lineReadsThem(report);
}
