"""The sentence that states the first handover's rule, built from the
verdicts of the runs it speaks of and nothing else (a pure function): the
summaries say it, and the page can say the same words, so that no text
states a rule its own runs contradict. It gives the counts beside the
rule, says "in all" only where every run a tick or the creation decided
agreed, names every run that came earlier by its cause and every one that
came later (by its cause: another task in between, with its name and why
the rule's point moved, and how many of them the prediction made again
from the pick after it named; else a fault of the model), and says that
the runs do not show the rule where fewer than RULE_HOLDS of them agreed."""

from typing import Dict

from tools.sched_state.handover_verdict import (
    AGREES,
    BETWEEN_TICKS,
    DECIDED_BY_THE_RULE,
    IN_BETWEEN,
    OTHER_TASK,
    QUEUED_TASK,
    WAIT,
    YIELD,
    Counts,
)
from tools.sched_state.prediction import CFS, EEVDF

RULE_HOLDS = 0.95  # the share of the runs a tick or the creation decided that must agree
RULES = {
    EEVDF: (
        "the first tick after the started thread's creation by which the main thread has reached "
        "the lesser of its deadline and its protection, or the creation itself where it was past "
        "them with another task waiting"
    ),
    CFS: (
        "the first tick after the creation by which the main thread has run its share of the "
        "latency target since it was picked and its virtual runtime has passed the started "
        "thread's, placed a share ahead"
    ),
}
CAUSE_WORDS = {
    WAIT: "the main thread had to wait first",
    OTHER_TASK: "another task took the processor",
    QUEUED_TASK: "another task on the processor's queue made a tick ask for a pick",
    YIELD: "the main thread yielded",
    BETWEEN_TICKS: "a pick came between ticks that no recorded event explains",
}
FAULT_WORDS = (
    "the creation or a tick before the one the rule named handed over (a fault of the rule's "
    "prediction)"
)
# Why another task in between moved the rule's point later, by rule.
ANEW_WORDS = {
    EEVDF: "EEVDF sets the main thread's protection anew at the pick after it",
    CFS: "CFS counts the share anew from the pick after it",
}


def _runs(count: int) -> str:
    return f"{count} run" if count == 1 else f"{count} runs"


def _earlier(causes: Dict[str, int]) -> str:
    named = [
        f"{_runs(n)} because {CAUSE_WORDS[cause]}"
        for cause, n in sorted(causes.items(), key=lambda item: -item[1])
        if n and cause in CAUSE_WORDS
    ]
    faults = sum(causes.get(cause, 0) for cause in DECIDED_BY_THE_RULE)
    if faults:
        named.append(f"{_runs(faults)} because {FAULT_WORDS}")
    return "; ".join(named)


def _later(rule: str, counts: Counts) -> str:
    """The later runs by cause: '; 1 run came later: another task ran in
    between (kworker/0:1), and CFS counts the share anew from the pick after
    it (...)'; "" where none came later."""
    said = []
    set_back = counts.later_causes.get(IN_BETWEEN, 0)
    if set_back:
        tasks = ", ".join(
            name if n == 1 else f"{name} in {n}" for name, n in counts.in_between_tasks.items()
        )
        again = (
            f" (predicted again from that pick, the tick named was the measured one in "
            f"{counts.repredicted_agreed} of {counts.repredicted})"
            if counts.repredicted
            else ""
        )
        said.append(
            f"{_runs(set_back)} came later: another task ran in between"
            + (f" ({tasks})" if tasks else "")
            + f", and {ANEW_WORDS[rule]}{again}"
        )
    if counts.later_faults:
        said.append(
            f"{_runs(counts.later_faults)} came later than it names (a fault of the rule's prediction, listed)"
        )
    return "".join(f"; {part}" for part in said)


def rule_sentence(rule: str, counts: Counts) -> str:
    """What the runs show of `rule`'s ("EEVDF" or "CFS") first handover,
    with their counts."""
    return _sentence(rule, counts, f", {RULES[rule]}")


def rule_counts(rule: str, counts: Counts) -> str:
    """The same with the rule itself left out, for a text that has stated it
    already: what the runs show of it, by their counts alone."""
    return _sentence(rule, counts, "")


def _sentence(rule: str, counts: Counts, stated: str) -> str:
    decided, agreed = counts.decided, counts.verdicts[AGREES]
    earlier = sum(counts.earlier_causes.values())
    at = f", at{stated[1:]}" if stated else ""
    if decided == 0:
        said = f"No run was decided by a tick or the creation, so none shows {rule}'s rule{stated}"
    elif agreed == decided:
        every = "the one run" if decided == 1 else f"all {decided} runs"
        said = (
            f"The handover came where {rule}'s rule puts it{at}, in {every} a tick or the "
            "creation decided"
        )
    elif agreed >= RULE_HOLDS * decided:
        said = (
            f"The handover came where {rule}'s rule puts it{at}, in {agreed} of the {decided} "
            "runs a tick or the creation decided"
        )
    else:
        said = (
            f"These runs do not show {rule}'s rule{stated}: it held in only {agreed} of the "
            f"{decided} runs a tick or the creation decided"
        )
    said += _later(rule, counts)
    if earlier:
        said += f". {_runs(earlier)} handed over earlier: {_earlier(counts.earlier_causes)}"
    return said + "."
