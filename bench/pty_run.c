// Runs one program at a new pseudo-terminal, as a program started in a
// terminal window, and prints what the run did on one line. It exists for the
// one figure no packaged tool takes: the time from starting a program until
// its first byte reaches a terminal (hyperfine and perf time whole runs or
// system calls, never the terminal's side). Written in C so that its own fork
// and poll cost little, and the same next to every program measured.
//
//   pty_run MARKER COMMAND [ARG ...]
//
// The child has the pty as standard input, output and error, and is the
// session leader with it as controlling terminal. ENTER ("\r", which the line
// discipline turns into "\n") is typed once MARKER has appeared in the output.
// Printed, on one line:
//
//   status first_byte_ns wall_ns user_us sys_us bytes newlines
//
// first_byte_ns runs from just before fork until the master side has a byte to
// read; wall_ns until the child is reaped. user_us and sys_us are the child's
// CPU times from wait4 (all its threads and waited-for children). bytes and
// newlines count what came before ENTER, so that its echo is left out. status
// is the exit status, or 128 + the signal.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "support.h"

enum { kTailSize = 256 };

// A run that shows nothing for this long is taken as hung and killed, so that
// the benchmark always ends.
static const int kStallMs = 20000;

static void Die(const char* what) {
  DieWith(what, 2);
}

static int64_t Microseconds(struct timeval t) {
  return (int64_t)t.tv_sec * 1000000 + t.tv_usec;
}

static uint64_t CountNewlines(const char* bytes, size_t size) {
  uint64_t newlines = 0;
  for (const char* p = bytes; (p = memchr(p, '\n', size - (size_t)(p - bytes))) != NULL; ++p) {
    ++newlines;
  }
  return newlines;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: pty_run MARKER COMMAND [ARG ...]\n");
    return 2;
  }
  const char* marker = argv[1];
  const size_t markerSize = strlen(marker);

  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, NULL, NULL, NULL) != 0) Die("openpty");
  fcntl(master, F_SETFD, FD_CLOEXEC);

  const int64_t start = NowNs();
  const pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  // Closed here so that the master reports EIO once the child's side is gone.
  close(slave);

  char chunk[65536];
  char tail[kTailSize * 2];
  size_t tailSize = 0;
  int entered = 0;
  int64_t firstByteNs = -1;
  uint64_t bytes = 0;
  uint64_t newlines = 0;
  for (;;) {
    struct pollfd watch = {master, POLLIN, 0};
    const int ready = poll(&watch, 1, kStallMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      fprintf(stderr, "pty_run: %s shows nothing for %d ms, killed\n", argv[2], kStallMs);
      kill(pid, SIGKILL);
      break;
    }
    if (firstByteNs < 0) firstByteNs = NowNs() - start;
    const ssize_t n = read(master, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: no process has the terminal open any more
    if (entered) continue;
    bytes += (uint64_t)n;
    newlines += CountNewlines(chunk, (size_t)n);
    // Keep the last bytes only: the marker is looked for across chunk edges.
    const size_t keep = (size_t)n < kTailSize ? (size_t)n : kTailSize;
    if (tailSize + keep > sizeof tail) {
      memmove(tail, tail + tailSize - kTailSize, kTailSize);
      tailSize = kTailSize;
    }
    memcpy(tail + tailSize, chunk + n - (ssize_t)keep, keep);
    tailSize += keep;
    if (memmem(tail, tailSize, marker, markerSize) != NULL) {
      if (write(master, "\r", 1) != 1) Die("write to pty");
      entered = 1;
    }
  }
  int status;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) Die("wait4");
  const int64_t wallNs = NowNs() - start;
  close(master);

  printf("%d %lld %lld %lld %lld %llu %llu\n",
         WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), (long long)firstByteNs,
         (long long)wallNs, (long long)Microseconds(usage.ru_utime),
         (long long)Microseconds(usage.ru_stime), (unsigned long long)bytes,
         (unsigned long long)newlines);
  return 0;
}
