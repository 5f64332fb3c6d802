// Opens the console channels before main runs.
//
// Kept in its own object file, which the program links directly (never
// through a library archive, which would drop an object nothing refers to).
// The unit tests leave it out and open their channels on fake handles.
#include "console/text_channel.h"

namespace {

struct ConsoleStartup {
  ConsoleStartup() { OpenConsoleChannels(); }
};

const ConsoleStartup kConsoleStartup;

}  // namespace
