// Runs one program to its end and prints its peak resident size, read while
// it is stopped at its exit under ptrace. No packaged tool gives this figure:
// GNU time and getrusage report ru_maxrss, and the kernel carries the forked
// launcher's high-water mark over the exec into it, so a small program shows
// the launcher's size instead of its own.
//
//   peak_memory INPUT OUTPUT COMMAND [ARG ...]
//
// The program runs with INPUT as standard input (a directory will do: reading
// it fails), OUTPUT (truncated) as standard output and /dev/null as standard
// error. Printed, on one line:
//
//   status vmhwm_kib rssanon_kib
//
// vmhwm_kib is VmHWM at the exit stop; rssanon_kib is RssAnon then, the
// resident memory not backed by a file: what the program allocated and
// touched, apart from the pages of its executable that the kernel maps around
// each page it touches. Either is -1 when it could not be read. If COMMAND is
// a wrapper that execs the program (taskset), the figures are the program's:
// only the process's last image is alive at its exit.
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

static void Die(const char* what) {
  DieWith(what, 2);
}

// A number from /proc/PID/status, "Key: N kB", or -1.
static long StatusKib(pid_t pid, const char* key) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* status = fopen(path, "r");
  if (status == NULL) return -1;
  const size_t keySize = strlen(key);
  long value = -1;
  char line[256];
  while (fgets(line, sizeof line, status) != NULL) {
    if (strncmp(line, key, keySize) == 0 && sscanf(line + keySize, " %ld kB", &value) == 1) break;
  }
  fclose(status);
  return value;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: peak_memory INPUT OUTPUT COMMAND [ARG ...]\n");
    return 2;
  }
  const int input = open(argv[1], O_RDONLY | O_CLOEXEC);
  const int output = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int error = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (input < 0 || output < 0 || error < 0) Die("open");

  const pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    dup2(input, 0);
    dup2(output, 1);
    dup2(error, 2);
    if (ptrace(PTRACE_TRACEME, 0, 0, 0) != 0) _exit(126);
    execvp(argv[3], argv + 3);
    _exit(127);
  }

  // Only the thread that exec'd is traced: it is the one that ends the
  // process, and the threads it starts run untraced.
  long peakKib = -1;
  long anonKib = -1;
  int optionsSet = 0;
  int status;
  for (;;) {
    if (waitpid(pid, &status, 0) != pid) Die("waitpid");
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    int forward = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      peakKib = StatusKib(pid, "VmHWM:");
      anonKib = StatusKib(pid, "RssAnon:");
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
      // a later exec, as a wrapper's
    } else if (WSTOPSIG(status) == SIGTRAP && !optionsSet) {
      // The stop after the first exec of PTRACE_TRACEME: from here on, stop at
      // exit, and see later execs as events rather than signals.
      ptrace(PTRACE_SETOPTIONS, pid, 0,
             PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
      optionsSet = 1;
    } else {
      forward = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, pid, 0, forward);
  }
  printf("%d %ld %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), peakKib,
         anonKib);
  return 0;
}
