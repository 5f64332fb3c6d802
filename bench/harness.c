// Spawns the measured programs and records what each run did, one line per
// run, for bench/analyse.py to turn into figures. Written in C rather than
// the scripting language of the analysis so that the harness's own fork and
// poll cost little, and the same next to every program measured.
//
//   harness pty    RUNS PIN GROUP [:: GROUP ...]
//   harness file   RUNS PIN OUTDIR GROUP [:: GROUP ...]
//   harness memory RUNS PIN OUTDIR GROUP [:: GROUP ...]
//   harness evict FILE ...
//
// GROUP is LABEL WHAT PROGRAM [ARG ...]: WHAT is the text to wait for before
// typing ENTER at a pty, and the file to open as standard input in the other
// modes. The groups take turns, one run each, so that a slow drift of the
// machine touches every program alike. "%R" in an argument becomes the
// run's number, so that a wrapper such as perf stat can write one file per
// run. PIN says how the child runs, and the "setting" column of each run
// says which way it ran:
//   none   0  anywhere
//   cpu0   1  bound to CPU 0, as `taskset -c 0`
//   alt       0 and 1 in turn
//   delay     (file mode only) the first thread the program starts is held
//             stopped under ptrace for 0, 0.5, 1, 2, 5, 10, 20 or 40 ms in
//             turn before it may run; the column is that time in
//             microseconds. Held or not, that thread is what ends the main
//             thread's loop, so the delay sets how many lines a run prints:
//             the spread of lines that a fit of CPU time against lines needs,
//             which the scheduler alone gives only now and then. Nothing else
//             is traced, and a stopped thread uses no CPU time.
//
// Printed per run, in every mode:
//   label round setting pid status first_byte_ns wall_ns user_us sys_us
//   peak_kib bytes newlines anon_kib
//
// pty: the child has a new pseudo-terminal as standard input, output and
// error, and is the session leader with it as controlling terminal, like a
// program started in a terminal window. first_byte_ns runs from just before
// fork until the master side has a byte to read. ENTER ("\r", which the line
// discipline turns into "\n") is typed once WHAT has appeared in the output;
// bytes and newlines count only what came before, so the echo of ENTER is
// left out. peak_kib is ru_maxrss. With HARNESS_LIMIT_MS set in the
// environment, a run still going after that many milliseconds is killed
// (status 137) and shows what it had printed until then: a program that may
// print for many seconds at a terminal can still be measured quickly.
//
// file: standard output is a regular file (OUTDIR/LABEL.out, truncated for
// every run), standard input is the file named WHAT (a directory will do:
// reading it fails), standard error is /dev/null. first_byte_ns is "-";
// peak_kib is ru_maxrss.
//
// memory: as file, but peak_kib is the program's own peak resident size
// (VmHWM), read while it is stopped at its exit under ptrace. ru_maxrss
// cannot give it: the kernel carries the high-water mark of the forked
// harness over the exec, so a small program shows the harness's size.
// anon_kib is the resident memory not backed by a file (RssAnon) at that
// moment: what the program allocated and touched, apart from the pages of
// its executable that the kernel maps around each page it touches. It is
// "-" in the other modes.
//
// evict: writes each file out and drops it from the page cache, so that the
// next exec reads it afresh. Most of a small static program's resident size
// is pages of its executable that the kernel maps around each page touched,
// and how many depends on how the file came into the page cache (written by
// the linker or by cp, or read by exec): executables measured side by side
// are first put in the same state this way.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxGroups = 8, kTailSize = 256 };

// A run that shows nothing for this long is taken as hung and killed.
static const int kStallMs = 20000;

struct Group {
  const char* label;
  const char* what;  // the marker at a pty, standard input otherwise
  char** argv;       // null-terminated, with "%R" still in place
  int argc;
};

struct Outcome {
  pid_t pid;
  int status;
  int64_t firstByteNs;  // -1 when not measured
  int64_t wallNs;
  struct rusage usage;
  uint64_t bytes;
  uint64_t newlines;
  long peakKib;  // VmHWM when traced, else ru_maxrss
  long anonKib;  // RssAnon at exit when traced, else -1
};

static int64_t NowNs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void Die(const char* what) {
  perror(what);
  exit(2);
}

