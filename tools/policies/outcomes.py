"""What each run did (its outcome) and whether that is what its policy and
the program guarantee.

A normal run ends and meets the program's guarantees, as the pictures
check them. Two policies give other outcomes, which are results, not
faults: under fifo on one processor the started thread, of the same
priority, gets the processor only when the main thread waits, so into the
null device, where a write never waits, the run never ends (it is killed
at its time limit and the started thread never ran); into a pipe it ends
only if the pipe fills. A deadline task may not create a thread, so under
deadline the program says that it could not start the second thread and
ends with status 11. Anything else is a failure.

Into the null device nothing is read back: such a run is checked by its
exit status, its standard error and the kernel's record of its threads.
"""

from typing import Optional

from tools.policies.run_figures import RunFigures
from tools.runs.output_check import BANNER, CRLF
from tools.runs.settings import Setting
from tools.timeline.trace_model import BLOCKED

ENDED, KILLED, NOT_STARTED = "ended", "killed at the limit", "thread not started"
OUTCOMES = (ENDED, KILLED, NOT_STARTED)
NOT_STARTED_LINE = b"Hlavni program: Druhe vlakno nelze spustit."
NOT_STARTED_OUTPUT = BANNER + CRLF + NOT_STARTED_LINE + CRLF
NOT_STARTED_STATUS = 11  # EAGAIN, which the program gives as its exit status


def outcome_of(result: dict, figures: RunFigures) -> str:
    """What the run did, whatever its policy: killed at the time limit,
    ended without its second thread (status 11 and one thread in the
    record), or ended."""
    if result["status"] is None:
        return KILLED
    if result["status"] == NOT_STARTED_STATUS and figures.threads == 1:
        return NOT_STARTED
    return ENDED


def expected_outcomes(setting: Setting) -> tuple:
    if setting.policy == "deadline":
        return (NOT_STARTED,)
    if setting.policy == "fifo" and len(setting.pinned()) == 1:
        return (KILLED,) if setting.output == "null" else (ENDED, KILLED)
    return (ENDED,)


def _seen(setting: Setting) -> bool:
    return setting.output != "null"


def _fifo_on_one(setting: Setting) -> bool:
    return setting.policy == "fifo" and len(setting.pinned()) == 1


def _waited_first(setting: Setting, figures: RunFigures) -> Optional[str]:
    """Under fifo on one processor the started thread runs only once the
    main thread has waited."""
    if _fifo_on_one(setting) and figures.started_ran and figures.first_handover != BLOCKED:
        return (
            "the started thread first ran when the main thread had not waited: "
            "fifo gives the processor to a thread of the same priority only then"
        )
    return None


def _check_ended(setting: Setting, result: dict, figures: RunFigures) -> Optional[str]:
    if _seen(setting) and result["problem"]:
        return result["problem"]
    if not _seen(setting) and result["status"] != 0:
        return f"ended with exit status {result['status']}"
    if not _seen(setting) and result["errors"]:
        return f"wrote to standard error: {result['errors'][:80]!r}"
    if not figures.started_ran:
        return "the record shows no stretch of the started thread before the main thread ended"
    return _waited_first(setting, figures)


def _check_killed(setting: Setting, result: dict, figures: RunFigures) -> Optional[str]:
    if not _seen(setting):  # nothing ever waits there, so the started thread never runs
        if figures.started_ran:
            return "the started thread had the processor before the main thread ended"
        written = sum(
            calls
            for tid, (calls, _) in result["writes_at_kill"].items()
            if int(tid) != result["pid"]
        )
        if written:
            return f"the started thread made {written} writes before the kill"
    return _waited_first(setting, figures)


def _check_not_started(setting: Setting, result: dict, figures: RunFigures) -> Optional[str]:
    if _seen(setting) and result.get("output", "").encode("latin-1") != NOT_STARTED_OUTPUT:
        return "the output is not the banner and the line that the thread could not be started"
    if result["errors"]:
        return f"wrote to standard error: {result['errors'][:80]!r}"
    return None


CHECKS = {ENDED: _check_ended, KILLED: _check_killed, NOT_STARTED: _check_not_started}
MUST = {ENDED: "end", KILLED: "be killed at the limit", NOT_STARTED: "end without its thread"}


def problem_of(setting: Setting, result: dict, outcome: str, figures: RunFigures) -> Optional[str]:
    """What is wrong with the run, or None when it did what its policy and
    the program guarantee."""
    expected = expected_outcomes(setting)
    if outcome not in expected:
        said = result.get("problem") if outcome == ENDED and _seen(setting) else None
        return (
            f"{outcome}{f' ({said})' if said else ''}; under {setting.policy} in {setting.name} "
            f"a run must {' or '.join(MUST[o] for o in expected)}"
        )
    return CHECKS[outcome](setting, result, figures)
