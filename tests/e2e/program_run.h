// Runs the built program the way a user does: at a pty, into a file, a pipe
// or a device, optionally under strace with failures injected into its
// system calls, and collects everything it wrote and how it ended.
#pragma once

#include <string>
#include <vector>

#include "tests/e2e/strace_log.h"

/// What is being tested: the program, and how to start it.
struct ProgramUnderTest {
  std::string program;
  std::vector<std::string> emulator;  // e.g. {"wine"} for the Windows program
  std::string sourceDir;
  int addressDigits;  // hexadecimal digits of an address in the report
  bool lineInfo;      // whether the report names routines and lines
};
extern ProgramUnderTest g_program;

/// True when strace can be put between the test and the program.
bool CanTrace();

/// True when the program is the Windows one, run under Wine.
bool UnderWine();

enum class Stdout { Pty, File, Pipe, Null, Full, DeadPipe };
enum class Stdin { Null, Text, Pty, Directory, Closed, WriteOnly };

struct RunSetup {
  Stdout out = Stdout::File;
  Stdin in = Stdin::Null;
  std::string input;                    // Stdin::Text: the pipe's bytes; the writer then closes
  std::string typed;                    // Stdin::Pty: typed once the prompt shows
  std::vector<std::string> straceArgs;  // run under strace -f with these options when not empty
  int pinnedCpu = -1;                   // run on this processor alone, when not -1
  int timeoutSeconds = 60;
};

struct RunResult {
  std::string output;       // every byte written to standard output (until the typing)
  std::string afterTyping;  // Stdin::Pty: what the terminal showed after the typing
  std::string errors;       // every byte written to standard error
  int status = -1;          // exit status; -1 when it did not exit normally
  int signal = 0;           // the signal that ended it, if one did
  bool timedOut = false;
  bool promptShownWhileWaiting = false;  // Stdin::Pty: the prompt was there and the program waited
  int unreadInput = -1;                  // Stdin::Pty: typed bytes the program left unread
  std::vector<SyscallRecord> calls;      // when traced
};

/// Runs the program once; under Wine, again when Wine itself brought the run
/// down (see WineTornDown).
RunResult RunProgram(const RunSetup& setup);

/// True for a run under Wine that Wine ended by a signal of its own.
bool WineTornDown(const RunResult& result);

/// A readable account of a run for failure messages.
std::string Describe(const RunResult& result);
