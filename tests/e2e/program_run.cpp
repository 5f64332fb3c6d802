#include "tests/e2e/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

ProgramUnderTest g_program;

namespace {

constexpr std::string_view kPrompt = "Hlavni program: Stiskni ENTER pro ukonceni ...";

RunTally g_tally;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads what is there; false once the other end has closed.
bool Drain(int fd, std::string& into) {
  static char chunk[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      into.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;  // end of file, or EIO from a pty whose slave side has gone
  }
}

void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The terminal passes the program's bytes through untouched and does not
// echo typed input, so that the test sees exactly what the program wrote.
// Input stays line-edited, as at a real terminal: ENTER gives a line.
void MakeByteExact(int slave) {
  termios modes{};
  tcgetattr(slave, &modes);
  modes.c_oflag &= ~OPOST;
  modes.c_lflag &= ~(ECHO | ECHONL);
  tcsetattr(slave, TCSANOW, &modes);
}

struct Descriptors {
  int childIn = -1;
  int childOut = -1;
  int childErr = -1;
  int readOut = -1;  // the test's end of the program's standard output
  int readErr = -1;
  int writeIn = -1;  // the test's end of a text-fed standard input
  int ptyMaster = -1;
  int ptySlave = -1;
  std::string outName;  // the files behind the program's standard handles, as strace names them
  std::string inName;
};

int OpenOrDie(const char* path, int flags) {
  const int fd = open(path, flags | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(path);
    std::abort();
  }
  return fd;
}

// strace names a pipe by its inode.
std::string PipeName(int fd) {
  struct stat info {};
  fstat(fd, &info);
  return "pipe:[" + std::to_string(info.st_ino) + "]";
}

void WriteFileOrDie(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) std::abort();
}

Descriptors Prepare(const RunSetup& setup, const std::filesystem::path& dir) {
  Descriptors d;
  int pipeEnds[2];
  if (setup.out == Stdout::Pty || setup.in == Stdin::Pty) {
    // Wide enough that a console does not wrap the banner itself.
    winsize size{24, 132, 0, 0};
    if (openpty(&d.ptyMaster, &d.ptySlave, nullptr, nullptr, &size) != 0) std::abort();
    MakeByteExact(d.ptySlave);
    SetNonBlocking(d.ptyMaster);
  }
  switch (setup.out) {
    case Stdout::Pty:
      d.childOut = d.ptySlave;
      d.readOut = d.ptyMaster;
      d.outName = ttyname(d.ptySlave);
      break;
    case Stdout::File:
      d.outName = (dir / "stdout").string();
      d.childOut = OpenOrDie(d.outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
      break;
    case Stdout::Pipe:
    case Stdout::DeadPipe:
      if (pipe2(pipeEnds, O_CLOEXEC) != 0) std::abort();
      d.childOut = pipeEnds[1];
      d.outName = PipeName(pipeEnds[1]);
      if (setup.out == Stdout::DeadPipe) {
        close(pipeEnds[0]);  // the reader is gone before the program starts
      } else {
        d.readOut = pipeEnds[0];
        SetNonBlocking(d.readOut);
      }
      break;
    case Stdout::Null:
      d.outName = "/dev/null";
      d.childOut = OpenOrDie("/dev/null", O_WRONLY);
      break;
    case Stdout::Full:
      d.outName = "/dev/full";
      d.childOut = OpenOrDie("/dev/full", O_WRONLY);
      break;
  }
  switch (setup.in) {
    case Stdin::Null:
      d.inName = "/dev/null";
      d.childIn = OpenOrDie("/dev/null", O_RDONLY);
      break;
    case Stdin::Text:
      if (pipe2(pipeEnds, O_CLOEXEC) != 0) std::abort();
      d.childIn = pipeEnds[0];
      d.writeIn = pipeEnds[1];
      d.inName = PipeName(pipeEnds[0]);
      break;
    case Stdin::File:
      d.inName = (dir / "stdin").string();
      WriteFileOrDie(d.inName, setup.input);
      d.childIn = OpenOrDie(d.inName.c_str(), O_RDONLY);
      break;
    case Stdin::Pty:
      d.childIn = d.ptySlave;
      d.inName = ttyname(d.ptySlave);
      break;
    case Stdin::Directory:
      d.childIn = OpenOrDie(g_program.sourceDir.c_str(), O_RDONLY | O_DIRECTORY);
      break;
    case Stdin::Closed:
      break;
    case Stdin::WriteOnly:
      d.childIn = OpenOrDie("/dev/null", O_WRONLY);
      break;
  }
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) std::abort();
  d.childErr = pipeEnds[1];
  d.readErr = pipeEnds[0];
  SetNonBlocking(d.readErr);
  return d;
}

