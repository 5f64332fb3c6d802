"""What the running kernel was built and booted with, as far as it shows:
its configuration (/proc/config.gz where the kernel keeps it, else the
/boot/config-RELEASE that distributions such as Debian install beside it),
its tick rate, and its preemption model."""

import gzip
import os
import re
from typing import Optional, Tuple

CONFIG = "/proc/config.gz"
PREEMPT_DEBUGFS = "/sys/kernel/debug/sched/preempt"  # "none (voluntary) full" where dynamic
PREEMPT_CONFIG = (
    ("CONFIG_PREEMPT_NONE", "none"),
    ("CONFIG_PREEMPT_VOLUNTARY", "voluntary"),
    ("CONFIG_PREEMPT", "full"),
)


def config_text(proc: str = CONFIG, boot: Optional[str] = None) -> Tuple[Optional[str], str]:
    """The kernel's configuration and where it was read; (None, "") where
    neither file is there."""
    try:
        with gzip.open(proc, "rt", encoding="ascii", errors="replace") as file:
            return file.read(), proc
    except OSError:
        pass
    boot = boot or f"/boot/config-{os.uname().release}"
    try:
        with open(boot, encoding="ascii", errors="replace") as file:
            return file.read(), boot
    except OSError:
        return None, ""


def config_hz(text: Optional[str]) -> int:
    """CONFIG_HZ, the ticks a second; 0 where the configuration does not say."""
    found = re.search(r"^CONFIG_HZ=(\d+)$", text or "", re.M)
    return int(found.group(1)) if found else 0


def preemption_model(
    cmdline_path: str = "/proc/cmdline",
    debugfs: str = PREEMPT_DEBUGFS,
    config: Optional[str] = None,
) -> str:
    """The kernel's preemption model ("none", "voluntary", "full", "lazy"):
    set on its command line, else the one its debugfs marks, else the one
    it was built with; "" where none of them says."""
    try:
        with open(cmdline_path) as file:
            for word in file.read().split():
                if word.startswith("preempt="):
                    return word.split("=", 1)[1]
    except OSError:
        pass
    try:
        with open(debugfs) as file:
            marked = re.search(r"\((\w+)\)", file.read())
        if marked:
            return marked.group(1)
    except OSError:
        pass
    for option, model in PREEMPT_CONFIG:
        if re.search(rf"^{option}=y$", config or "", re.M):
            return model
    return ""
