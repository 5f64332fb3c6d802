// What a run must look like: the normal run's text and its guarantees, and
// the run-time error report.
#pragma once

#include <optional>
#include <string>
#include <vector>

inline constexpr char kBanner[] =
    "Hlavni program: Spoustime druhe vlakno (preemptivni planovani) ...";
inline constexpr char kClosing[] = "Hlavni program: Vypocet VlaknoB skoncil.";
inline constexpr char kPrompt[] = "Hlavni program: Stiskni ENTER pro ukonceni ...";
inline constexpr char kNoThread[] = "Hlavni program: Druhe vlakno nelze spustit.";

/// The lines of a normal run between the banner and the closing line.
struct ThreadLines {
  std::vector<int> order;  // 1 for "Vlakno 1", 2 for "Vlakno 2", in output order
  int ones = 0;
  int twos = 0;
};

/// Checks a normal run's whole output byte for byte: the banner first, only
/// whole "Vlakno 1" and "Vlakno 2" lines, at least one and two of them, the
/// closing line, then the prompt with no line end; every line ends in CR LF.
/// Returns the thread lines, or the first thing wrong in `problem`.
std::optional<ThreadLines> CheckNormalRun(const std::string& output, std::string& problem);

/// True when `text` is how a normal run's output begins: its whole lines in
/// order, then the beginning of the next one; otherwise `problem` says why.
bool IsRunBeginning(const std::string& text, std::string& problem);

/// The report as parsed from a run's output.
struct Report {
  std::string code;
  std::string location;
  std::vector<std::string> backtrace;  // the lines after the first, up to the empty line
  std::string before;                  // the program's text ahead of the report
  std::string after;                   // anything after the report's empty line
};

/// Finds the report in `output` and checks its shape: "Runtime error N at $"
/// with an address of the right width, CR LF line ends, backtrace lines of
/// the form "  $ADDRESS..." and the closing empty line.
std::optional<Report> ParseReport(const std::string& output, std::string& problem);

/// The backtrace line expected for a routine of the program, or just the
/// bare address when the program carries no line information.
std::string NamedLine(const std::string& address, const std::string& routine, int line,
                      const std::string& file);

/// True for a line with only "  $" and an address.
bool IsBareLine(const std::string& line);

/// The address of a backtrace line.
std::string AddressOf(const std::string& line);

/// The 1-based number of the line of the program's source file `file` (under
/// demo/) holding the `occurrence`th copy of `needle`.
int SourceLine(const std::string& file, const std::string& needle, int occurrence = 1);
