"""Which of the scheduler's fields this kernel has, found in its BTF at run
time: kernels rename them (Linux 6.1's CFS keeps `min_vruntime` on the
queue; EEVDF added `deadline`, `vlag` and the queue's weighted sum, first
as `avg_vruntime`/`avg_load`, on Linux 7.3 `sum_w_vruntime`/`sum_weight`
around `zero_vruntime`; 7.x added the protected point `vprot`). The run
time at the entity's last pick and the queue's weight are what CFS cuts
its turns by; both kernels have them.

A role is what the tools need (the entity's virtual runtime, the queue's
base); its candidates are the names kernels have given it, newest first.
Only the virtual runtime, the weight and the run time are required: a
kernel without the rest is read for what it has, and says so.

Where the kernel groups fair tasks (CONFIG_FAIR_GROUP_SCHED: each session
in an autogroup of its own, or a cgroup), a thread's entity is queued on
its group's queue, and the group's own entity on the processor's: that one
is read too, through the entity's `parent` (zeros where the thread is in
the root group), with the number of entities on the processor's queue it
is on: a tick that finds it past its deadline or protection with another
entity there asks for a pick as well."""

import re
import subprocess
from dataclasses import dataclass, field
from typing import Dict, List, Tuple

# role -> the names it has had, newest first
ENTITY_ROLES = {
    "vruntime": ("vruntime",),
    "deadline": ("deadline",),
    "slice": ("slice",),
    "lag": ("vlag",),
    "protection": ("vprot",),
    "weight": ("load.weight",),
    "runtime": ("sum_exec_runtime",),
    "picked_runtime": ("prev_sum_exec_runtime",),  # the run time when it was last picked
}
QUEUE_ROLES = {
    "base": ("zero_vruntime", "min_vruntime"),
    "weighted_sum": ("sum_w_vruntime", "avg_vruntime"),
    "weight_sum": ("sum_weight", "avg_load"),
    "shift": ("sum_shift",),
    "queued": ("nr_queued", "nr_running"),
    "load": ("load.weight",),  # the weights of all its runnable entities
}
# The group's entity, through `parent`: role -> the names it has had
GROUP_ROLES = {
    "vruntime": ("vruntime",),
    "deadline": ("deadline",),
    "protection": ("vprot",),
    "slice": ("slice",),
    "weight": ("load.weight",),
}
GROUP_QUEUE_ROLES = {"queued": ("nr_queued", "nr_running")}  # through `parent->cfs_rq`
PARENT = "parent"
PARENT_QUEUE = "parent->cfs_rq"
REQUIRED = ("vruntime", "weight", "runtime", "base")
SIGNED_TYPES = ("s64", "s32", "long", "int", "short", "signed")

_MEMBER = re.compile(r"^\s+(?:struct\s+)?([\w ]+?)\s*\*?\s*(\w+)(?:\s*:\s*\d+)?;\s*$")


class Unavailable(Exception):
    """The scheduler's state cannot be read here: said in one line."""


@dataclass
class Field:
    role: str
    name: str  # as the kernel calls it, dotted where nested ("load.weight")
    signed: bool


@dataclass
class Fields:
    entity: List[Field] = field(default_factory=list)
    queue: List[Field] = field(default_factory=list)
    missing: List[str] = field(default_factory=list)  # roles this kernel has no field for
    group: List[Field] = field(default_factory=list)  # the group's entity's, through `parent`
    group_queue: List[Field] = field(default_factory=list)  # its queue's, `parent->cfs_rq`

    def roles(self) -> Dict[str, str]:
        return {f.role: f.name for f in self.entity + self.queue}

    def as_json(self) -> dict:
        found = {
            "entity": {f.role: f.name for f in self.entity},
            "queue": {f.role: f.name for f in self.queue},
            "signed": sorted(f.role for f in self.entity + self.queue if f.signed),
            "missing": list(self.missing),
        }
        if self.group:
            found["group"] = {f.role: f"{PARENT}->{f.name}" for f in self.group}
            found["group_queue"] = {f.role: f"{PARENT_QUEUE}->{f.name}" for f in self.group_queue}
        return found

    @staticmethod
    def from_json(data: dict) -> "Fields":
        """The fields as as_json wrote them; a record made before the group's
        entity was read has none of it."""
        signed = set(data.get("signed", ()))
        return Fields(
            [Field(role, name, role in signed) for role, name in data["entity"].items()],
            [Field(role, name, role in signed) for role, name in data["queue"].items()],
            list(data.get("missing", ())),
            [
                Field(role, name.removeprefix(f"{PARENT}->"), False)
                for role, name in data.get("group", {}).items()
            ],
            [
                Field(role, name.removeprefix(f"{PARENT_QUEUE}->"), False)
                for role, name in data.get("group_queue", {}).items()
            ],
        )


def members(text: str) -> Dict[str, str]:
    """The members of one struct as `bpftrace -lv 'struct X'` prints it:
    name -> type."""
    found = {}
    for line in text.splitlines():
        matched = _MEMBER.match(line)
        if matched:
            found[matched.group(2)] = matched.group(1).strip()
    return found


def _pick(roles: dict, structs: Dict[str, Dict[str, str]], top: str) -> Tuple[list, list]:
    picked, missing = [], []
    for role, names in roles.items():
        for name in names:
            head, _, rest = name.partition(".")
            kind = structs[top].get(head)
            if kind is not None and rest:
                kind = structs.get(kind.split()[-1], {}).get(rest)
            if kind is not None:
                words = kind.split()  # "s64", "long unsigned int", "unsigned long"
                picked.append(
                    Field(role, name, words[0] in SIGNED_TYPES and "unsigned" not in words)
                )
                break
        else:
            missing.append(role)
    return picked, missing


def choose(structs: Dict[str, Dict[str, str]]) -> Fields:
    """The fields for every role from the kernel's structs (by name: their
    members and types); Unavailable when a required one is missing."""
    entity, missing_entity = _pick(ENTITY_ROLES, structs, "sched_entity")
    queue, missing_queue = _pick(QUEUE_ROLES, structs, "cfs_rq")
    missing = missing_entity + missing_queue
    lacking = [role for role in REQUIRED if role in missing]
    if lacking:
        raise Unavailable(
            f"this kernel's scheduler has no field for {', '.join(lacking)} in its BTF"
        )
    group: List[Field] = []
    group_queue: List[Field] = []
    if PARENT in structs["sched_entity"]:
        group, _ = _pick(GROUP_ROLES, structs, "sched_entity")
        group_queue, _ = _pick(GROUP_QUEUE_ROLES, structs, "cfs_rq")
    return Fields(entity, queue, missing, group, group_queue)


def btf_struct(bpftrace: str, name: str) -> Dict[str, str]:
    done = subprocess.run(
        [bpftrace, "-lv", f"struct {name}"], capture_output=True, text=True, timeout=60
    )
    found = members(done.stdout)
    if not found:
        last = (done.stderr.strip().splitlines() or ["no members listed"])[-1]
        raise Unavailable(f"the kernel's BTF does not describe struct {name} ({last})")
    return found


def kernel_fields(bpftrace: str) -> Fields:
    """The fields of this kernel, read from its BTF with bpftrace itself."""
    structs = {name: btf_struct(bpftrace, name) for name in ("sched_entity", "cfs_rq")}
    structs["load_weight"] = btf_struct(bpftrace, "load_weight")
    return choose(structs)
