// One lock over Output, held across a whole console statement (text, check,
// line end, check), so that the two threads' lines never mix.
//
// It is a ticket lock: threads take the lock in the order they asked for it,
// so neither thread can keep taking it back while the other waits, and each
// thread's loop always gets its next line out. A waiter never sleeps in the
// kernel: it spins briefly, then yields its time slice, because the holder
// is at most one write away from releasing it. Taking and releasing a free
// lock are inline: they run once for every line the program prints.
#pragma once

#include <atomic>
#include <cstdint>

namespace statement_lock {

extern std::atomic<std::uint32_t> nextTicket;
extern std::atomic<std::uint32_t> nowServing;
extern constinit thread_local bool heldHere;
extern const std::atomic<bool> never;

/// Waits until `ticket` is served, or gives up once `giveUp` is set.
bool WaitForTurn(std::uint32_t ticket, const std::atomic<bool>& giveUp);

}  // namespace statement_lock

/// As LockStatement, but stops waiting and returns false once `giveUp` is
/// set: the end of the process must not wait for a holder that never returns.
inline bool LockStatementUnless(const std::atomic<bool>& giveUp) {
  using namespace statement_lock;
  const std::uint32_t ticket = nextTicket.fetch_add(1, std::memory_order_relaxed);
  if (nowServing.load(std::memory_order_acquire) != ticket && !WaitForTurn(ticket, giveUp)) {
    return false;
  }
  heldHere = true;
  return true;
}

inline void LockStatement() {
  LockStatementUnless(statement_lock::never);
}

inline void UnlockStatement() {
  using namespace statement_lock;
  heldHere = false;
  // Only the holder writes this, so a plain increment is enough.
  nowServing.store(nowServing.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

/// True when the calling thread holds the lock: a stop raised inside a
/// statement must not wait for it again.
inline bool StatementLockHeldHere() {
  return statement_lock::heldHere;
}
