// The run-time error report, written to StdOut.
#pragma once

#include <cstdint>

/// Writes "Runtime error <code> at $<location>", the backtrace line of the
/// location, one line for each calling frame outward from `errorFrame`, and
/// an empty line. None of its writes is checked: once one fails, the rest
/// do nothing and the report prints less, never more.
void WriteReport(std::uint16_t code, std::uintptr_t errorLocation, std::uintptr_t errorFrame);
