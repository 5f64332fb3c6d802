/*
 * Prints until A is nonzero, then sets B so that the other thread's loop can end.
 */
#include "console/statements.h"
#include "demo/shared_state.h"
#include "demo/vlakna.h"

platform::ThreadResult PLATFORM_THREAD_ENTRY VlaknoA([[maybe_unused]] void* LibovolnaData) {
  WriteLine("Vlakno 1");
  while (A == 0) {
    WriteLine("Vlakno 1");
  }
  B = 1;
  return {};
}
