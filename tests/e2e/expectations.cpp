/*
 * Reads a run's raw output and decides whether it is a whole normal run, the beginning of one, or
 * holds a well-formed error report. SplitLines enforces the CR LF line ends for both
 * CheckNormalRun and ParseReport, while IsRunBeginning walks the text on its own. The remaining
 * functions build and take apart backtrace lines and find source lines for the expected values.
 * Address width, line information and source directory come from g_program, which must be set
 * first.
 */
#include "tests/e2e/expectations.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "tests/e2e/program_run.h"

namespace {

// Splits at CR LF; a CR or LF anywhere else is an error.
// The views point into `text`, which a run can make megabytes long.
bool SplitLines(std::string_view text, std::vector<std::string_view>& lines, std::string_view& last,
                std::string& problem) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find("\r\n", at);
    const std::string_view line =
        text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // In "a\r\r\n" the line end is found at the second CR, so the first one stays in the line and
    // is caught here.
    if (line.find_first_of("\r\n") != std::string::npos) {
      problem = "a CR or LF that is not part of a CR LF line end near byte " + std::to_string(at);
      return false;
    }
    // The piece after the last line end goes to `last`, not to `lines`; it is empty when the text
    // ends with CR LF.
    if (end == std::string_view::npos) {
      last = line;
      return true;
    }
    lines.push_back(line);
    at = end + 2;
  }
}

// Requires the exact width and upper-case digits. The cast is needed because isdigit is undefined
// for negative char values.
bool IsHexAddress(const std::string& text) {
  if (static_cast<int>(text.size()) != g_program.addressDigits) return false;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'A' || c > 'F')) return false;
  }
  return true;
}

}  // namespace

// `problem` must be empty on entry, since the final verdict is whether it still is.
std::optional<ThreadLines> CheckNormalRun(const std::string& output, std::string& problem) {
  std::vector<std::string_view> lines;
  std::string_view last;
  if (!SplitLines(output, lines, last, problem)) return std::nullopt;
  if (last != kPrompt) {
    problem = "the output does not end with the prompt and no line end";
    return std::nullopt;
  }
  // Five is the least: the banner, one "Vlakno 1", two "Vlakno 2" and the closing line. It also
  // makes front and back valid.
  if (lines.size() < 5 || lines.front() != kBanner) {
    problem = "the banner is not the first line";
    return std::nullopt;
  }
  if (lines.back() != kClosing) {
    problem = "the closing line is not right before the prompt";
    return std::nullopt;
  }
  ThreadLines thread;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    if (lines[i] == "Vlakno 1") {
      thread.order.push_back(1);
      ++thread.ones;
    } else if (lines[i] == "Vlakno 2") {
      thread.order.push_back(2);
      ++thread.twos;
    } else {
      problem = "line " + std::to_string(i + 1) + " is neither thread's: \"" +
                std::string(lines[i]) + "\"";
      return std::nullopt;
    }
  }
  if (thread.ones < 1) problem = "no \"Vlakno 1\" line";
  if (thread.twos < 2) problem = "fewer than two \"Vlakno 2\" lines";
  if (!problem.empty()) return std::nullopt;
  return thread;
}

// Walks the text piece by piece, with `next` holding the pieces allowed at this point. Empty text
// counts as a beginning.
bool IsRunBeginning(const std::string& text, std::string& problem) {
  const std::string banner = std::string(kBanner) + "\r\n";
  const std::string closing = std::string(kClosing) + "\r\n";
  const std::string one = "Vlakno 1\r\n";
  const std::string two = "Vlakno 2\r\n";
  std::size_t at = 0;
  int ones = 0;
  int twos = 0;
  std::vector<std::string> next = {banner};
  while (at < text.size()) {
    const std::string_view rest = std::string_view(text).substr(at);
    const std::string* taken = nullptr;
    for (const std::string& candidate : next) {
      if (rest.starts_with(candidate)) taken = &candidate;
      // The text stops inside this candidate: after the banner, "Vlak" is accepted as the start of
      // "Vlakno 1".
      if (taken == nullptr && std::string_view(candidate).starts_with(rest)) return true;
    }
    if (taken == nullptr) {
      problem = "the text cannot go on this way at byte " + std::to_string(at);
      return false;
    }
    // `taken` points into `next`, so its size and the counts must be used before `next` is
    // replaced below.
    at += taken->size();
    ones += *taken == one;
    twos += *taken == two;
    if (*taken == closing) {
      next = {kPrompt};
    } else if (*taken == kPrompt) {
      // Nothing may follow the prompt; a further byte finds no candidate and fails.
      next = {};
    } else {
      next = {one, two};
      if (ones > 0 && twos > 1) next.push_back(closing);
    }
  }
  return true;
}

