"""The settings with their new dimensions: the null device, which only a
command that does not read the output back may use, and the policies, with
the rules that keep a run possible and stoppable (a deadline task may not
be pinned; a real-time run must leave the command a processor of its own)."""

import unittest

from tools.runs.settings import (
    OUTPUTS,
    REAL_TIME_LIMIT,
    SettingError,
    default_settings,
    parse_policy,
    parse_settings,
)

# name, settings, processors the command may use, outputs it can use, policy,
# what must come out: (name, cpus, policy) of each setting, or the error's words
CASES = [
    (
        "no policy, as before",
        "one-pipe,two-pty",
        4,
        None,
        None,
        [("one-pipe", "0", None), ("two-pty", "0,1", None)],
    ),
    (
        "the null device, for a command that reads nothing back",
        "one-null",
        2,
        OUTPUTS,
        "fifo",
        [("one-null", "0", "fifo")],
    ),
    ("the null device, for one that reads the output", "one-null", 2, None, None, "null device"),
    ("deadline unpinned", "all-pipe", 2, None, "deadline", [("all-pipe", None, "deadline")]),
    (
        "deadline pinned",
        "one-pipe",
        4,
        None,
        "deadline",
        "refuses a deadline task a narrowed affinity",
    ),
    ("fifo on one of two", "one-pty", 2, None, "fifo", [("one-pty", "0", "fifo")]),
    ("fifo on the only one", "one-pty", 1, None, "fifo", "it needs 2, one of them its own"),
    ("rr on two of two", "two-pipe", 2, None, "rr", "may hold 2 processors"),
    ("rr on all of two: a thread each", "all-pipe", 2, None, "rr", "may hold 2 processors"),
    ("rr on all of three", "all-pipe", 3, None, "rr", [("all-pipe", None, "rr")]),
    ("other on the only one", "one-pipe", 1, None, "other", [("one-pipe", "0", "other")]),
]


class Settings(unittest.TestCase):
    def test_the_rules(self):
        for name, text, processors, outputs, policy, expected in CASES:
            with self.subTest(name):
                cpus = list(range(processors))
                arguments = (text, cpus) + ((outputs,) if outputs else ())
                if isinstance(expected, str):
                    with self.assertRaisesRegex(SettingError, expected):
                        parse_settings(*arguments, policy=policy)
                    continue
                settings = parse_settings(*arguments, policy=policy)
                self.assertEqual([(s.name, s.cpus, s.policy) for s in settings], expected)

    def test_the_defaults_leave_out_what_cannot_run(self):
        six = "all-pipe,one-pipe,two-pipe,all-pty,one-pty,two-pty"
        self.assertEqual(default_settings(list(range(4))), six)  # as before the null device
        self.assertEqual(default_settings([0, 1], policy="rr"), "one-pipe,one-pty")
        self.assertEqual(default_settings([0, 1, 2], policy="deadline"), "all-pipe,all-pty")
        with self.assertRaisesRegex(SettingError, "fifo in 'all-pipe' may hold 1 processor"):
            default_settings([0], policy="fifo")

    def test_a_real_time_run_spins_a_second_at_most(self):
        for policy, asked, limit in (
            ("fifo", 10.0, REAL_TIME_LIMIT),
            ("rr", 0.5, 0.5),
            ("other", 10.0, 10.0),
            (None, 10.0, 10.0),
        ):
            with self.subTest(policy):
                setting = parse_settings("one-pipe", [0, 1], policy=policy)[0]
                self.assertEqual(setting.time_limit(asked), limit)
        self.assertLessEqual(REAL_TIME_LIMIT, 1.0)

    def test_unknown_policy(self):
        with self.assertRaisesRegex(SettingError, r"unknown policy 'fast' \(known: other, "):
            parse_policy("fast")


if __name__ == "__main__":
    unittest.main()
