"""What each policy must give, held against runs that give it and runs
that break it in the ways a fault in the program, the command or the
kernel's configuration would."""

import unittest

from tools.policies.outcomes import (
    ENDED,
    KILLED,
    NOT_STARTED,
    NOT_STARTED_OUTPUT,
    outcome_of,
    problem_of,
)
from tools.policies.run_figures import RunFigures
from tools.runs.settings import OUTPUTS, parse_settings

PID = 100


def setting(name, policy):
    return parse_settings(name, [0, 1, 2], OUTPUTS, policy)[0]


def result(status=0, problem=None, output="", writes=None, errors=""):
    return {
        "pid": PID,
        "status": status,
        "problem": problem,
        "output": output,
        "errors": errors,
        "ones": 1,
        "writes_at_kill": writes or {},
    }


def figures(threads=2, ran=True, handover="preempted"):
    return RunFigures(threads, 1000, "preempted", "", 0, ran, handover, 2)


NOT_STARTED_TEXT = NOT_STARTED_OUTPUT.decode("latin-1")

# name, setting, result, figures, outcome, the problem's words (None: none)
CASES = [
    ("other, a normal run", ("one-pipe", "other"), result(), figures(), ENDED, None),
    (
        "other, a run that broke the program's rules",
        ("one-pipe", "other"),
        result(problem='no "Vlakno 1" line'),
        figures(),
        ENDED,
        'no "Vlakno 1" line',
    ),
    ("other, killed", ("one-pipe", "other"), result(status=None), figures(), KILLED, "must end"),
    (
        "other into the null device, no started thread in the record",
        ("one-null", "other"),
        result(),
        figures(ran=False, handover="none"),
        ENDED,
        "no stretch of the started thread",
    ),
    (
        "fifo into the null device, killed, the started thread never ran",
        ("one-null", "fifo"),
        result(status=None, writes={str(PID): [5000, 49_998], "101": [0, 0]}),
        figures(ran=False, handover="none"),
        KILLED,
        None,
    ),
    (
        "fifo into the null device, killed, but the started thread wrote",
        ("one-null", "fifo"),
        result(status=None, writes={str(PID): [5000, 49_998], "101": [3, 30]}),
        figures(ran=False, handover="none"),
        KILLED,
        "the started thread made 3 writes",
    ),
    (
        "fifo into the null device, the started thread ran",
        ("one-null", "fifo"),
        result(status=None),
        figures(),
        KILLED,
        "had the processor before the main thread ended",
    ),
    (
        "fifo into the null device, ended",
        ("one-null", "fifo"),
        result(),
        figures(),
        ENDED,
        "must be killed at the limit",
    ),
    (
        "fifo into a pipe that filled",
        ("one-pipe", "fifo"),
        result(),
        figures(handover="blocked"),
        ENDED,
        None,
    ),
    (
        "fifo into a pipe, the started thread preempted the main thread",
        ("one-pipe", "fifo"),
        result(),
        figures(handover="preempted"),
        ENDED,
        "only then",
    ),
    (
        "fifo on two processors",
        ("two-pipe", "fifo"),
        result(),
        figures(handover="none"),
        ENDED,
        None,
    ),
    (
        "deadline, the thread not started",
        ("all-pipe", "deadline"),
        result(status=11, output=NOT_STARTED_TEXT),
        figures(threads=1, ran=False, handover="none"),
        NOT_STARTED,
        None,
    ),
    (
        "deadline, status 11 but another output",
        ("all-pipe", "deadline"),
        result(status=11, output=NOT_STARTED_TEXT.replace("nelze", "lze")),
        figures(threads=1, ran=False, handover="none"),
        NOT_STARTED,
        "the output is not the banner",
    ),
    (
        "deadline, the thread started after all",
        ("all-pipe", "deadline"),
        result(),
        figures(),
        ENDED,
        "must end without its thread",
    ),
]


class Outcomes(unittest.TestCase):
    def test_cases(self):
        for name, (where, policy), run, f, outcome, problem in CASES:
            with self.subTest(name):
                s = setting(where, policy)
                self.assertEqual(outcome_of(run, f), outcome)
                said = problem_of(s, run, outcome, f)
                if problem is None:
                    self.assertIsNone(said)
                else:
                    self.assertIn(problem, said or "")


if __name__ == "__main__":
    unittest.main()
