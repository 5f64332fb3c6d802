// The operating-system calls the program makes, and nothing else.
//
// Every call the demonstration and the console layer make into the system
// goes through this header. Each operating system has one source file that
// implements it (posix.cpp, win32.cpp) and the build picks one. This is the
// only header that may test which operating system or processor it is built
// for.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
/// The calling convention the system expects of a thread's entry routine.
#define PLATFORM_THREAD_ENTRY __stdcall
#else
#define PLATFORM_THREAD_ENTRY
#endif

namespace platform {

/// An open standard handle: a descriptor on POSIX, a HANDLE on Windows.
using Handle = std::intptr_t;

#if defined(_WIN32)
/// What a thread's entry routine hands back to the system (a DWORD).
using ThreadResult = unsigned long;
#else
using ThreadResult = void*;
#endif

/// A thread's entry routine: one untyped pointer argument.
using ThreadEntry = ThreadResult(PLATFORM_THREAD_ENTRY*)(void* argument);

/// The outcome of starting a thread. `error` is 0 when the thread runs.
struct ThreadStart {
  std::uintptr_t handle;
  std::uint32_t id;
  std::uint32_t error;
};

/// Starts a thread on `entry` with `argument`, running at once and scheduled
/// preemptively beside the caller, with the executable's default stack size.
ThreadStart StartThread(ThreadEntry entry, void* argument);

/// The three standard handles, taken once at start-up.
struct StandardHandles {
  Handle input;
  Handle output;
  Handle error;
};
StandardHandles GetStandardHandles();

/// True for a character device: a terminal or console, and the null device.
/// Files and pipes are not character devices.
bool IsCharacterDevice(Handle handle);

/// The outcome of one read or write. On failure `error` holds the system's
/// own error number (errno, GetLastError) and `count` what was done before.
struct Transfer {
  bool ok;
  std::uint32_t count;
  std::uint32_t error;
};

/// Writes `size` bytes with the effect of one synchronous whole write: an
/// interrupted or partial write is continued until every byte is written or
/// the system reports an error. `count` below `size` with `ok` set means the
/// system accepted fewer bytes and reported no error.
Transfer WriteBytes(Handle handle, const void* bytes, std::uint32_t size);

/// Reads at most `capacity` bytes; a count of 0 means end of input.
Transfer ReadBytes(Handle handle, void* buffer, std::uint32_t capacity);

/// True when `handle` is an interactive console whose code page can be asked.
bool IsConsole(Handle handle);

/// The console's output code page, or 0 where the system has none.
std::uint32_t ConsoleOutputCodePage();

/// The error number of a read from a pipe whose writer has gone, or 0 where
/// that case is a plain end of input and no error at all.
std::uint32_t BrokenPipeError();

/// The highest address of the calling thread's stack: every frame of the
/// thread lies below it, and the memory from the caller's frame up to it can
/// be read.
std::uintptr_t CurrentStackTop();

/// The stack pointer with which the run-time start-up called main, as it was
/// before the call (platform/main_entry.cpp notes it on the way in). The
/// frames of main and of everything it calls lie below it, the start-up's
/// own at or above it. It lies in the main thread's stack, and in no other
/// thread's; 0 in an image whose main was not entered that way.
std::uintptr_t MainCallerStack();

/// The image the program's code was loaded from: the executable, or the
/// library that code was linked into.
struct ProgramImage {
  std::uintptr_t codeStart;     // the first byte of its code, as loaded
  std::uintptr_t codeEnd;       // one past the last byte of its code
  std::uintptr_t displacement;  // a loaded address minus this is the address
                                // the image file's debug information gives
};

/// Fills `image` and writes the image file's path into `path`, terminated
/// by a NUL, as the C library's open() takes it. False when the path does
/// not fit into `capacity` bytes, cannot be written in the form open() takes,
/// or what the image needs of its file cannot be read. Meant for a stop
/// only: it may open the file.
bool FindProgramImage(ProgramImage& image, char* path, std::size_t capacity);

/// A hint to the processor that the caller is spinning on a value another
/// thread will change: it saves power and lets a sibling hardware thread run.
/// Chosen by the processor the program is built for; it makes no system call.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

/// Blocks the calling thread for good, using no processor time: a thread
/// that must wait for another one to end the process.
[[noreturn]] void WaitForever();

/// Ends the whole process, every thread included, with `status`, running no
/// clean-up of any kind. A non-zero status never ends as a success.
[[noreturn]] void ExitProcess(std::uint32_t status);

}  // namespace platform
