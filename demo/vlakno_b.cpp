/*
 * Prints and sets A on each pass until the thread that A stops answers through B.
 */
#include "console/statements.h"
#include "demo/shared_state.h"
#include "demo/vlakna.h"

platform::ThreadResult PLATFORM_THREAD_ENTRY VlaknoB([[maybe_unused]] void* LibovolnaData) {
  WriteLine("Vlakno 2");
  while (B == 0) {
    WriteLine("Vlakno 2");
    A = 1;
  }
  return {};
}
