// The text of the run-time error report's lines, formatted into fixed
// buffers: the report allocates nothing and cannot fail to format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/line_info.h"

struct ReportLine {
  static constexpr std::size_t kCapacity = 400;
  char text[kCapacity];
  std::size_t size;

  std::string_view View() const { return {text, size}; }
};

/// "Runtime error 101 at $" and the location in upper-case hexadecimal.
ReportLine FormatErrorHeader(std::uint16_t code, std::uintptr_t location);

/// "  $" and the address, then what `info` knows: "  VLAKNOA,  line 12 of
/// vlakno_a.cpp". The file is shown without directories.
ReportLine FormatBacktraceLine(std::uintptr_t address, const LineInfo& info);
