"""Runs a program with a fair slice of its own, one that governs the
program's main thread from its first placement:

  /usr/bin/python3 -m tools.sched_state.with_slice NS PROGRAM [ARGS...]

sets the slice NS (ns, under the default policy) on itself and then starts
PROGRAM as a child, which inherits it, as does every thread the program
starts; it ends as the child did (its exit status, or the signal that
killed it, raised on itself), and passes the signals a user or a time limit
sends it (SIGINT, SIGTERM, SIGHUP, SIGQUIT) on to the child. Where the
kernel refuses custom slices it says so in one line and ends with status 2,
running nothing.

Why a child, and not the process itself becoming PROGRAM: the fair
scheduler places a task's first virtual deadline when the task is forked
(`place_entity` from `wake_up_new_task`: half a slice past the queue's
average), with the slice the task has then. A slice set afterwards, in the
process that then becomes the program, changes only the deadlines after
that first one (`update_deadline` gives the next one a slice on), so the
first deadline still follows the kernel's slice: the slice set before
`exec` could not govern the handover, which the main thread's first
deadline decides. A child forked after the slice is set is placed with it.

The child is started with posix_spawn, which suspends this process until
the child has started the program (vfork): this process then only waits,
so it takes no turn of its own on the program's processor while the
program runs.
"""

import os
import signal
import sys

from tools.sched_state.attributes import AttributesUnavailable, set_fair_slice

NAME = "with_slice"
USAGE = f"usage: python3 -m tools.sched_state.{NAME} NS PROGRAM [ARGS...]"
PASSED_ON = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)
NOT_FOUND = 127


def _end_as(status: int) -> int:
    """This process's end, the child's: its exit status, or its signal
    raised on this process (with the default action, so that it ends
    this process the same way)."""
    if os.WIFSIGNALED(status):
        number = os.WTERMSIG(status)
        signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)
        return 128 + number  # where the signal does not end a process (none of these)
    return os.waitstatus_to_exitcode(status)


def run(program: list) -> int:
    """Starts `program` and waits for it, passing signals on; its end."""
    try:
        child = os.posix_spawnp(program[0], program, os.environ)
    except OSError as error:
        print(f"{NAME}: cannot run {program[0]}: {error.strerror}", file=sys.stderr)
        return NOT_FOUND
    for number in PASSED_ON:
        signal.signal(number, lambda number, _: os.kill(child, number))
    while True:
        try:
            _, status = os.waitpid(child, 0)
        except InterruptedError:
            continue
        return _end_as(status)


def main(argv) -> int:
    if len(argv) < 2 or not argv[0].isdigit():
        print(USAGE, file=sys.stderr)
        return 2
    try:
        set_fair_slice(int(argv[0]))
    except AttributesUnavailable as error:
        print(
            f"{NAME}: the kernel refuses a slice of {argv[0]} ns: {error.strerror}", file=sys.stderr
        )
        return 2
    return run(argv[1:])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
