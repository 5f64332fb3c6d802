// The platform calls on Windows (32-bit x86): the system library's own calls,
// each given what the console layer relies on and nothing more.
//
// Error numbers are GetLastError's, handed back unchanged: the console layer
// maps them to result codes itself.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/platform.h"

namespace platform {
namespace {

HANDLE AsHandle(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

Handle FromHandle(HANDLE handle) {
  return reinterpret_cast<Handle>(handle);
}

}  // namespace

ThreadStart StartThread(ThreadEntry entry, void* argument) {
  DWORD id = 0;
  // No security attributes, the executable's default stack, running at once.
  const HANDLE thread = CreateThread(nullptr, 0, entry, argument, 0, &id);
  if (thread == nullptr) return {0, 0, static_cast<std::uint32_t>(GetLastError())};
  return {reinterpret_cast<std::uintptr_t>(thread), static_cast<std::uint32_t>(id), 0};
}

StandardHandles GetStandardHandles() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  return {FromHandle(input), FromHandle(output), FromHandle(error)};
}

// A console and the null device are character devices; files and pipes not.
bool IsCharacterDevice(Handle handle) {
  return GetFileType(AsHandle(handle)) == FILE_TYPE_CHAR;
}

// A synchronous WriteFile already writes everything it can before it returns,
// so one call is the whole write. A short count it reports is handed back as
// it is: on a console with a Unicode code page the count is of characters,
// which the console layer must be able to see.
Transfer WriteBytes(Handle handle, const void* bytes, std::uint32_t size) {
  DWORD written = 0;
  if (WriteFile(AsHandle(handle), bytes, size, &written, nullptr) == 0) {
    return {false, static_cast<std::uint32_t>(written), static_cast<std::uint32_t>(GetLastError())};
  }
  return {true, static_cast<std::uint32_t>(written), 0};
}

Transfer ReadBytes(Handle handle, void* buffer, std::uint32_t capacity) {
  DWORD read = 0;
  if (ReadFile(AsHandle(handle), buffer, capacity, &read, nullptr) == 0) {
    return {false, 0, static_cast<std::uint32_t>(GetLastError())};
  }
  return {true, static_cast<std::uint32_t>(read), 0};
}

bool IsConsole(Handle handle) {
  DWORD mode = 0;
  return GetConsoleMode(AsHandle(handle), &mode) != 0;
}

std::uint32_t ConsoleOutputCodePage() {
  return static_cast<std::uint32_t>(GetConsoleOutputCP());
}

std::uint32_t BrokenPipeError() {
  return ERROR_BROKEN_PIPE;
}

// The thread information block heads every thread's environment block; its
// StackBase is one past the highest byte of the thread's stack, and all of
// the stack between the current frame and it is committed.
std::uintptr_t CurrentStackTop() {
  // GCC 12 takes NtCurrentTeb's read at offset 0x18 of the fs segment for an
  // access through a null pointer and warns of it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  const auto* tib = reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
#pragma GCC diagnostic pop
  return reinterpret_cast<std::uintptr_t>(tib->StackBase);
}

void WaitForever() {
  for (;;) Sleep(INFINITE);
}

// Windows keeps the whole 32-bit status, so a non-zero one stays non-zero.
void ExitProcess(std::uint32_t status) {
  ::ExitProcess(status);
}

}  // namespace platform
