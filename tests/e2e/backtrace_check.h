// The program's console statements as a report names them, and the check of
// a report's backtrace against the statement that failed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/expectations.h"

/// A console statement of the program: its routine, its source line, and
/// the routines that called that routine (innermost first).
struct Statement {
  std::string routine;
  std::string file;
  int line;
  std::vector<std::string> callers;  // "main" when called from main
};

// The statements' lines are looked up in the sources once the suite knows
// where they are, so they are made on demand.
Statement BannerStatement();
Statement VlaknoBFirst();
Statement VlaknoBLoop();
Statement VlaknoAFirst();
Statement VlaknoALoop();
Statement ClosingStatement();
Statement PromptStatement();
Statement ReadStatement();

/// The statement whose text ends `text`: the text a run had handed to its
/// channel from its start up to a stop inside a statement (its text, and its
/// line end if that was being written). Nothing when `text` is not such a
/// beginning of a run; `problem` then says why.
std::optional<Statement> StatementEnding(const std::string& text, std::string& problem);

/// On a terminal a report shows the location and at most nine frames; into
/// a file or pipe at most 257.
constexpr std::size_t kTerminalLines = 10;
constexpr std::size_t kFileLines = 258;

/// Checks the backtrace against the statement that failed: the location
/// line names its routine and line, the routines that called it follow, and
/// then only bare lines of system code, at least one; on the main thread
/// exactly one, the start-up's. Every line must be what addr2line reads at
/// its address.
void ExpectBacktrace(const Report& report, const Statement& expected, std::size_t maxLines);
