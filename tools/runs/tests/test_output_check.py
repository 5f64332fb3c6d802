"""The checker against outputs of real runs (recorded from the program) and
outputs broken in the ways a fault in the program would break them."""

import unittest
from pathlib import Path

from tools.runs.output_check import (
    BANNER,
    CLOSING,
    OTHER,
    PROMPT,
    check_output,
    check_run,
    is_shortest,
)

RECORDED = Path(__file__).parent / "recorded"


def recorded(name: str) -> bytes:
    return (RECORDED / name).read_bytes()


def output(*lines: str, prompt: bytes = PROMPT) -> bytes:
    """A run's output from its thread lines, between banner and closing line."""
    return (
        b"".join(line + b"\r\n" for line in [BANNER, *(l.encode() for l in lines), CLOSING])
        + prompt
    )


ALTERNATING = recorded("pty-alternating.out")  # 2 1 2 1 2, at a pty on one processor
STARTED_FIRST = recorded(
    "pipe-started-thread-first.out"
)  # 21 "Vlakno 1" lines before the first "Vlakno 2"
MAIN_FIRST = recorded("pipe-main-thread-first.out")  # 250 "Vlakno 2" lines, then 1, then 2


def edited(text: bytes, old: bytes, new: bytes, count: int = 1) -> bytes:
    assert old in text, old
    return text.replace(old, new, count)


# name, output, (ones, twos, "Vlakno 2" lines before the first "Vlakno 1"), segments
GOOD = [
    ("recorded, alternating", ALTERNATING, (2, 3, 1), [(2, 1), (1, 1), (2, 1), (1, 1), (2, 1)]),
    (
        "recorded, started thread first",
        STARTED_FIRST,
        (21, 3, 0),
        [(1, 19), (2, 1), (1, 1), (2, 1), (1, 1), (2, 1)],
    ),
    ("recorded, main thread first", MAIN_FIRST, (1, 251, 250), [(2, 250), (1, 1), (2, 1)]),
    (
        "shortest, 2 1 2",
        output("Vlakno 2", "Vlakno 1", "Vlakno 2"),
        (1, 2, 1),
        [(2, 1), (1, 1), (2, 1)],
    ),
    ("shortest, 1 2 2", output("Vlakno 1", "Vlakno 2", "Vlakno 2"), (1, 2, 0), [(1, 1), (2, 2)]),
    ("shortest, 2 2 1", output("Vlakno 2", "Vlakno 2", "Vlakno 1"), (1, 2, 2), [(2, 2), (1, 1)]),
    (
        "long, started thread first",
        output(*["Vlakno 1"] * 30000, "Vlakno 2", "Vlakno 1", "Vlakno 2"),
        (30001, 2, 0),
        [(1, 30000), (2, 1), (1, 1), (2, 1)],
    ),
]

LATE_ONE = edited(ALTERNATING, PROMPT, b"Vlakno 1\r\n" + PROMPT)

