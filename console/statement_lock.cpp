#include "console/statement_lock.h"

#include <cstdint>
#include <thread>

namespace {

std::atomic<std::uint32_t> g_nextTicket{0};
std::atomic<std::uint32_t> g_nowServing{0};
thread_local bool t_held = false;

constexpr int kSpinsBeforeYield = 100;

const std::atomic<bool> kNever{false};

}  // namespace

bool LockStatementUnless(const std::atomic<bool>& giveUp) {
  const std::uint32_t ticket = g_nextTicket.fetch_add(1, std::memory_order_relaxed);
  for (int spins = 0; g_nowServing.load(std::memory_order_acquire) != ticket;) {
    // Acquire: whoever set the flag wrote Output last, and the caller reads it next.
    if (giveUp.load(std::memory_order_acquire)) return false;
    if (spins < kSpinsBeforeYield) {
      ++spins;
      __builtin_ia32_pause();
    } else {
      std::this_thread::yield();
    }
  }
  t_held = true;
  return true;
}

void LockStatement() {
  LockStatementUnless(kNever);
}

void UnlockStatement() {
  t_held = false;
  // Only the holder writes this, so a plain increment is enough.
  g_nowServing.store(g_nowServing.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

bool StatementLockHeldHere() {
  return t_held;
}
