"""Which runs the command makes: each policy in the settings where it shows
something the others do not, those this machine and this user can give.

A policy the user did not name is left out, with the reason said once,
when the machine or the user's rights cannot give it; one that was named
ends the command with that reason instead.
"""

from dataclasses import dataclass, field
from typing import Dict, List

from tools.command_line import Refusal
from tools.runs.program_runs import why_not_permitted
from tools.runs.settings import (
    NAMES,
    OUTPUTS,
    POLICIES,
    Setting,
    SettingError,
    parse_settings,
)

# On one processor the policies differ in when the main thread gives up the
# processor; into the null device a write never waits, so only the policy
# can take the processor away; on two processors each thread may have one.
DEFAULT_RUNS = 20  # per policy and setting: the default fits two minutes on two processors
DEFAULT_PLAN = {
    "other": ("one-pipe", "one-null", "two-pipe"),
    "batch": ("one-pipe",),
    "idle": ("one-pipe",),
    "rr": ("one-pipe", "one-null", "two-pipe"),
    "fifo": ("one-null", "two-pipe"),
    "deadline": ("all-pipe",),  # a deadline task may not be pinned
}


@dataclass
class Plan:
    settings: Dict[str, List[Setting]]  # policy -> its settings, in the order given
    left_out: List[str] = field(default_factory=list)  # what was not run, and why

    def all_settings(self) -> List[Setting]:
        return [setting for settings in self.settings.values() for setting in settings]


def _names(text: str, known, what: str) -> List[str]:
    names = [part.strip() for part in text.split(",")]
    for name in names:
        if name not in known:
            raise Refusal(f"unknown {what} {name!r} (known: {', '.join(known)})")
        if names.count(name) > 1:
            raise Refusal(f"{what} {name!r} is given twice")
    return names


def _settings_of(policy: str, names, cpus: List[int], named: bool, plan: Plan) -> List[Setting]:
    """The settings `policy` runs in, of `names`: one the machine cannot give
    at all is refused when the user named it and skipped when it is a
    default; one the policy cannot run in is left out, with the reason."""
    chosen = []
    for name in names:
        try:
            parse_settings(name, cpus, OUTPUTS)
        except SettingError as error:
            if named:
                raise Refusal(str(error)) from None
            continue
        try:
            chosen += parse_settings(name, cpus, OUTPUTS, policy)
        except SettingError as error:
            plan.left_out.append(str(error))
    return chosen


def make_plan(policies_text, settings_text, cpus: List[int], chrt: str) -> Plan:
    """The runs' settings by policy, from --policies and --settings (None for
    the defaults)."""
    named = policies_text is not None
    policies = _names(policies_text, list(POLICIES), "policy") if named else list(POLICIES)
    names = _names(settings_text, NAMES, "setting") if settings_text is not None else None
    plan = Plan({})
    refused: Dict[str, List[str]] = {}  # reason -> the policies it keeps out
    for policy in policies:
        reason = why_not_permitted(policy, chrt, cpus)
        if reason and named:
            raise Refusal(f"{policy} {reason}")
        if reason:
            refused.setdefault(reason, []).append(policy)
            continue
        chosen = _settings_of(policy, names or DEFAULT_PLAN[policy], cpus, names is not None, plan)
        if chosen:
            plan.settings[policy] = chosen
        elif named:
            raise Refusal(f"{policy} cannot run in any setting asked for: {plan.left_out[-1]}")
    plan.left_out[:0] = [
        f"{', '.join(kept)}: {'each' if len(kept) > 1 else 'it'} {reason}"
        for reason, kept in refused.items()
    ]
    if not plan.settings:
        raise Refusal("no policy can run here: " + "; ".join(plan.left_out))
    return plan