std::vector<std::string> CommandLine(const RunSetup& setup, const Descriptors& d,
                                     const std::string& straceLog) {
  std::vector<std::string> argv;
  if (setup.pinnedCpu >= 0) argv = {"taskset", "-c", std::to_string(setup.pinnedCpu)};
  if (!setup.straceArgs.empty()) {
    // -y and -xx name each descriptor's file and show buffers byte for byte.
    for (const char* word : {"strace", "-f", "-qq", "-y", "-xx", "-o"}) argv.emplace_back(word);
    argv.push_back(straceLog);
    argv.insert(argv.end(), {"-s", setup.traceBytes ? "256" : "0"});
    for (const Traced file : setup.tracedFiles) {
      const std::string& path = file == Traced::Stdout ? d.outName : d.inName;
      if (path.empty() || path[0] != '/') std::abort();  // a pipe has no path to trace
      argv.insert(argv.end(), {"-P", path});
    }
    argv.insert(argv.end(), setup.straceArgs.begin(), setup.straceArgs.end());
    argv.emplace_back("--");
  }
  argv.insert(argv.end(), g_program.emulator.begin(), g_program.emulator.end());
  argv.push_back(g_program.program);
  return argv;
}

[[noreturn]] void StartChild(const Descriptors& d, const std::vector<std::string>& argv,
                             const RunSetup& setup) {
  setsid();
  if (d.ptySlave >= 0) ioctl(d.ptySlave, TIOCSCTTY, 0);
  if (d.childIn >= 0) {
    dup2(d.childIn, 0);
  } else {
    close(0);
  }
  dup2(d.childOut, 1);
  dup2(d.childErr, 2);
  // strace already traces the program, so LeakSanitizer cannot stop it.
  if (!setup.straceArgs.empty()) setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  if (setup.fileSizeLimit >= 0) {
    const rlimit limit{static_cast<rlim_t>(setup.fileSizeLimit),
                       static_cast<rlim_t>(setup.fileSizeLimit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Wine's console hides the cursor around every write it passes to a
// terminal; what is left between those marks is exactly what the program
// wrote.
void RemoveConsoleCursorMarks(std::string& output) {
  for (const std::string_view mark : {"\x1b[?25l", "\x1b[?25h"}) {
    for (std::size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at)) {
      output.erase(at, mark.size());
    }
  }
}

// The program is reading from the terminal: under Wine its console has put
// the terminal into character mode by then, and a key typed earlier would
// reach it as a line feed instead of ENTER.
bool ReadyForTyping(int slave) {
  if (!UnderWine()) return true;
  termios modes{};
  return tcgetattr(slave, &modes) == 0 && (modes.c_lflag & ICANON) == 0;
}

// The program waits in its read of standard input. Under Wine that is its
// console reading the terminal in character mode; otherwise the main thread
// (under qemu-user too, whose threads are the program's) sits in read(0).
bool WaitsInItsRead(pid_t pid, int slave) {
  if (UnderWine()) return ReadyForTyping(slave);
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fd;
  return in >> number >> fd && number == SYS_read && fd == "0x0";
}

RunResult RunOnce(const RunSetup& setup) {
  char pattern[] = "/tmp/vlakna-e2e-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  const std::filesystem::path straceLog = dir / "strace.log";

  Descriptors d = Prepare(setup, dir);
  const std::vector<std::string> argv = CommandLine(setup, d, straceLog);
  const pid_t pid = fork();
  if (pid == 0) StartChild(d, argv, setup);

  // Keep the slave open: the test asks it afterwards what was left unread.
  if (d.childOut != d.ptySlave) CloseIfOpen(d.childOut);
  if (d.childIn != d.ptySlave) CloseIfOpen(d.childIn);
  CloseIfOpen(d.childErr);
  if (d.writeIn >= 0) {
    const ssize_t written = write(d.writeIn, setup.input.data(), setup.input.size());
    (void)written;
    CloseIfOpen(d.writeIn);
  }

  RunResult result;
  result.stdoutFile = d.outName;
  result.stdinFile = d.inName;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(setup.timeoutSeconds);
  bool typed = setup.in != Stdin::Pty;
  std::size_t typedAt = std::string::npos;
  bool exited = false;
  int waitStatus = 0;
  bool outOpen = d.readOut >= 0;
  bool errOpen = true;
  const bool consoleMarks = d.readOut == d.ptyMaster && UnderWine();
  auto stillRunning = [&] {
    exited = exited || waitpid(pid, &waitStatus, WNOHANG) == pid;
    return !exited;
  };
  while (!exited || (outOpen && d.readOut != d.ptyMaster) || errOpen) {
    pollfd fds[2] = {{outOpen ? d.readOut : -1, POLLIN, 0}, {d.readErr, POLLIN, 0}};
    poll(fds, 2, 20);
    if (outOpen) outOpen = Drain(d.readOut, result.output);
    if (consoleMarks) RemoveConsoleCursorMarks(result.output);
    if (errOpen) errOpen = Drain(d.readErr, result.errors);
    stillRunning();
    if (!typed && !exited && setup.closeOutputAtRead && WaitsInItsRead(pid, d.ptySlave)) {
      // Still waiting a moment later: everything before the read has been
      // written and taken; the last push is all that is left.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (stillRunning() && WaitsInItsRead(pid, d.ptySlave)) {
        if (outOpen) Drain(d.readOut, result.output);
        CloseIfOpen(d.readOut);
        outOpen = false;
        result.outputClosedAtRead = true;
        const ssize_t written = write(d.ptyMaster, setup.typed.data(), setup.typed.size());
        (void)written;
        typed = true;
      }
    }
    if (!typed && !exited && !setup.closeOutputAtRead && result.output.ends_with(kPrompt) &&
        ReadyForTyping(d.ptySlave)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      result.promptShownWhileWaiting = stillRunning();
      const ssize_t written = write(d.ptyMaster, setup.typed.data(), setup.typed.size());
      (void)written;
      typed = true;
      typedAt = result.output.size();
    }
    if (!exited && std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &waitStatus, 0);
      result.timedOut = true;
      exited = true;
    }
    if (exited && d.readOut == d.ptyMaster) outOpen = outOpen && Drain(d.readOut, result.output);
  }
  if (consoleMarks) RemoveConsoleCursorMarks(result.output);
  if (typedAt != std::string::npos) {
    result.afterTyping = result.output.substr(typedAt);
    result.output.resize(typedAt);
  }
  if (WIFEXITED(waitStatus)) result.status = WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) result.signal = WTERMSIG(waitStatus);
  if (d.ptySlave >= 0) {
    int unread = -1;
    if (ioctl(d.ptySlave, FIONREAD, &unread) == 0) result.unreadInput = unread;
  }
  if (setup.out == Stdout::File) result.output = ReadFile(d.outName);
  if (!setup.straceArgs.empty()) result.calls = ParseStraceLog(ReadFile(straceLog));

  for (int* fd : {&d.readOut, &d.readErr, &d.ptyMaster, &d.ptySlave}) CloseIfOpen(*fd);
  std::filesystem::remove_all(dir);
  return result;
}

