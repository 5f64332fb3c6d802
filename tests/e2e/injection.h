// strace options for the suite: what a traced run shows, and the failures
// injected into the program's system calls.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/program_run.h"

#define REQUIRE_STRACE() \
  if (!CanTrace()) GTEST_SKIP() << WhyStraceCannotTrace()

inline std::vector<std::string> Trace(const std::string& syscalls) {
  return {"-e", "trace=" + syscalls};
}

inline std::vector<std::string> Inject(const std::string& syscall, const std::string& what) {
  return {"-e", "inject=" + syscall + ":" + what};
}

inline std::vector<std::string> operator+(std::vector<std::string> a,
                                          const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

/// Fails the `k`th write of whichever thread makes one first (strace counts
/// each thread's calls apart) with EIO. Under Wine the failing write first
/// waits a moment: a stop that ends the process while Wine is still starting
/// the other thread makes Wine 8 itself die of SIGSEGV, and by then the
/// thread has started and waits for the statement lock.
inline std::vector<std::string> FailWrite(int k) {
  std::string what = "error=EIO:when=" + std::to_string(k);
  if (UnderWine()) what += ":delay_enter=500000";
  return Inject("write", what);
}

/// The system call that starts the program's second thread, and how many
/// calls of its kind the main thread has made up to it (qemu-user starts a
/// thread of its own first), from a first traced run.
struct ThreadCreation {
  std::string syscall;
  int call = -1;
  int maskChangesBefore = 0;  // the main thread's rt_sigprocmask calls before it
  int writesBefore = 0;       // the main thread's writes before it, to any file
};
ThreadCreation ThreadCreationCall();

/// Holds the main thread for a while right after it has started the second
/// thread, which meanwhile runs alone: strace delays each change of the main
/// thread's signal mask from the first one after the thread creation on.
/// glibc's thread creation restores the mask as soon as the thread runs, and
/// qemu-user changes the host's mask again once it has let the new thread go
/// (holding the creation itself would hold the new thread there too). Needs
/// rt_sigprocmask traced.
std::vector<std::string> HoldMainThreadAfterThreadStart();

/// The same, held from the thread creation found in `creation`.
std::vector<std::string> HoldMainThreadAfterThreadStart(const ThreadCreation& creation);
