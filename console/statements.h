// The program's console statements: a line, a prompt and the read.
//
// Each one expands in the routine that makes it, so that a failure is
// reported at that routine and at the line of the statement.
#pragma once

#include <string_view>

#include "console/check.h"
#include "console/statement_lock.h"
#include "console/text_channel.h"

/// Writes `text` and a line end to Output.
[[gnu::always_inline]] inline void WriteLine(std::string_view text) {
  LockStatement();
  WriteText(Output, text);
  CheckConsoleResult();
  EndLine(Output);
  CheckConsoleResult();
  UnlockStatement();
}

/// Writes `text` to Output with no line end; on a terminal it shows at once.
[[gnu::always_inline]] inline void Write(std::string_view text) {
  LockStatement();
  WriteText(Output, text);
  CheckConsoleResult();
  EndWrite(Output);
  CheckConsoleResult();
  UnlockStatement();
}

/// Reads one line from Input and discards it.
[[gnu::always_inline]] inline void ReadStatement() {
  ReadLine(Input);
  CheckConsoleResult();
}
