"""How large a buffer perf keeps on each processor for the record of the
program (`perf record --mmap-pages`).

The kernel writes the record into a ring buffer on each processor, and perf,
on other processors, copies it out into perf.data as it fills. Where the
program makes events faster than perf copies them for long enough, the
buffer fills and the kernel drops what comes (perf's records of lost
events say how many). Almost all of a record is the program's writes, two
records of 256 bytes together (`sys_enter_write` with the first 63 bytes,
168; `sys_exit_write`, 88), one every 1.5 µs at the most (66,475 writes in
a round-robin quantum of 100 ms). So the buffer is sized by how long the run
may write without a pause: under the fair policies the program's threads
take turns at the ticks, and a buffer holds 16 ms of writes (four ticks at
250 Hz); under a real-time policy pinned to one processor the main thread
writes for a whole quantum, and the buffer holds half of one, in case perf's
copying is held up that long (on a busy machine). A record without the
writes holds the switches only, and takes the smallest buffer.

perf opens a buffer on every processor the machine has, whichever the
program runs on, and the kernel limits what a user may lock in memory: root
(CAP_IPC_LOCK) only by the memory there is (an eighth of what is free is
used at most), another user by `kernel.perf_event_mlock_kb` for each
processor and its own RLIMIT_MEMLOCK beyond that. The size is a power of two
(perf's rule), the largest within that limit where the wanted one is not.

VLAKNA_PERF_MMAP_PAGES=N sets the size to N pages, for the tests, which make
perf lose events on purpose with a tiny buffer.
"""

import os
import resource
from dataclasses import dataclass
from typing import Optional

from tools.runs.settings import Setting

PAGE = os.sysconf("SC_PAGE_SIZE")
WRITE_RECORDS = 256  # bytes of perf.data a traced write takes
FASTEST_WRITE = 1_500  # ns from one traced write to the next, at the most
FAIR_HELD = 16_000_000  # ns of writes a buffer holds under the fair policies
RR_QUANTUM = "/proc/sys/kernel/sched_rr_timeslice_ms"
MLOCK_KB = "/proc/sys/kernel/perf_event_mlock_kb"
SMALLEST = 64  # pages: a record of switches only
LARGER = 4  # a record made again after a loss has a buffer this many times larger
FORCED = "VLAKNA_PERF_MMAP_PAGES"
CAP_IPC_LOCK = 14


@dataclass(frozen=True)
class Buffer:
    pages: int  # on each processor, a power of two
    wanted: int  # what the run's writes would need
    buffers: int  # how many processors perf opens one on
    limit: int  # the most pages on each that the kernel lets this user lock
    forced: bool = False  # set by VLAKNA_PERF_MMAP_PAGES


def _read_int(path: str, default: int) -> int:
    try:
        with open(path) as file:
            return int(file.read().split()[0])
    except (OSError, ValueError, IndexError):
        return default


def _may_lock_freely() -> bool:
    """Whether this process has CAP_IPC_LOCK, which lifts the kernel's limit."""
    try:
        with open("/proc/self/status") as file:
            for line in file:
                if line.startswith("CapEff:"):
                    return bool(int(line.split()[1], 16) >> CAP_IPC_LOCK & 1)
    except (OSError, ValueError, IndexError):
        pass
    return os.geteuid() == 0


def _free_pages() -> int:
    try:
        with open("/proc/meminfo") as file:
            for line in file:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024 // PAGE
    except (OSError, ValueError, IndexError):
        pass
    return 1 << 18


def lockable_pages(processors: int, taken: int = 0) -> int:
    """The most pages of perf buffers this user may lock on `processors`
    processors, less `taken` pages already locked for another record."""
    if _may_lock_freely():
        return _free_pages() // 8 - taken
    per_processor = _read_int(MLOCK_KB, 516) * 1024 // PAGE
    soft, _ = resource.getrlimit(resource.RLIMIT_MEMLOCK)
    beyond = 0 if soft == resource.RLIM_INFINITY else soft // PAGE
    return per_processor * processors + beyond - taken


def power_of_two_at_least(pages: int) -> int:
    return 1 << max(pages - 1, 0).bit_length()


def power_of_two_at_most(pages: int) -> int:
    return 1 << (max(pages, 1).bit_length() - 1)


def wanted_pages(setting: Setting, writes: bool) -> int:
    """The pages a buffer needs to hold the writes the run may make in one
    go, at the fastest rate."""
    if not writes:
        return SMALLEST
    held = FAIR_HELD
    if setting.policy in ("rr", "fifo") and len(setting.pinned()) == 1:
        held = _read_int(RR_QUANTUM, 100) * 1_000_000 // 2
    return max(power_of_two_at_least(held // FASTEST_WRITE * WRITE_RECORDS // PAGE), SMALLEST)


def _within(pages: int, processors: int, taken: int) -> int:
    """Pages on each of `processors` buffers, each with its header page,
    within what may be locked."""
    room = lockable_pages(processors, taken) // processors - 1
    return min(pages, power_of_two_at_most(room))


def program_buffer(setting: Setting, writes: bool, taken: int = 0) -> Buffer:
    """The buffer for the record of the program in `setting` (with its
    writes or not), beside `taken` pages locked for the record of the
    processors."""
    processors = os.cpu_count() or 1
    forced = os.environ.get(FORCED)
    wanted = wanted_pages(setting, writes)
    limit = _within(1 << 30, processors, taken)
    if forced:
        return Buffer(int(forced), wanted, processors, limit, forced=True)
    return Buffer(min(wanted, limit), wanted, processors, limit)


def larger(buffer: Buffer) -> Optional[Buffer]:
    """The buffer to record again with after a loss: LARGER times the size,
    within the limit; None where it cannot grow (or its size was set)."""
    if buffer.forced or buffer.pages >= buffer.limit:
        return None
    return Buffer(
        min(buffer.pages * LARGER, buffer.limit), buffer.wanted, buffer.buffers, buffer.limit
    )
