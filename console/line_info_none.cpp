// Line lookups for a toolchain with no debug-information reader: every
// report line shows the bare address.
#include "console/line_info.h"

LookupResult LookUpLine(std::uintptr_t, LineInfo&) {
  return LookupResult::Unavailable;
}