// The group's arguments for one run: every "%R" replaced by the run number.
static char** ArgvForRun(const struct Group* group, int run) {
  char** argv = calloc((size_t)group->argc + 1, sizeof *argv);
  if (argv == NULL) Die("calloc");
  for (int i = 0; i < group->argc; ++i) {
    const char* arg = group->argv[i];
    const char* hole = strstr(arg, "%R");
    if (hole == NULL) {
      argv[i] = strdup(arg);
    } else if (asprintf(&argv[i], "%.*s%d%s", (int)(hole - arg), arg, run, hole + 2) < 0) {
      argv[i] = NULL;
    }
    if (argv[i] == NULL) Die("argument");
  }
  return argv;
}

static void FreeArgv(char** argv) {
  for (char** arg = argv; *arg != NULL; ++arg) free(*arg);
  free(argv);
}

struct Setting {
  int pinned;       // bound to CPU 0
  int64_t delayUs;  // the started thread held this long; 0: not traced
  int code;         // the "setting" column
};

// Runs in the child between fork and exec: only async-signal-safe calls.
static void Place(const struct Setting* setting) {
  if (!setting->pinned) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(0, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
}

static void CountNewlines(const char* bytes, size_t size, uint64_t* newlines) {
  for (const char* p = bytes; (p = memchr(p, '\n', size - (size_t)(p - bytes))) != NULL; ++p) {
    ++*newlines;
  }
}

static void RunAtPty(const struct Group* group, char** argv, const struct Setting* setting,
                     struct Outcome* out) {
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
    Place(setting);
    execvp(argv[0], argv);
    _exit(127);
  }
  // Closed here so that the master reports EIO once the child's side is gone.
  close(slave);

  char chunk[65536];
  char tail[kTailSize * 2];
  size_t tailSize = 0;
  const size_t markerSize = strlen(group->what);
  int entered = 0;
  int killed = 0;
  const char* limitText = getenv("HARNESS_LIMIT_MS");
  const int64_t limitNs = limitText != NULL ? atoll(limitText) * 1000000 : 0;
  out->firstByteNs = -1;
  out->bytes = 0;
  out->newlines = 0;
  for (;;) {
    int waitMs = kStallMs;
    if (limitNs > 0 && !killed) {
      const int64_t left = start + limitNs - NowNs();
      if (left <= 0) {
        kill(pid, SIGKILL);  // the slave side closes, and the master reads EIO
        killed = 1;
      } else if (left / 1000000 < waitMs) {
        waitMs = (int)(left / 1000000) + 1;
      }
    }
    struct pollfd watch = {master, POLLIN, 0};
    const int ready = poll(&watch, 1, waitMs);
    if (ready == 0 && waitMs < kStallMs) continue;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      fprintf(stderr, "harness: %s shows nothing for %d ms, killed\n", group->label, kStallMs);
      kill(pid, SIGKILL);
      break;
    }
    if (out->firstByteNs < 0) out->firstByteNs = NowNs() - start;
    const ssize_t n = read(master, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: no process has the terminal open any more
    if (entered) continue;
    out->bytes += (uint64_t)n;
    CountNewlines(chunk, (size_t)n, &out->newlines);
    // Keep the last bytes only: the marker is looked for across chunk edges.
    const size_t keep = (size_t)n < kTailSize ? (size_t)n : kTailSize;
    if (tailSize + keep > sizeof tail) {
      memmove(tail, tail + tailSize - kTailSize, kTailSize);
      tailSize = kTailSize;
    }
    memcpy(tail + tailSize, chunk + n - (ssize_t)keep, keep);
    tailSize += keep;
    if (memmem(tail, tailSize, group->what, markerSize) != NULL) {
      if (write(master, "\r", 1) != 1) Die("write to pty");
      entered = 1;
    }
  }
  if (wait4(pid, &out->status, 0, &out->usage) != pid) Die("wait4");
  out->wallNs = NowNs() - start;
  out->pid = pid;
  out->peakKib = out->usage.ru_maxrss;
  out->anonKib = -1;
  close(master);
}

// A number from a /proc file of the process, "Key: N kB", or -1.
static long ProcKib(pid_t pid, const char* file, const char* key) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/%s", (int)pid, file);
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

