// Runs a program with the first thread it starts held back for a while, so
// that its main thread prints for that long before the other thread first
// runs: the spread of printed lines that a fit of CPU time against lines
// needs, which the scheduler alone gives only now and then.
//
//   hold_thread MICROSECONDS COMMAND [ARG ...]
//
// The started thread is stopped under ptrace from the moment it is made until
// MICROSECONDS have passed; the main thread is continued at once and is never
// held. Nothing else stops (only thread creation is traced), and a stopped
// thread uses no CPU time. With 0 the program is simply exec'd, untraced. The
// exit status is the program's, or 128 + the signal that ended it.
//
// strace can hold a thread too (-e inject=rseq:delay_enter=...), but it counts
// system calls per thread, so it holds the main thread as long at its own
// start, and with it the cost per line came out about 10% higher (bench/README.md).
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "support.h"

static void Die(const char* what) {
  DieWith(what, 125);
}

static void SleepUntil(int64_t when) {
  const struct timespec at = {(time_t)(when / 1000000000), (long)(when % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL) == EINTR) {
  }
}

// Lets the traced program run to its end, holding the first thread it starts
// for `delayNs` from the moment it is made. Every thread the program starts is
// traced (PTRACE_O_TRACECLONE attaches them), but only to be let go: each one
// begins with a stop for SIGSTOP, and the first is continued after the delay.
// Returns the program's wait status.
static int RunHolding(pid_t pid, int64_t delayNs) {
  int optionsSet = 0;
  pid_t first = -1;       // the first started thread, once known
  int firstStopped = 0;   // it has made its starting stop
  int64_t releaseAt = 0;  // 0 until the clone or the starting stop is seen
  int released = 0;
  for (;;) {
    int status;
    const pid_t who = waitpid(-1, &status, __WALL);
    if (who < 0) Die("waitpid");
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (who == pid) return status;
      continue;  // a thread; the process ends with the leader
    }
    const int event = status >> 16;
    int forward = 0;
    int hold = 0;
    if (who == pid && !optionsSet) {
      // The SIGTRAP after the exec of PTRACE_TRACEME.
      ptrace(PTRACE_SETOPTIONS, pid, 0, PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
      optionsSet = 1;
    } else if (event == PTRACE_EVENT_CLONE) {
      unsigned long made = 0;
      ptrace(PTRACE_GETEVENTMSG, who, 0, &made);
      if (first == -1) first = (pid_t)made;
      if (releaseAt == 0) releaseAt = NowNs() + delayNs;
    } else if (event == 0 && WSTOPSIG(status) == SIGSTOP && who != pid &&
               (first == -1 || who == first) && !firstStopped) {
      // The first thread's starting stop, which may come before the clone.
      first = who;
      firstStopped = 1;
      if (releaseAt == 0) releaseAt = NowNs() + delayNs;
      hold = 1;
    } else if (event == 0 && WSTOPSIG(status) == SIGSTOP && who != pid) {
      // a later thread's starting stop
    } else if (event == 0) {
      forward = WSTOPSIG(status);
    }
    if (!hold) ptrace(PTRACE_CONT, who, 0, forward);
    if (firstStopped && !released) {
      // The main thread runs on meanwhile: it was continued after its clone.
      SleepUntil(releaseAt);
      ptrace(PTRACE_CONT, first, 0, 0);
      released = 1;
    }
  }
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: hold_thread MICROSECONDS COMMAND [ARG ...]\n");
    return 125;
  }
  const int64_t delayNs = atoll(argv[1]) * 1000;
  if (delayNs <= 0) {
    execvp(argv[2], argv + 2);
    Die(argv[2]);
  }
  const pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, 0, 0) != 0) _exit(126);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  const int status = RunHolding(pid, delayNs);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
