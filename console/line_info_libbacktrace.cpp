// Line lookups through GCC's libbacktrace, over the executable's own DWARF.
#include <backtrace.h>

#include "console/line_info.h"

// The linker's bounds of the executable's own code. The report knows names
// and lines for the program's own routines only; system code shows bare even
// where a shared library's debug information could be found.
extern "C" const char __executable_start[];
extern "C" const char __etext[];

namespace {

bool InOwnCode(std::uintptr_t address) {
  return address >= reinterpret_cast<std::uintptr_t>(__executable_start) &&
         address < reinterpret_cast<std::uintptr_t>(__etext);
}

struct Lookup {
  LineInfo info;
  bool found;
  bool failed;
};

void OnStateError(void* data, const char*, int) {
  *static_cast<bool*>(data) = true;
}

void OnLookupError(void* data, const char*, int) {
  static_cast<Lookup*>(data)->failed = true;
}

// libbacktrace reports inlined calls innermost first; the statement helpers
// are inlined, so the last entry is the routine that made the statement.
// An entry with no file comes from the symbol table, not from line-number
// information, and names system code that the report shows bare.
int OnLine(void* data, std::uintptr_t, const char* file, int line, const char* function) {
  auto* lookup = static_cast<Lookup*>(data);
  if (file == nullptr) return 0;
  lookup->info = {function, file, line > 0 ? static_cast<std::uint32_t>(line) : 0};
  lookup->found = true;
  return 0;
}

// Only the one thread that stops the process ever gets here, so a plain
// flag is enough, and no thread-safe static drags in exception support.
bool g_stateMade = false;
bool g_stateFailed = false;
backtrace_state* g_state = nullptr;

// Created on the first lookup only: a normal run reads nothing.
backtrace_state* State() {
  if (!g_stateMade) {
    g_stateMade = true;
    g_state = backtrace_create_state(nullptr, /*threaded=*/0, OnStateError, &g_stateFailed);
  }
  return g_stateFailed ? nullptr : g_state;
}

}  // namespace

LookupResult LookUpLine(std::uintptr_t address, LineInfo& info) {
  if (!InOwnCode(address)) return LookupResult::NotFound;
  backtrace_state* state = State();
  if (state == nullptr) return LookupResult::Unavailable;
  Lookup lookup{{nullptr, nullptr, 0}, false, false};
  backtrace_pcinfo(state, address, OnLine, OnLookupError, &lookup);
  if (lookup.failed) return LookupResult::Unavailable;
  if (!lookup.found) return LookupResult::NotFound;
  info = lookup.info;
  return LookupResult::Found;
}
