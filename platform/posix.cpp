// The platform calls on POSIX systems (Linux): pthreads and plain descriptors.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/platform.h"

// glibc records the initial stack pointer of the main thread here; the main
// thread's frames all lie below it.
extern "C" void* __libc_stack_end;

// The linker's bounds of the executable's code, as loaded.
extern "C" const char __executable_start[];
extern "C" const char __etext[];

namespace platform {
namespace {

// A write that fails must fail as a call, which the console layer reports,
// rather than kill the process with a signal: a reader that has gone gives
// EPIPE instead of SIGPIPE, and a file that reaches the size limit EFBIG
// instead of SIGXFSZ. This runs during static initialisation, before main.
[[maybe_unused]] const bool kWriteSignalsIgnored =
    signal(SIGPIPE, SIG_IGN) != SIG_ERR && signal(SIGXFSZ, SIG_IGN) != SIG_ERR;

}  // namespace

ThreadStart StartThread(ThreadEntry entry, void* argument) {
  // Nobody ever waits for the thread: it is detached from the start, so
  // that its end frees what it holds, as a Windows thread's does.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread{};
  const int error = pthread_create(&thread, &attributes, entry, argument);
  pthread_attr_destroy(&attributes);
  if (error != 0) return {0, 0, static_cast<std::uint32_t>(error)};
  // POSIX gives no separate 32-bit identifier at creation.
  return {static_cast<std::uintptr_t>(thread), 0, 0};
}

StandardHandles GetStandardHandles() {
  return {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
}

bool IsCharacterDevice(Handle handle) {
  struct stat info {};
  return fstat(static_cast<int>(handle), &info) == 0 && S_ISCHR(info.st_mode);
}

Transfer WriteBytes(Handle handle, const void* bytes, std::uint32_t size) {
  const char* next = static_cast<const char*>(bytes);
  std::uint32_t written = 0;
  while (written < size) {
    const ssize_t n = write(static_cast<int>(handle), next + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {false, written, static_cast<std::uint32_t>(errno)};
    }
    if (n == 0) break;  // accepted nothing and said nothing: a short write
    written += static_cast<std::uint32_t>(n);
  }
  return {true, written, 0};
}

Transfer ReadBytes(Handle handle, void* buffer, std::uint32_t capacity) {
  for (;;) {
    const ssize_t n = read(static_cast<int>(handle), buffer, capacity);
    if (n >= 0) return {true, static_cast<std::uint32_t>(n), 0};
    if (errno != EINTR) return {false, 0, static_cast<std::uint32_t>(errno)};
  }
}

bool IsConsole(Handle handle) {
  return isatty(static_cast<int>(handle)) == 1;
}

std::uint32_t ConsoleOutputCodePage() {
  return 0;
}

std::uint32_t BrokenPipeError() {
  return 0;
}

std::uintptr_t CurrentStackTop() {
  // The main thread's frames lie below the initial stack pointer. A thread
  // that glibc started lies below its own thread descriptor, which glibc
  // keeps at the top of the thread's stack block with the thread's static
  // storage between the two; all of it is mapped. (pthread_getattr_np would
  // say the same, but for the main thread it reads /proc/self/maps, and it
  // links the scanf family into every run for the sake of a stop.)
  if (getpid() == gettid()) return reinterpret_cast<std::uintptr_t>(__libc_stack_end);
  return reinterpret_cast<std::uintptr_t>(pthread_self());
}

// The program is linked into the executable. libbacktrace's ELF reader finds
// where the executable was loaded by itself, so it takes loaded addresses as
// they are; /proc/self/exe is the running file even when its name has gone.
bool FindProgramImage(ProgramImage& image, char* path, std::size_t capacity) {
  static constexpr char kRunningFile[] = "/proc/self/exe";
  if (capacity < sizeof kRunningFile) return false;
  std::memcpy(path, kRunningFile, sizeof kRunningFile);
  image = {reinterpret_cast<std::uintptr_t>(__executable_start),
           reinterpret_cast<std::uintptr_t>(__etext), 0};
  return true;
}

void WaitForever() {
  for (;;) pause();
}

void ExitProcess(std::uint32_t status) {
  // The parent sees only the low 8 bits; a failure must never read as 0.
  const int kept = (status & 0xFF) == 0 && status != 0 ? 255 : static_cast<int>(status & 0xFF);
  _exit(kept);
}

}  // namespace platform
