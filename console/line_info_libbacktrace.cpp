// Line lookups through GCC's libbacktrace, over the DWARF of the image the
// program was loaded from. The same code serves Linux and Windows: the
// platform layer says where that image's file is, where its code lies and
// how far the system moved it.
#include <backtrace.h>

#include <string_view>

#include "console/line_info.h"
#include "platform/platform.h"

namespace {

// The report names the program's own routines only. Its own code is what
// was compiled from this source tree, which the debug information names as
// the compiler named this very file (any prefix map applies to both alike).
// The C run-time's start-up carries line information of its own, from
// elsewhere, and stays bare, as does every routine of a library.
constexpr std::string_view kThisFile = __FILE__;
constexpr std::string_view kThisFileInTree = "console/line_info_libbacktrace.cpp";
static_assert(kThisFile.size() > kThisFileInTree.size() && kThisFile.ends_with(kThisFileInTree),
              "the source tree must show in this file's name");
// Cut by hand rather than with substr, whose out-of-range throw would link
// exception support into the program for the sake of a stop.
constexpr std::string_view kSourceTree{kThisFile.data(), kThisFile.size() - kThisFileInTree.size()};

// Compared by hand: starts_with cuts with substr too.
bool InSourceTree(const char* file) {
  if (file == nullptr) return false;
  const std::string_view path(file);
  return path.size() >= kSourceTree.size() &&
         std::char_traits<char>::compare(path.data(), kSourceTree.data(), kSourceTree.size()) == 0;
}

struct Lookup {
  LineInfo outermost;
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
int OnLine(void* data, std::uintptr_t, const char* file, int line, const char* function) {
  static_cast<Lookup*>(data)->outermost = {function, file,
                                           line > 0 ? static_cast<std::uint32_t>(line) : 0};
  return 0;
}

// Only the one thread that stops the process ever gets here, so plain flags
// are enough, and no thread-safe static drags in exception support. The
// path stays here for good: libbacktrace keeps it.
struct Reader {
  bool made;
  bool failed;
  platform::ProgramImage image;
  backtrace_state* state;
};
Reader g_reader{};
char g_imagePath[1024];

// Made on the first lookup only: a normal run opens and allocates nothing.
const Reader* MadeReader() {
  if (!g_reader.made) {
    g_reader.made = true;
    g_reader.failed = !platform::FindProgramImage(g_reader.image, g_imagePath, sizeof g_imagePath);
    if (!g_reader.failed) {
      g_reader.state =
          backtrace_create_state(g_imagePath, /*threaded=*/0, OnStateError, &g_reader.failed);
      if (g_reader.state == nullptr) g_reader.failed = true;
    }
  }
  return g_reader.failed ? nullptr : &g_reader;
}

}  // namespace

LookupResult LookUpLine(std::uintptr_t address, LineInfo& info) {
  const Reader* reader = MadeReader();
  if (reader == nullptr) return LookupResult::Unavailable;
  // System code is never looked up, even where its debug information could
  // be found.
  if (address < reader->image.codeStart || address >= reader->image.codeEnd) {
    return LookupResult::NotFound;
  }
  Lookup lookup{{nullptr, nullptr, 0}, false};
  backtrace_pcinfo(reader->state, address - reader->image.displacement, OnLine, OnLookupError,
                   &lookup);
  if (lookup.failed) return LookupResult::Unavailable;
  if (!InSourceTree(lookup.outermost.file)) return LookupResult::NotFound;
  info = lookup.outermost;
  return LookupResult::Found;
}
