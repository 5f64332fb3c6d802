#include "console/statement_lock.h"

#include <atomic>
#include <thread>

namespace {

std::atomic<bool> g_locked{false};
thread_local bool t_held = false;

constexpr int kSpinsBeforeYield = 100;

}  // namespace

bool TryLockStatement() {
  if (g_locked.exchange(true, std::memory_order_acquire)) return false;
  t_held = true;
  return true;
}

void LockStatement() {
  int spins = 0;
  while (!TryLockStatement()) {
    while (g_locked.load(std::memory_order_relaxed)) {
      if (spins < kSpinsBeforeYield) {
        ++spins;
        __builtin_ia32_pause();
      } else {
        std::this_thread::yield();
      }
    }
  }
}

void UnlockStatement() {
  t_held = false;
  g_locked.store(false, std::memory_order_release);
}

bool StatementLockHeldHere() {
  return t_held;
}
