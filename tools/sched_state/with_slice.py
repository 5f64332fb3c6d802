"""Runs a program with a fair slice of its own:

  /usr/bin/python3 -m tools.sched_state.with_slice NS PROGRAM [ARGS...]

sets the slice NS (ns, under the default policy) for itself and becomes
PROGRAM: the kernel keeps the slice across exec, and every thread the
program starts inherits it. Where the kernel refuses custom slices it says
so in one line and ends with status 2, running nothing.
"""

import os
import sys

from tools.sched_state.attributes import AttributesUnavailable, set_fair_slice

NAME = "with_slice"
USAGE = f"usage: python3 -m tools.sched_state.{NAME} NS PROGRAM [ARGS...]"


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
    try:
        os.execvp(argv[1], argv[1:])
    except OSError as error:
        print(f"{NAME}: cannot run {argv[1]}: {error.strerror}", file=sys.stderr)
        return 127


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
