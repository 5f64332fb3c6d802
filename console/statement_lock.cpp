#include "console/statement_lock.h"

#include <thread>

#include "platform/platform.h"

namespace statement_lock {

std::atomic<std::uint32_t> nextTicket{0};
std::atomic<std::uint32_t> nowServing{0};
constinit thread_local bool heldHere = false;
const std::atomic<bool> never{false};

namespace {
constexpr int kSpinsBeforeYield = 100;
}

bool WaitForTurn(std::uint32_t ticket, const std::atomic<bool>& giveUp) {
  for (int spins = 0; nowServing.load(std::memory_order_acquire) != ticket;) {
    // Acquire: whoever set the flag wrote Output last, and the caller reads it next.
    if (giveUp.load(std::memory_order_acquire)) return false;
    if (spins < kSpinsBeforeYield) {
      ++spins;
      platform::SpinPause();
    } else {
      std::this_thread::yield();
    }
  }
  return true;
}

}  // namespace statement_lock