// strace runs a trivial command to the end: it is installed, and the kernel
// (or a container's seccomp policy, or Yama) lets it trace.
std::string TraceTrialFailure() {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) return "strace is not installed";
  FILE* trial = popen("strace -f -qq -o /dev/null -- true 2>&1", "r");
  if (trial == nullptr) return "strace could not be started";
  std::string said;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, trial) != nullptr) said += chunk;
  const int status = pclose(trial);
  if (status == 0) return "";
  if (said.empty()) said = "it failed without a word";
  while (!said.empty() && said.back() == '\n') said.pop_back();
  for (std::size_t at = said.find('\n'); at != std::string::npos; at = said.find('\n', at)) {
    said.replace(at, 1, "; ");
  }
  return "strace cannot trace a trivial command here: " + said;
}

}  // namespace

const std::string& WhyStraceCannotTrace() {
  static const std::string reason = TraceTrialFailure();
  return reason;
}

bool CanTrace() {
  return WhyStraceCannotTrace().empty();
}

bool UnderWine() {
  return g_program.emulation == Emulation::Wine;
}

bool UnderQemu() {
  return g_program.emulation == Emulation::Qemu;
}

bool WineTornDown(const RunResult& result) {
  return UnderWine() && !result.timedOut && (result.signal == SIGSEGV || result.signal == SIGKILL);
}

RunResult RunProgram(const RunSetup& setup) {
  // Wine 8 itself sometimes dies of SIGSEGV when a process ends while one of
  // its threads is still starting, or has its server kill the process
  // (SIGKILL) while a thread that has finished is still being torn down. That
  // is Wine's doing, not the program's: such a run is made again.
  RunResult result;
  int madeAgain = 0;
  for (;; ++madeAgain) {
    result = RunOnce(setup);
    ++g_tally.runs;
    if (!WineTornDown(result)) break;
    ++g_tally.tornDown;
    std::printf("Wine brought the run down itself (signal %d)%s\n", result.signal,
                madeAgain < 6 ? "; made again" : "");
    if (madeAgain == 6) break;
  }
  result.madeAgain = madeAgain;
  return result;
}

RunTally Tally() {
  return g_tally;
}

std::vector<SyscallRecord> StdoutCalls(const RunResult& result, const std::string& name) {
  return CallsOnFile(result.calls, name, result.stdoutFile);
}

std::string Describe(const RunResult& result) {
  std::ostringstream text;
  text << "status " << result.status << ", signal " << result.signal
       << (result.timedOut ? ", TIMED OUT" : "") << ", " << result.output.size()
       << " bytes of output";
  if (result.madeAgain > 0) text << ", made again " << result.madeAgain << " time(s)";
  std::string shown = result.output.size() > 1500
                          ? result.output.substr(0, 700) + "\n[...]\n" +
                                result.output.substr(result.output.size() - 700)
                          : result.output;
  text << ":\n" << shown;
  if (!result.errors.empty()) text << "\nstandard error:\n" << result.errors;
  return text.str();
}
