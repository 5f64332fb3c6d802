"""A thread's scheduling attributes as the kernel holds them, through the
`sched_getattr` and `sched_setattr` system calls (ctypes: Python's os
module has neither).

Under the default policy (SCHED_OTHER) the attributes' `sched_runtime` is
the thread's fair slice: the kernel reports the slice it gives the thread,
and a thread may ask for a slice of its own by setting it (Linux 6.12 and
later; this kernel accepts 0.1 ms to 100 ms and clamps what lies outside).
An older kernel reports 0 there and refuses a slice with EINVAL. Setting 0
gives the thread the kernel's own slice back.
"""

import ctypes
import errno
import os
import platform
from typing import Optional

# The system calls' numbers by machine: Python's os module has neither call.
SYSCALLS = {"x86_64": (314, 315), "aarch64": (274, 275)}  # (sched_setattr, sched_getattr)
SCHED_OTHER = 0


class SchedAttr(ctypes.Structure):
    """struct sched_attr, with the utilisation clamps (56 bytes, the size
    since Linux 5.3); the kernel fills in as much as it knows."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("sched_policy", ctypes.c_uint32),
        ("sched_flags", ctypes.c_uint64),
        ("sched_nice", ctypes.c_int32),
        ("sched_priority", ctypes.c_uint32),
        ("sched_runtime", ctypes.c_uint64),
        ("sched_deadline", ctypes.c_uint64),
        ("sched_period", ctypes.c_uint64),
        ("sched_util_min", ctypes.c_uint32),
        ("sched_util_max", ctypes.c_uint32),
    ]


class AttributesUnavailable(OSError):
    """The kernel refused the call, or this machine's call numbers are not known."""


_libc = ctypes.CDLL(None, use_errno=True)
_libc.syscall.restype = ctypes.c_long


def _numbers():
    machine = platform.machine()
    if machine not in SYSCALLS:
        raise AttributesUnavailable(
            errno.ENOSYS, f"sched_getattr's number on {machine} is not known to these tools"
        )
    return SYSCALLS[machine]


def _call(number: int, *args) -> None:
    if _libc.syscall(ctypes.c_long(number), *args) != 0:
        code = ctypes.get_errno()
        raise AttributesUnavailable(code, os.strerror(code))


def sched_getattr(tid: int = 0) -> SchedAttr:
    """The attributes of thread `tid` (0: the calling thread)."""
    attr = SchedAttr()
    _call(
        _numbers()[1],
        ctypes.c_int(tid),
        ctypes.byref(attr),
        ctypes.c_uint(ctypes.sizeof(attr)),
        ctypes.c_uint(0),
    )
    return attr


def sched_setattr(attr: SchedAttr, tid: int = 0) -> None:
    attr.size = ctypes.sizeof(attr)
    _call(_numbers()[0], ctypes.c_int(tid), ctypes.byref(attr), ctypes.c_uint(0))


def fair_slice_ns(tid: int = 0) -> Optional[int]:
    """The fair slice the kernel gives thread `tid`, in ns; None where the
    kernel reports none (before Linux 6.12, or under another policy)."""
    attr = sched_getattr(tid)
    if attr.sched_policy != SCHED_OTHER or attr.sched_runtime == 0:
        return None
    return attr.sched_runtime


def set_fair_slice(ns: int, tid: int = 0) -> None:
    """Gives thread `tid` a slice of `ns` under the default policy, its nice
    value kept (0: the kernel's own slice again). Raises
    AttributesUnavailable (EINVAL) where the kernel has no custom slices."""
    attr = sched_getattr(tid)
    if attr.sched_policy != SCHED_OTHER:
        raise AttributesUnavailable(
            errno.EINVAL, "a fair slice is set under the default policy only"
        )
    attr.sched_flags = 0
    attr.sched_runtime = ns
    attr.sched_deadline = attr.sched_period = 0
    sched_setattr(attr, tid)


def _on_own_thread(work):
    """Runs `work` on a thread of its own, so that the caller keeps its slice."""
    import threading

    said = []

    def attempt():
        try:
            said.append(work())
        except AttributesUnavailable as error:
            said.append(error)

    helper = threading.Thread(target=attempt)
    helper.start()
    helper.join()
    if isinstance(said[0], AttributesUnavailable):
        raise said[0]
    return said[0]


def kept_slice_ns(ns: int) -> Optional[int]:
    """The slice the kernel keeps when a thread asks for `ns` (it clamps),
    tried on a thread of its own."""

    def attempt():
        set_fair_slice(ns)
        return fair_slice_ns()

    return _on_own_thread(attempt)


def why_no_custom_slice() -> str:
    """ "" where this kernel lets a thread set its own fair slice; else why
    not, in one line. Tried on a thread of its own, so the caller keeps its slice."""
    try:
        if _on_own_thread(fair_slice_ns) is None:
            return "this kernel reports no fair slice (sched_getattr's sched_runtime is 0)"
        if kept_slice_ns(1_000_000) != 1_000_000:
            return "this kernel does not keep a slice a thread sets for itself"
    except AttributesUnavailable as error:
        if error.errno == errno.EINVAL:
            return "this kernel refuses custom slices (EINVAL: Linux 6.12 and later have them)"
        return f"sched_setattr fails here: {error.strerror}"
    return ""