// Lets a traced child run to its end, reading its peak at the exit stop.
// Only the thread that exec'd is traced: it is the one that ends the process.
static void WaitTraced(pid_t pid, struct Outcome* out) {
  out->peakKib = -1;
  out->anonKib = -1;
  for (;;) {
    int status;
    if (wait4(pid, &status, 0, &out->usage) != pid) Die("wait4");
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      out->status = status;
      return;
    }
    int forward = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      out->peakKib = ProcKib(pid, "status", "VmHWM:");
      out->anonKib = ProcKib(pid, "status", "RssAnon:");
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
      // the exec itself
    } else if (WSTOPSIG(status) == SIGTRAP && out->peakKib == -1) {
      // The stop after exec of PTRACE_TRACEME: from here on, stop at exit.
      ptrace(PTRACE_SETOPTIONS, pid, 0,
             PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
    } else {
      forward = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, pid, 0, forward);
  }
}

static void SleepUntil(int64_t when) {
  const struct timespec at = {(time_t)(when / 1000000000), (long)(when % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL) == EINTR) {
  }
}

// Lets a traced child run to its end, holding the first thread it starts for
// `delayNs` from the moment it is made. Every thread the program starts is
// traced (PTRACE_O_TRACECLONE attaches them), but only to be let go: each one
// begins with a stop for SIGSTOP, and the first is continued after the delay.
static void WaitDelayed(pid_t pid, int64_t delayNs, struct Outcome* out) {
  int optionsSet = 0;
  pid_t first = -1;       // the first started thread, once known
  int firstStopped = 0;   // it has made its starting stop
  int64_t releaseAt = 0;  // 0 until the clone or the starting stop is seen
  int released = 0;
  for (;;) {
    int status;
    struct rusage usage;
    const pid_t who = wait4(-1, &status, __WALL, &usage);
    if (who < 0) Die("wait4");
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (who != pid) continue;  // a thread; the process ends with the leader
      out->status = status;
      out->usage = usage;
      return;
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

static void RunIntoFile(const char* outPath, const char* inPath, char** argv,
                        const struct Setting* setting, int traced, struct Outcome* out) {
  const int output = open(outPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int input = open(inPath, O_RDONLY | O_CLOEXEC);
  const int error = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (output < 0 || input < 0 || error < 0) Die("open");

  const int64_t start = NowNs();
  const pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    dup2(input, 0);
    dup2(output, 1);
    dup2(error, 2);
    Place(setting);
    if ((traced || setting->delayUs > 0) && ptrace(PTRACE_TRACEME, 0, 0, 0) != 0) _exit(126);
    execvp(argv[0], argv);
    _exit(127);
  }
  if (traced) {
    WaitTraced(pid, out);
  } else if (setting->delayUs > 0) {
    WaitDelayed(pid, setting->delayUs * 1000, out);
    out->peakKib = out->usage.ru_maxrss;
    out->anonKib = -1;
  } else {
    if (wait4(pid, &out->status, 0, &out->usage) != pid) Die("wait4");
    out->peakKib = out->usage.ru_maxrss;
    out->anonKib = -1;
  }
  out->wallNs = NowNs() - start;
  out->pid = pid;
  out->firstByteNs = -1;
  close(output);
  close(input);
  close(error);

  // The lines are counted after the run, so that counting costs the child
  // nothing.
  const int result = open(outPath, O_RDONLY | O_CLOEXEC);
  if (result < 0) Die("open result");
  out->bytes = 0;
  out->newlines = 0;
  char chunk[1 << 16];
  ssize_t n;
  while ((n = read(result, chunk, sizeof chunk)) > 0) {
    out->bytes += (uint64_t)n;
    CountNewlines(chunk, (size_t)n, &out->newlines);
  }
  close(result);
}

static int64_t Microseconds(struct timeval t) {
  return (int64_t)t.tv_sec * 1000000 + t.tv_usec;
}

static void Print(const struct Group* group, int round, int setting, const struct Outcome* out) {
  const int status =
      WIFEXITED(out->status) ? WEXITSTATUS(out->status) : 128 + WTERMSIG(out->status);
  char firstByte[32] = "-";
  if (out->firstByteNs >= 0)
    snprintf(firstByte, sizeof firstByte, "%lld", (long long)out->firstByteNs);
  char anon[32] = "-";
  if (out->anonKib >= 0) snprintf(anon, sizeof anon, "%ld", out->anonKib);
  printf("%s %d %d %d %d %s %lld %lld %lld %ld %llu %llu %s\n", group->label, round, setting,
         (int)out->pid, status, firstByte, (long long)out->wallNs,
         (long long)Microseconds(out->usage.ru_utime), (long long)Microseconds(out->usage.ru_stime),
         out->peakKib, (unsigned long long)out->bytes, (unsigned long long)out->newlines, anon);
  fflush(stdout);
}

// Splits "LABEL WHAT PROGRAM ARGS... [:: LABEL WHAT ...]" into groups.
static int ParseGroups(int argc, char** argv, struct Group* groups) {
  int count = 0;
  int i = 0;
  while (i < argc) {
    if (count == kMaxGroups) {
      fprintf(stderr, "harness: at most %d groups\n", kMaxGroups);
      exit(2);
    }
    if (argc - i < 3) {
      fprintf(stderr, "harness: a group needs LABEL WHAT PROGRAM\n");
      exit(2);
    }
    struct Group* group = &groups[count++];
    group->label = argv[i];
    group->what = argv[i + 1];
    group->argv = &argv[i + 2];
    int end = i + 2;
    while (end < argc && strcmp(argv[end], "::") != 0) ++end;
    group->argc = end - (i + 2);
    i = end + 1;
  }
  return count;
}

static struct Setting SettingFor(const char* mode, int round) {
  static const int64_t kDelaysUs[] = {0, 500, 1000, 2000, 5000, 10000, 20000, 40000};
  struct Setting setting = {0, 0, 0};
  if (strcmp(mode, "none") == 0) return setting;
  if (strcmp(mode, "cpu0") == 0 || (strcmp(mode, "alt") == 0 && round % 2 == 1)) {
    setting.pinned = 1;
    setting.code = 1;
    return setting;
  }
  if (strcmp(mode, "alt") == 0) return setting;
  if (strcmp(mode, "delay") == 0) {
    setting.delayUs = kDelaysUs[round % (int)(sizeof kDelaysUs / sizeof kDelaysUs[0])];
    setting.code = (int)setting.delayUs;
    return setting;
  }
  fprintf(stderr, "harness: PIN is none, cpu0, alt or delay, not %s\n", mode);
  exit(2);
}

static int Usage(void) {
  fprintf(stderr,
          "usage: harness pty RUNS PIN GROUP [:: GROUP ...]\n"
          "       harness file|memory RUNS PIN OUTDIR GROUP [:: GROUP ...]\n"
          "       harness evict FILE ...\n"
          "GROUP: LABEL WHAT PROGRAM [ARG ...]\n");
  return 2;
}

static int Evict(int count, char** paths) {
  for (int i = 0; i < count; ++i) {
    const int fd = open(paths[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) Die(paths[i]);
    // Dirty pages cannot be dropped: they are written out first.
    if (fsync(fd) != 0) Die("fsync");
    const int error = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (error != 0) {
      errno = error;
      Die("posix_fadvise");
    }
    close(fd);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  if (strcmp(argv[1], "evict") == 0) return Evict(argc - 2, argv + 2);
  const int atPty = strcmp(argv[1], "pty") == 0;
  const int traced = strcmp(argv[1], "memory") == 0;
  if (!atPty && !traced && strcmp(argv[1], "file") != 0) return Usage();
  if (argc < (atPty ? 7 : 8)) return Usage();
  const int runs = atoi(argv[2]);
  const char* pinMode = argv[3];
  const char* outDir = NULL;
  int first = 4;
  if (!atPty) {
    outDir = argv[4];
    first = 5;
  }
  struct Group groups[kMaxGroups];
  const int groupCount = ParseGroups(argc - first, argv + first, groups);

  for (int round = 0; round < runs; ++round) {
    const struct Setting setting = SettingFor(pinMode, round);
    if ((atPty || traced) && setting.delayUs > 0) return Usage();
    for (int g = 0; g < groupCount; ++g) {
      char** runArgv = ArgvForRun(&groups[g], round);
      struct Outcome out;
      if (atPty) {
        RunAtPty(&groups[g], runArgv, &setting, &out);
      } else {
        char outPath[4096];
        snprintf(outPath, sizeof outPath, "%s/%s.out", outDir, groups[g].label);
        RunIntoFile(outPath, groups[g].what, runArgv, &setting, traced, &out);
      }
      Print(&groups[g], round, setting.code, &out);
      FreeArgv(runArgv);
    }
  }
  return 0;
}