# name, output, what the checker must say is wrong
BROKEN = [
    ('"Vlakno 1" after the closing line', LATE_ONE, 'a "Vlakno 1" line after the closing line'),
    (
        "mixed line",
        edited(ALTERNATING, b"Vlakno 1\r\nVlakno 2", b"VlakVlakno 2\r\nno 1"),
        "neither thread's",
    ),
    (
        "two lines on one",
        edited(MAIN_FIRST, b"Vlakno 1\r\n", b"Vlakno 1Vlakno 2\r\n"),
        "neither thread's",
    ),
    (
        "a line of neither thread",
        output("Vlakno 2", "Vlakno 3", "Vlakno 1", "Vlakno 2"),
        "neither thread's",
    ),
    ("missing prompt", edited(ALTERNATING, PROMPT, b""), "does not end with the prompt"),
    ("prompt cut short", ALTERNATING[:-4], "does not end with the prompt"),
    ("prompt with a line end", ALTERNATING + b"\r\n", "prompt is not the very end"),
    (
        "text after the prompt",
        ALTERNATING + b"Runtime error 101 at $0000000000401000\r\n\r\n",
        "prompt is not the very end",
    ),
    ("bare LF line end", edited(ALTERNATING, b"Vlakno 1\r\n", b"Vlakno 1\n"), "CR or LF"),
    ("CR CR LF line end", edited(MAIN_FIRST, b"Vlakno 2\r\n", b"Vlakno 2\r\r\n"), "CR or LF"),
    (
        "banner not first",
        edited(ALTERNATING, BANNER + b"\r\n", b"Vlakno 2\r\n" + BANNER + b"\r\n"),
        "banner",
    ),
    ("no banner", edited(ALTERNATING, BANNER + b"\r\n", b""), "banner"),
    ("no closing line", edited(ALTERNATING, CLOSING + b"\r\n", b""), "no closing line"),
    (
        '"Vlakno 2" after the closing line',
        edited(ALTERNATING, PROMPT, b"Vlakno 2\r\n" + PROMPT),
        "after the closing line",
    ),
    (
        "closing line twice",
        edited(ALTERNATING, PROMPT, CLOSING + b"\r\n" + PROMPT),
        "after the closing line",
    ),
    ('no "Vlakno 1"', output("Vlakno 2", "Vlakno 2", "Vlakno 2"), 'no "Vlakno 1"'),
    ('one "Vlakno 2"', output("Vlakno 1", "Vlakno 2", "Vlakno 1"), 'fewer than two "Vlakno 2"'),
    ("no thread lines", output(), 'no "Vlakno 1"'),
    ("nothing at all", b"", "does not end with the prompt"),
]


class GoodOutputs(unittest.TestCase):
    def test_counted_and_cut_into_segments(self):
        for name, text, (ones, twos, before), segments in GOOD:
            with self.subTest(name):
                checked = check_output(text)
                self.assertIsNone(checked.problem)
                self.assertEqual(
                    (checked.ones, checked.twos, checked.twos_before_first_one),
                    (ones, twos, before),
                )
                self.assertEqual(
                    list(zip(checked.segments.kinds, checked.segments.lengths)), segments
                )
                self.assertEqual(checked.segments.switches(), len(segments) - 1)

    def test_shortest_runs_are_the_ones_with_three_lines(self):
        for name, text, (ones, twos, _), _ in GOOD:
            with self.subTest(name):
                self.assertEqual(is_shortest(check_output(text)), (ones, twos) == (1, 2))


class BrokenOutputs(unittest.TestCase):
    def test_what_is_wrong_is_named(self):
        for name, text, problem in BROKEN:
            with self.subTest(name):
                checked = check_output(text)
                self.assertIsNotNone(checked.problem)
                self.assertIn(problem, checked.problem)
                self.assertFalse(is_shortest(checked))

    def test_a_broken_run_is_still_counted_and_drawn_line_by_line(self):
        checked = check_output(LATE_ONE)
        self.assertEqual((checked.ones, checked.twos, checked.twos_before_first_one), (3, 3, 1))
        # Banner, the thread lines, closing line, the late line and the prompt.
        self.assertEqual(
            list(zip(checked.segments.kinds, checked.segments.lengths)),
            [(OTHER, 1), (2, 1), (1, 1), (2, 1), (1, 1), (2, 1), (OTHER, 1), (1, 1), (OTHER, 1)],
        )
        self.assertEqual(checked.segments.switches(), 4)  # only thread lines next to each other


class HowARunEnded(unittest.TestCase):
    CASES = [
        ("exit status 0", ALTERNATING, 0, b"", None),
        ("exit status 3", ALTERNATING, 3, b"", "ended with exit status 3"),
        ("killed by a signal", ALTERNATING[:100], -9, b"", "ended by signal 9"),
        ("killed at the time limit", ALTERNATING, None, b"", "did not end within 2.5 s"),
        ("wrote to standard error", ALTERNATING, 0, b"oops\n", "standard error"),
        ("broken output, status 0", ALTERNATING + b"\r\n", 0, b"", "prompt is not the very end"),
    ]

    def test_status_and_standard_error_count(self):
        for name, text, status, errors, problem in self.CASES:
            with self.subTest(name):
                checked = check_run(text, status, errors, 2.5)
                if problem is None:
                    self.assertIsNone(checked.problem)
                else:
                    self.assertIn(problem, checked.problem or "")


if __name__ == "__main__":
    unittest.main()
