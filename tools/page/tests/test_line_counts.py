"""The page's counts of "Vlakno 2" lines before the first "Vlakno 1": which
earlier count each is compared with, and which factor the comparison
names, the time to the handover or what a line cost."""

import unittest

from tools.page.line_counts import Count, Ledger, compare


def count(section="runs", lines=1000.0, printing_us=None, line_us=0.04, policy="other", **more):
    return Count(
        section,
        more.pop("kind", "runs"),
        more.pop("setting", "one-pipe"),
        policy,
        lines,
        more.pop("low", lines),
        more.pop("high", lines),
        more.pop("runs", 10),
        recorded=more.pop("recorded", False),
        writes_traced=more.pop("writes_traced", False),
        where="on this machine",
        day="2027-01-02",
        printing_us=printing_us,
        line_us=line_us,
    )


class Comparing(unittest.TestCase):
    def test_the_factor_that_sets_two_counts_apart_is_named(self):
        reference = count(lines=100_000, low=80_000, high=120_000, printing_us=4000, line_us=0.04)
        cases = [
            # lines, ms to the handover, µs a line: the cause named
            ("the record's cost of a line", 600, 3900, 6.5, "cost"),
            ("a later handover", 250_000, 10_000, 0.04, "time"),
            ("both", 8000, 1300, 0.166, "both"),
            ("about the same", 90_000, 3700, 0.041, "same"),
            ("no time measured", 20_000, None, 0.04, "unknown"),
            ("a median of 0", 0, 100, None, "zero"),
        ]
        for what, lines, printing, cost, cause in cases:
            with self.subTest(what):
                found = compare(count(lines=lines, printing_us=printing, line_us=cost), reference)
                self.assertEqual(found["cause"], cause)
                self.assertEqual(found["reference"]["lines"], 100_000)

    def test_about_as_many_means_within_half_as_much_again_never_inside_a_wide_range(self):
        # A set with first-write runs and whole ticks' worth spans nearly everything.
        first_writes = count(lines=19, low=19, high=122_661, printing_us=600, line_us=0.04)
        spread = count(lines=100_000, low=19, high=166_000, printing_us=4000, line_us=0.04)
        single = count(lines=100_000, runs=1, printing_us=4000, line_us=0.04)
        cases = [
            # what, the count, the earlier count: the cause named
            (
                "inside a first-write set's range",
                count(lines=107_860, printing_us=4300),
                first_writes,
                "first write there",
            ),
            (
                "a first-write set against an ordinary one",
                count(lines=19, printing_us=1),
                spread,
                "first write here",
            ),
            ("two first-write sets", count(lines=19, printing_us=600), first_writes, "same"),
            (
                "inside the range, 2.5 times fewer",
                count(lines=40_000, printing_us=1600),
                spread,
                "time",
            ),
            ("1.2 times more", count(lines=120_000, printing_us=4800), spread, "same"),
            (
                "two single runs 1.4 times apart",
                count(lines=70_000, runs=1, printing_us=2800),
                single,
                "same",
            ),
            (
                "two single runs 1.6 times apart",
                count(lines=62_000, runs=1, printing_us=2480),
                single,
                "time",
            ),
        ]
        for what, found, reference, cause in cases:
            with self.subTest(what):
                self.assertEqual(compare(found, reference, first_write=19)["cause"], cause)

    def test_the_factors_are_said_as_times_at_least_one_and_which_way(self):
        found = compare(
            count(lines=600, printing_us=2000, line_us=4.0),
            count(lines=100_000, printing_us=4000, line_us=0.04),
        )
        self.assertAlmostEqual(found["lines_factor"], 100_000 / 600)
        self.assertTrue(found["fewer"])
        self.assertAlmostEqual(found["time_factor"], 2.0)
        self.assertFalse(found["later"])
        self.assertAlmostEqual(found["cost_factor"], 100.0)
        self.assertTrue(found["dearer"])

    def test_unrecorded_runs_get_their_time_to_the_handover_as_an_estimate(self):
        ledger = Ledger()
        added = ledger.add(count(lines=50_000, printing_us=None, line_us=0.04))
        self.assertAlmostEqual(added.printing_us, 2000.0)
        self.assertTrue(added.estimated)
        measured = ledger.add(count(section="timeline", lines=10, printing_us=100, line_us=10))
        self.assertFalse(measured.estimated)


class TheCountComparedWith(unittest.TestCase):
    def test_is_the_first_earlier_one_of_its_setting_and_policy_in_another_section(self):
        ledger = Ledger()
        pipe = ledger.add(count(lines=90_000))
        ledger.add(count(lines=2000, setting="one-pty"))
        recorded = ledger.add(count(section="timeline", lines=19, kind="recorded run"))
        unrecorded = ledger.add(count(section="timeline", lines=86_000))
        rr = ledger.add(count(section="policies", lines=750_000, policy="rr"))
        other = ledger.add(count(section="policies", lines=99_000))
        self.assertIsNone(ledger.reference(pipe))  # the first is compared with nothing
        self.assertIs(ledger.reference(recorded), pipe)
        self.assertIs(ledger.reference(unrecorded), pipe)  # not its own section's count
        self.assertIs(ledger.reference(other), pipe)
        self.assertIsNone(ledger.reference(rr))  # no earlier count of its policy
        self.assertEqual(
            [c["lines"] for c in ledger.of_setting("one-pipe")], [90_000, 19, 86_000, 99_000]
        )


if __name__ == "__main__":
    unittest.main()
