// Runs the built program the way a user does: at a pty, into a file, a pipe
// or a device, optionally under strace with failures injected into its
// system calls, and collects everything it wrote and how it ended.
#pragma once

#include <string>
#include <vector>

#include "tests/e2e/strace_log.h"

/// What runs the program when it is not this machine's own: Wine for the
/// Windows program, qemu-user for another processor's.
enum class Emulation { None, Wine, Qemu };

/// What is being tested: the program, and how to start it.
struct ProgramUnderTest {
  std::string program;
  std::vector<std::string> emulator;  // e.g. {"wine"} for the Windows program
  Emulation emulation = Emulation::None;
  std::string sourceDir;
  int addressDigits;      // hexadecimal digits of an address in the report
  bool lineInfo;          // whether the report names routines and lines
  std::string addr2line;  // the program's toolchain's addr2line
};
extern ProgramUnderTest g_program;

/// True when strace can be put between the test and the program: it is
/// installed and the kernel lets it trace.
bool CanTrace();

/// Why strace cannot trace here, or "" when it can.
const std::string& WhyStraceCannotTrace();

/// True when the program is the Windows one, run under Wine.
bool UnderWine();

/// True when the program runs under qemu-user.
bool UnderQemu();

enum class Stdout { Pty, File, Pipe, Null, Full, DeadPipe };
enum class Stdin { Null, Text, File, Pty, Directory, Closed, WriteOnly };

/// A standard handle's file that strace traces alone (-P): only calls on it
/// are shown and only they count for an injection, whatever else the
/// process does (Wine, for one, writes to its server all the time).
enum class Traced { Stdout, Stdin };

struct RunSetup {
  Stdout out = Stdout::File;
  Stdin in = Stdin::Null;
  std::string input;                    // Stdin::Text: the pipe's bytes, the writer then closes;
                                        // Stdin::File: the file's bytes
  std::string typed;                    // Stdin::Pty: typed once the program waits for it
  std::vector<std::string> straceArgs;  // run under strace -f with these options when not empty
  std::vector<Traced> tracedFiles;      // strace -P for each
  bool traceBytes = false;              // strace shows the bytes of each buffer (up to 256)
  long fileSizeLimit = -1;              // the program's RLIMIT_FSIZE in bytes, when not -1
  bool closeOutputAtRead = false;       // Stdout::Pipe, Stdin::Pty: the reader goes once the
                                        // program waits in its read, before `typed` is typed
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
  bool outputClosedAtRead = false;       // closeOutputAtRead: the reader went while it waited
  int unreadInput = -1;                  // Stdin::Pty: typed bytes the program left unread
  std::string stdoutFile;                // standard output's file, as strace names it
  std::string stdinFile;                 // standard input's file, as strace names it
  std::vector<SyscallRecord> calls;      // when traced
  int madeAgain = 0;                     // times Wine brought the run down and it was made again
};

/// Runs the program once; under Wine, again when Wine itself brought the run
/// down (see WineTornDown).
RunResult RunProgram(const RunSetup& setup);

/// True for a run under Wine that Wine ended by a signal of its own.
bool WineTornDown(const RunResult& result);

/// How many runs were made, retries included, and how many of them Wine
/// brought down itself.
struct RunTally {
  int runs = 0;
  int tornDown = 0;
};
RunTally Tally();

/// The calls a traced run made on its standard output's file.
std::vector<SyscallRecord> StdoutCalls(const RunResult& result, const std::string& name);

/// A readable account of a run for failure messages.
std::string Describe(const RunResult& result);
