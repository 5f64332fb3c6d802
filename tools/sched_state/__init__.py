"""The fair scheduler's own state, read from the kernel with BPF (bpftrace)
at the scheduler's tracepoints beside perf's record: each thread's virtual
runtime, deadline, slice, lag and protection, its run queue's average, and
every timer tick; and what that state says caused each switch."""
