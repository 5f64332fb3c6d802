// The check after every console operation.
//
// CheckConsoleResult expands in the routine that makes the statement, so its
// call of the stop lies inside that routine: the stop reads its own return
// address as the error location and is handed that routine's frame.
#pragma once

#include <cstdint>

#include "console/text_channel.h"

// Every check must keep a call of its own, or the report would show one
// shared return point for several statements. clang is told so here; GCC's
// merging passes are turned off for the routines that make statements.
#if defined(__has_cpp_attribute) && __has_cpp_attribute(clang::nomerge)
#define CONSOLE_NO_MERGE [[clang::nomerge]]
#else
#define CONSOLE_NO_MERGE
#endif

/// Stops the process for `code`, with its own return point as the error
/// location and `errorFrame` as the frame the backtrace starts from.
CONSOLE_NO_MERGE [[noreturn, gnu::noinline]] void RunErrorStopAtCheck(std::uint16_t code,
                                                                      void* errorFrame);

/// Returns when no code is pending; otherwise takes the code (one atomic
/// exchange, so only one check ever takes it) and stops the process.
[[gnu::always_inline]] inline void CheckConsoleResult() {
  if (InOutRes.load(std::memory_order_relaxed) == 0) [[likely]]
    return;
  const std::uint16_t code = InOutRes.exchange(0);
  if (code == 0) return;
  RunErrorStopAtCheck(code, __builtin_frame_address(0));
}
