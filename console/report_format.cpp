/*
 * Builds each report line piece by piece in a zeroed ReportLine and returns it by value. Digits
 * and names alike go through Append, the one place that guards the capacity, so an overlong name
 * cuts the line short instead of overrunning the buffer.
 */
#include "console/report_format.h"

namespace {

void Append(ReportLine& line, std::string_view text) {
  for (const char c : text) {
    if (line.size == ReportLine::kCapacity) return;
    line.text[line.size++] = c;
  }
}

void AppendDecimal(ReportLine& line, std::uint32_t value) {
  // Ten digits hold the largest value, 4294967295.
  char digits[10];
  std::size_t count = 0;
  // Runs at least once, so 0 still gives a digit; 103 is stored as 3, 0, 1 and appended from the
  // back.
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) Append(line, {&digits[--count], 1});
}

// As many digits as a pointer has nibbles: 16 on x86-64, 8 on 32-bit x86.
void AppendAddress(ReportLine& line, std::uintptr_t address) {
  constexpr int kDigits = sizeof(std::uintptr_t) * 2;
  // The shift must be signed: it steps from 0 to -4 to end the loop.
  for (int shift = (kDigits - 1) * 4; shift >= 0; shift -= 4) {
    Append(line, {&"0123456789ABCDEF"[(address >> shift) & 0xF], 1});
  }
}

// Built by hand rather than with substr, which can throw: the report must
// link in no exception support.
std::string_view WithoutDirectories(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string_view::npos) return path;
  return {path.data() + slash + 1, path.size() - slash - 1};
}

}  // namespace

ReportLine FormatErrorHeader(std::uint16_t code, std::uintptr_t location) {
  ReportLine line{};
  Append(line, "Runtime error ");
  AppendDecimal(line, code);
  Append(line, " at $");
  AppendAddress(line, location);
  return line;
}

ReportLine FormatBacktraceLine(std::uintptr_t address, const LineInfo& info) {
  ReportLine line{};
  Append(line, "  $");
  AppendAddress(line, address);
  if (info.routine != nullptr) {
    Append(line, "  ");
    Append(line, info.routine);
  }
  if (info.file != nullptr) {
    if (info.routine != nullptr) Append(line, ", ");
    // An unknown line drops only its own piece, leaving "VLAKNOA,  of vlakno_a.cpp".
    if (info.line != 0) {
      Append(line, " line ");
      AppendDecimal(line, info.line);
    }
    Append(line, " of ");
    Append(line, WithoutDirectories(info.file));
  }
  return line;
}
