// One lock over Output, held across a whole console statement (text, check,
// line end, check), so that the two threads' lines never mix.
//
// It is a ticket lock: threads take the lock in the order they asked for it,
// so neither thread can keep taking it back while the other waits, and each
// thread's loop always gets its next line out. A waiter never sleeps in the
// kernel: it spins briefly, then yields its time slice, because the holder
// is at most one write away from releasing it.
#pragma once

#include <atomic>

void LockStatement();
/// As LockStatement, but stops waiting and returns false once `giveUp` is
/// set: the end of the process must not wait for a holder that never returns.
bool LockStatementUnless(const std::atomic<bool>& giveUp);
void UnlockStatement();
/// True when the calling thread holds the lock: a stop raised inside a
/// statement must not wait for it again.
bool StatementLockHeldHere();
