// One lock over Output, held across a whole console statement (text, check,
// line end, check), so that the two threads' lines never mix.
//
// It never sleeps in the kernel: a waiter spins briefly, then yields its time
// slice, because the holder is at most one write away from releasing it.
#pragma once

bool TryLockStatement();
void LockStatement();
void UnlockStatement();
/// True when the calling thread holds the lock: a stop raised inside a
/// statement must not wait for it again.
bool StatementLockHeldHere();
