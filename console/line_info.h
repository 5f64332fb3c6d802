// Routine names and source lines of code addresses, read from the debug
// information the executable carries. Used only while a stop reports; the
// first lookup is the first time anything is read.
#pragma once

#include <cstdint>

struct LineInfo {
  const char* routine;  // null when unknown
  const char* file;     // null when unknown; may carry directories
  std::uint32_t line;   // 0 when unknown
};

enum class LookupResult {
  Found,        // something is known of the address
  NotFound,     // nothing is known of this address
  Unavailable,  // the debug information cannot be read at all
};

/// Looks up the code byte at `address`.
LookupResult LookUpLine(std::uintptr_t address, LineInfo& info);