// Cuts the output into the text before the report, the report and the text after it, then checks
// the report's lines one by one.
std::optional<Report> ParseReport(const std::string& output, std::string& problem) {
  const std::size_t start = output.find("Runtime error ");
  if (start == std::string::npos) {
    problem = "no report";
    return std::nullopt;
  }
  Report report;
  report.before = output.substr(0, start);
  const std::size_t end = output.find("\r\n\r\n", start);
  if (end == std::string::npos) {
    problem = "the report does not end with an empty line";
    return std::nullopt;
  }
  report.after = output.substr(end + 4);
  std::vector<std::string_view> lines;
  std::string_view last;
  const std::string_view text(output);
  // Keeps the first CR LF of the closing pair, so the last backtrace line lands in `lines` and
  // there is at least the header.
  if (!SplitLines(text.substr(start, end + 2 - start), lines, last, problem)) return std::nullopt;
  const std::string header(lines.front());
  const std::size_t at = header.find(" at $");
  if (at == std::string::npos) {
    problem = "the first line has no \" at $\": " + header;
    return std::nullopt;
  }
  // "Runtime error " is 14 characters and " at $" is 5. With code 101, `at` is 17, so the code is
  // the 3 characters from 14 and the address starts at 22.
  report.code = header.substr(14, at - 14);
  report.location = header.substr(at + 5);
  if (report.code.empty() || report.code.find_first_not_of("0123456789") != std::string::npos ||
      report.code[0] == '0' || !IsHexAddress(report.location)) {
    problem = "malformed first line: " + header;
    return std::nullopt;
  }
  report.backtrace.assign(lines.begin() + 1, lines.end());
  for (const std::string& line : report.backtrace) {
    // The prefix test must come first: AddressOf skips 3 characters, and substr throws on a
    // shorter line.
    if (line.rfind("  $", 0) != 0 || !IsHexAddress(AddressOf(line))) {
      problem = "malformed backtrace line: \"" + line + "\"";
      return std::nullopt;
    }
  }
  if (report.backtrace.empty()) {
    problem = "no backtrace line";
    return std::nullopt;
  }
  return report;
}

std::string NamedLine(const std::string& address, const std::string& routine, int line,
                      const std::string& file) {
  std::string text = "  $" + address;
  if (g_program.lineInfo)
    text += "  " + routine + ",  line " + std::to_string(line) + " of " + file;
  return text;
}

bool IsBareLine(const std::string& line) {
  // Even a single trailing space makes the line longer than prefix and address, and so not bare.
  return line.size() == 3 + AddressOf(line).size();
}

std::string AddressOf(const std::string& line) {
  // The address ends at the first space after the prefix, or at the line's end.
  const std::size_t end = line.find(' ', 3);
  return line.substr(3, end == std::string::npos ? std::string::npos : end - 3);
}

// Counts matching lines, so two copies on one line count once. A file that cannot be opened or too
// few matches give -1.
int SourceLine(const std::string& file, const std::string& needle, int occurrence) {
  std::ifstream in(g_program.sourceDir + "/demo/" + file);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // `occurrence` drops only on a matching line: from 2, the first match leaves 1 and the second
    // reaches 0 and returns.
    if (line.find(needle) != std::string::npos && --occurrence == 0) return number;
  }
  return -1;
}
