// Line lookups that find what a test put there.
#include "console/line_info.h"
#include "tests/unit/fake_platform.h"

namespace fake {
std::vector<LineEntry> lineEntries;
bool lineInfoAvailable = true;
int lookups = 0;
}  // namespace fake

LookupResult LookUpLine(std::uintptr_t address, LineInfo& info) {
  ++fake::lookups;
  if (!fake::lineInfoAvailable) return LookupResult::Unavailable;
  for (const fake::LineEntry& entry : fake::lineEntries) {
    if (entry.address == address) {
      info = entry.info;
      return LookupResult::Found;
    }
  }
  return LookupResult::NotFound;
}
