// The platform calls on Windows (32-bit x86): the system library's own calls,
// each given what the console layer relies on and nothing more.
//
// Error numbers are GetLastError's, handed back unchanged: the console layer
// maps them to result codes itself.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "platform/platform.h"

// The header the linker puts at the start of the image this code is linked
// into; its address is where the image was loaded.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace platform {
namespace {

HANDLE AsHandle(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

Handle FromHandle(HANDLE handle) {
  return reinterpret_cast<Handle>(handle);
}

const NT_TIB* ThreadInformationBlock() {
  // GCC 12 takes NtCurrentTeb's read at offset 0x18 of the fs segment for an
  // access through a null pointer and warns of it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  return reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
#pragma GCC diagnostic pop
}

// The image's headers, as mapped at its base.
const IMAGE_NT_HEADERS& LoadedHeaders(const IMAGE_DOS_HEADER& image) {
  return *reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(&image) +
                                                    image.e_lfanew);
}

// Where the image file asks to be loaded. The header in memory cannot tell:
// Windows rewrites its ImageBase when it moves an image (Wine does not).
bool PreferredBase(const wchar_t* file, std::uintptr_t& base) {
  const HANDLE handle =
      CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  auto readAt = [handle](LONG offset, void* buffer, DWORD size) {
    DWORD read = 0;
    return SetFilePointer(handle, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           ReadFile(handle, buffer, size, &read, nullptr) != 0 && read == size;
  };
  IMAGE_DOS_HEADER dos{};
  IMAGE_NT_HEADERS headers{};
  const bool read = readAt(0, &dos, sizeof dos) && dos.e_magic == IMAGE_DOS_SIGNATURE &&
                    readAt(dos.e_lfanew, &headers, sizeof headers) &&
                    headers.Signature == IMAGE_NT_SIGNATURE &&
                    headers.OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR_MAGIC;
  CloseHandle(handle);
  if (read) base = headers.OptionalHeader.ImageBase;
  return read;
}

// The C library's open() takes a path in the ANSI code page. A character
// that page has no form for would be replaced by another, naming another
// file or none: such a path is no path. UTF-8 has a form for every
// character, and takes no replacement character to report one.
bool ToAnsiPath(const wchar_t* wide, char* path, std::size_t capacity) {
  const UINT codePage = GetACP();
  const bool utf8 = codePage == CP_UTF8;
  BOOL replaced = FALSE;
  const int size = capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(capacity);
  const int written =
      WideCharToMultiByte(codePage, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, wide, -1,
                          path, size, nullptr, utf8 ? nullptr : &replaced);
  return written > 0 && !replaced;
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
  return reinterpret_cast<std::uintptr_t>(ThreadInformationBlock()->StackBase);
}

// The image's code is what its executable sections hold; the system moves
// the whole image by one offset, which the loaded base and the base its file
// asks for give. GCC 12's PE reader in libbacktrace places the file's debug
// information at that preferred base.
bool FindProgramImage(ProgramImage& image, char* path, std::size_t capacity) {
  const auto module = reinterpret_cast<HMODULE>(&__ImageBase);
  wchar_t file[1024];
  const DWORD length = GetModuleFileNameW(module, file, sizeof file / sizeof file[0]);
  if (length == 0 || length >= sizeof file / sizeof file[0]) return false;  // none, or cut short
  std::uintptr_t preferred = 0;
  if (!ToAnsiPath(file, path, capacity) || !PreferredBase(file, preferred)) return false;

  const auto base = reinterpret_cast<std::uintptr_t>(&__ImageBase);
  const IMAGE_NT_HEADERS& headers = LoadedHeaders(__ImageBase);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(&headers);
  std::uintptr_t start = UINTPTR_MAX;
  std::uintptr_t end = 0;
  for (WORD i = 0; i < headers.FileHeader.NumberOfSections; ++i, ++section) {
    if ((section->Characteristics & IMAGE_SCN_MEM_EXECUTE) == 0) continue;
    const std::uintptr_t first = base + section->VirtualAddress;
    start = std::min(start, first);
    end = std::max<std::uintptr_t>(end, first + section->Misc.VirtualSize);
  }
  if (end <= start) return false;
  image = {start, end, base - preferred};
  return true;
}

void WaitForever() {
  for (;;) Sleep(INFINITE);
}

// Windows keeps the whole 32-bit status, so a non-zero one stays non-zero.
void ExitProcess(std::uint32_t status) {
  ::ExitProcess(status);
}

}  // namespace platform
