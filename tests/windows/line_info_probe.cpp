// The probe library: the program's line reader and Win32 platform layer,
// linked into a library whose preferred base the loader can never give it
// (see CMakeLists.txt), so that every lookup here is one in an image the
// system moved. program_image_test.cpp loads it and calls these.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <backtrace.h>

#include <cstring>

#include "tests/windows/line_info_probe.h"

// The platform layer's process entry goes on to an executable's C run-time
// entry. A library has no such entry, and its loader never runs the process
// entry at all.
extern "C" void mainCRTStartup() {}

namespace {

// Where the library's C run-time start-up called DllMain: that start-up is
// built with line information of its own.
std::uintptr_t g_startUpReturn = 0;

[[gnu::noinline]] std::uintptr_t ReturnPoint() {
  return reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
}

void Copy(char* to, std::size_t capacity, const char* from) {
  if (from == nullptr) from = "";
  std::strncpy(to, from, capacity - 1);
  to[capacity - 1] = '\0';
}

// The report looks up the byte before a return point, inside the call.
ProbeLine LookUp(std::uintptr_t returnPoint) {
  LineInfo info{nullptr, nullptr, 0};
  ProbeLine found{};
  found.result = LookUpLine(returnPoint - 1, info);
  Copy(found.routine, sizeof found.routine, info.routine);
  Copy(found.file, sizeof found.file, info.file);
  found.line = info.line;
  return found;
}

// libbacktrace's own view, past the report's rules: the outermost entry.
int KeepOutermost(void* data, std::uintptr_t, const char* file, int line, const char* function) {
  auto* found = static_cast<ProbeLine*>(data);
  Copy(found->routine, sizeof found->routine, function);
  Copy(found->file, sizeof found->file, file);
  found->line = line > 0 ? static_cast<std::uint32_t>(line) : 0;
  found->result = file != nullptr ? LookupResult::Found : LookupResult::NotFound;
  return 0;
}

void Ignore(void*, const char*, int) {}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_startUpReturn = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  }
  return TRUE;
}

extern "C" __declspec(dllexport) void ProbeLookUpOwnCall(ProbeLine* found,
                                                         std::uint32_t* callLine) {
  *callLine = __LINE__ + 1;
  const std::uintptr_t returnPoint = ReturnPoint();
  *found = LookUp(returnPoint);
}

extern "C" __declspec(dllexport) void ProbeLookUpStartUp(ProbeLine* asReported, ProbeLine* asRead) {
  *asReported = LookUp(g_startUpReturn);
  *asRead = ProbeLine{LookupResult::Unavailable, {}, {}, 0};
  platform::ProgramImage image{};
  static char path[1024];  // libbacktrace keeps it
  if (!platform::FindProgramImage(image, path, sizeof path)) return;
  backtrace_state* state = backtrace_create_state(path, 0, Ignore, nullptr);
  if (state == nullptr) return;
  backtrace_pcinfo(state, g_startUpReturn - 1 - image.displacement, KeepOutermost, Ignore, asRead);
}

extern "C" __declspec(dllexport) bool ProbeFindImage(platform::ProgramImage* image, char* path,
                                                     std::size_t capacity) {
  return platform::FindProgramImage(*image, path, capacity);
}
