// A programmable platform for unit tests of the console layer: devices that
// record every write, and that can be told to fail, write short or deliver
// input in chosen pieces.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "console/line_info.h"
#include "platform/platform.h"

namespace fake {

struct WriteOutcome {
  bool fail = false;
  std::uint32_t error = 0;
  // With no failure: how many bytes the device takes; all when absent.
  std::int64_t accept = -1;
};

struct ReadOutcome {
  std::string bytes;
  bool fail = false;
  std::uint32_t error = 0;
};

struct Device {
  bool characterDevice = false;
  bool console = false;
  std::string written;
  std::vector<std::uint32_t> writeSizes;
  std::deque<WriteOutcome> writeScript;  // the next writes' outcomes; then success
  std::deque<ReadOutcome> readScript;    // the next reads' outcomes; then end of input
};

inline constexpr platform::Handle kInput = 0;
inline constexpr platform::Handle kOutput = 1;
inline constexpr platform::Handle kError = 2;
inline constexpr platform::Handle kSpare = 3;

Device& DeviceFor(platform::Handle handle);

/// Fresh devices, no pending code, default settings.
void Reset();

extern std::uint32_t consoleCodePage;
extern std::uintptr_t stackTop;
extern std::uintptr_t mainCallerStack;

/// What line lookups find: entries by exact address, or nothing at all.
struct LineEntry {
  std::uintptr_t address;
  LineInfo info;
};
extern std::vector<LineEntry> lineEntries;
extern bool lineInfoAvailable;
extern int lookups;

}  // namespace fake
