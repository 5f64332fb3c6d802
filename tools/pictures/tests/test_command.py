"""The whole pictures command, run as `make pictures` runs it: against the
release program with a few runs per setting, against a stand-in that breaks
the rules, and with options it must refuse."""

import csv
import os
import re
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from PIL import Image

from tools.paths import RELEASE_PROGRAM as PROGRAM
from tools.testing.commands import STAND_IN, count_lines, run_tool

RUNS = 4
SVG = "{http://www.w3.org/2000/svg}"


def command(*args, cpus=None, env=None):
    """Runs the command with `args`; `cpus` narrows the processors it may use."""
    return run_tool("pictures", *args, cpus=cpus, env=env, timeout=120)


def read_csv(folder: Path):
    with open(folder / "runs.csv", newline="", encoding="utf-8") as file:
        return list(csv.DictReader(file))


def ids_in(svg: Path) -> dict:
    return {
        element.get("id"): element for element in ElementTree.parse(svg).iter() if element.get("id")
    }


def twos_before_first_one(data: bytes):
    first = re.search(rb"\nVlakno 1\r\n", data)
    return None if first is None else count_lines(data[: first.start() + 1], b"Vlakno 2")


def switches(data: bytes) -> int:
    thread_lines = re.findall(rb"(?<=\n)Vlakno ([12])(?=\r\n)", data)
    return sum(1 for a, b in zip(thread_lines, thread_lines[1:]) if a != b)


def strip_runs(ids: dict, setting: str) -> set:
    """The run numbers that have a strip of `setting` in the strip picture."""
    found = (re.fullmatch(rf"strip-{setting}-run(\d+)-.*", name) for name in ids)
    return {int(match.group(1)) for match in found if match}


class RealProgram(unittest.TestCase):
    """A few runs of the release program in every setting, outputs kept."""

    @classmethod
    def setUpClass(cls):
        cls.folder = Path(
            cls.enterClassContext(tempfile.TemporaryDirectory(prefix="vlakna-pictures-"))
        )
        cls.result = command(
            "--runs",
            str(RUNS),
            "--keep-outputs",
            "--out",
            str(cls.folder),
            "--program",
            str(PROGRAM),
        )
        cls.rows = read_csv(cls.folder) if cls.result.returncode == 0 else []
        cls.settings = sorted({row["setting"] for row in cls.rows})

    def setUp(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)

    def test_a_row_for_every_run_of_every_setting(self):
        expected = {"all-pipe", "one-pipe", "all-pty", "one-pty"}
        if len(os.sched_getaffinity(0)) >= 2:
            expected |= {"two-pipe", "two-pty"}
        self.assertEqual(set(self.settings), expected)
        self.assertEqual(
            sorted((row["setting"], int(row["run"])) for row in self.rows),
            sorted((setting, run) for setting in expected for run in range(1, RUNS + 1)),
        )
        self.assertEqual(
            list(self.rows[0]),
            [
                "setting",
                "run",
                "vlakno_1_lines",
                "vlakno_2_lines",
                "vlakno_2_before_first_vlakno_1",
                "switches",
                "exit_status",
                "wall_time_s",
                "problem",
            ],
        )

    def test_counts_agree_with_the_saved_outputs(self):
        for row in self.rows:
            with self.subTest(setting=row["setting"], run=row["run"]):
                data = (
                    self.folder / "outputs" / f"{row['setting']}-{int(row['run']):04d}.out"
                ).read_bytes()
                self.assertTrue(data.startswith(b"Hlavni program: Spoustime"))
                self.assertEqual(int(row["vlakno_1_lines"]), count_lines(data, b"Vlakno 1"))
                self.assertEqual(int(row["vlakno_2_lines"]), count_lines(data, b"Vlakno 2"))
                self.assertEqual(
                    int(row["vlakno_2_before_first_vlakno_1"]), twos_before_first_one(data)
                )
                self.assertEqual(int(row["switches"]), switches(data))
                self.assertEqual((row["exit_status"], row["problem"]), ("0", ""))
                self.assertGreater(float(row["wall_time_s"]), 0)

    def test_pictures_are_valid_png_files(self):
        for name in ("distributions.png", "strips.png"):
            with self.subTest(name), Image.open(self.folder / name) as picture:
                self.assertEqual(picture.format, "PNG")
                self.assertGreater(min(picture.size), 300)
                picture.verify()

    def test_distributions_show_every_run_of_every_setting_and_its_shortest_share(self):
        ids = ids_in(self.folder / "distributions.svg")
        for setting in self.settings:
            rows = [row for row in self.rows if row["setting"] == setting]
            shortest = sum(
                1 for row in rows if (row["vlakno_1_lines"], row["vlakno_2_lines"]) == ("1", "2")
            )
            with self.subTest(setting):
                for thread in (1, 2):
                    series = ids[f"vlakno{thread}-{setting}"]
                    self.assertEqual(len(series.findall(f".//{SVG}use")), RUNS, "one dot per run")
                    self.assertIn(f"box-vlakno{thread}-{setting}", ids)
                text = "".join(ids[f"shortest-{setting}"].itertext())
                self.assertIn(f"({shortest} of {RUNS})", text)
        self.assertFalse([name for name in ids if name.startswith("broken-")])

    def test_strips_show_the_fewest_median_and_most_lines_and_most_switches(self):
        ids = ids_in(self.folder / "strips.svg")
        for setting in self.settings:
            rows = [row for row in self.rows if row["setting"] == setting]
            by_lines = sorted(
                rows,
                key=lambda row: (
                    int(row["vlakno_1_lines"]) + int(row["vlakno_2_lines"]),
                    int(row["run"]),
                ),
            )
            expected = {int(by_lines[index]["run"]) for index in (0, (len(by_lines) - 1) // 2, -1)}
            switching = max(rows, key=lambda row: (int(row["switches"]), -int(row["run"])))
            if int(switching["switches"]) > max(
                int(row["switches"]) for row in rows if int(row["run"]) in expected
            ):
                expected.add(int(switching["run"]))
            with self.subTest(setting):
                self.assertEqual(strip_runs(ids, setting), expected)
                for run in expected:
                    self.assertTrue(
                        any(name.startswith(f"strip-{setting}-run{run}-vlakno1") for name in ids)
                    )
                    self.assertTrue(
                        any(name.startswith(f"strip-{setting}-run{run}-vlakno2") for name in ids)
                    )

    def test_progress_and_summary(self):
        for setting in self.settings:
            self.assertRegex(self.result.stdout, rf"{setting}\s+│\s+{RUNS}\s+│\s+0\s+│")
            self.assertRegex(self.result.stderr, rf"{RUNS}/{RUNS} broken: 0")
        self.assertIn(str(self.folder / "runs.csv"), self.result.stdout)


class BrokenRuns(unittest.TestCase):
    """Runs of a stand-in that breaks the rules are counted, drawn in the
    broken colour, and make the command end with status 1."""

    def run_stand_in(self, mode, *args):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="vlakna-pictures-")))
        pids = folder / "pids"
        started = time.monotonic()
        result = command(
            "--out",
            str(folder),
            "--program",
            str(STAND_IN),
            *args,
            env={"STAND_IN": mode, "STAND_IN_PIDS": str(pids)},
        )
        return (
            folder,
            result,
            time.monotonic() - started,
            [int(pid) for pid in pids.read_text().split()],
        )

    def test_a_late_line_is_counted_drawn_and_fails_the_command(self):
        folder, result, _, _ = self.run_stand_in(
            "late-one", "--runs", "2", "--settings", "all-pipe,one-pty"
        )
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("4 of 4 runs broke an expectation", result.stderr.splitlines()[-1])
        rows = read_csv(folder)
        self.assertEqual(len(rows), 4)
        for row in rows:
            self.assertEqual(row["problem"], 'a "Vlakno 1" line after the closing line')
            self.assertEqual(
                (row["vlakno_1_lines"], row["vlakno_2_lines"], row["exit_status"]), ("2", "2", "0")
            )
        distributions = ids_in(folder / "distributions.svg")
        strips = ids_in(folder / "strips.svg")
        for setting in ("all-pipe", "one-pty"):
            with self.subTest(setting):
                self.assertEqual(
                    len(distributions[f"broken-vlakno1-{setting}"].findall(f".//{SVG}use")), 2
                )
                self.assertIn("broken: 2", "".join(distributions[f"shortest-{setting}"].itertext()))
                self.assertIn(f"strip-{setting}-run1-broken", strips)

    def test_what_a_crashing_run_wrote_last_is_read(self):
        folder, result, _, _ = self.run_stand_in(
            "crash", "--runs", "2", "--settings", "all-pipe,all-pty"
        )
        self.assertEqual(result.returncode, 1, result.stderr)
        for row in read_csv(folder):
            self.assertEqual(
                (row["exit_status"], row["problem"]), ("3", "ended with exit status 3")
            )
            self.assertEqual((row["vlakno_1_lines"], row["vlakno_2_lines"]), ("1", "5001"))

    def test_a_run_past_the_time_limit_is_killed_and_counted(self):
        folder, result, seconds, pids = self.run_stand_in(
            "hang", "--runs", "1", "--settings", "all-pipe,all-pty", "--time-limit", "0.5"
        )
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertLess(seconds, 30)
        for row in read_csv(folder):
            self.assertEqual((row["exit_status"], row["problem"]), ("", "did not end within 0.5 s"))
            self.assertGreaterEqual(float(row["wall_time_s"]), 0.5)
        self.assertEqual(len(pids), 2)
        for pid in pids:
            with self.assertRaises(ProcessLookupError):
                os.kill(pid, 0)


class Refusals(unittest.TestCase):
    """What stops the command before any run: one line, status 2, nothing written."""

    def test_one_clear_line_and_status_2(self):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="vlakna-pictures-")))
        a_file = folder / "a-file"
        a_file.write_text("")
        cases = [
            ("runs not a number", ["--runs", "many"], "--runs"),
            ("no runs", ["--runs", "0"], "at least 1"),
            ("time limit below 0", ["--time-limit", "-1"], "--time-limit"),
            ("unknown setting", ["--settings", "all-file"], "unknown setting 'all-file'"),
            ("the null device", ["--settings", "one-null"], "cannot read what the program printed"),
            ("unknown policy", ["--policy", "fast"], "unknown policy 'fast'"),
            ("deadline pinned", ["--policy", "deadline", "--settings", "one-pty"], "narrowed"),
            ("setting twice", ["--settings", "one-pty,one-pty"], "given twice"),
            ("unknown option", ["--colour"], "unrecognized arguments: --colour"),
            ("no program", ["--program", str(folder / "vlakna")], "no program at"),
            (
                "output folder under a file",
                ["--out", str(a_file / "pictures")],
                "cannot write into",
            ),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                arguments = ["--program", str(PROGRAM), "--out", str(folder / "out"), *args]
                result = command(*arguments)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("pictures: "), result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertFalse((folder / "out" / "runs.csv").exists())

    def test_two_processors_need_two(self):
        cpu = min(os.sched_getaffinity(0))
        result = command("--settings", "two-pty", "--program", str(PROGRAM), cpus={cpu})
        self.assertEqual(result.returncode, 2)
        self.assertEqual(
            result.stderr,
            "pictures: setting 'two-pty' needs 2 processors, this command may use 1\n",
        )

    @unittest.skipUnless(os.geteuid() == 0, "needs root for a real-time policy")
    def test_a_real_time_policy_needs_a_processor_of_the_commands_own(self):
        cpu = min(os.sched_getaffinity(0))
        result = command("--policy", "fifo", "--program", str(PROGRAM), cpus={cpu})
        self.assertEqual(result.returncode, 2)
        self.assertRegex(
            result.stderr,
            r"^pictures: fifo in 'all-pipe' may hold 1 processor .* "
            r"it needs 2, one of them its own to stop the run\n$",
        )

    def test_under_a_policy(self):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="vlakna-pictures-")))
        result = command(
            "--policy",
            "batch",
            "--settings",
            "one-pipe",
            "--runs",
            "2",
            "--out",
            str(folder),
            "--program",
            str(PROGRAM),
        )
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([row["problem"] for row in read_csv(folder)], ["", ""])
        self.assertIn(
            "taskset -c 0, pipe, batch",
            "".join(ids_in(folder / "distributions.svg")["axes_1"].itertext()),
        )

    def test_on_one_processor_the_default_leaves_two_out(self):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="vlakna-pictures-")))
        cpu = min(os.sched_getaffinity(0))
        result = command("--runs", "1", "--out", str(folder), "--program", str(PROGRAM), cpus={cpu})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(
            sorted(row["setting"] for row in read_csv(folder)),
            ["all-pipe", "all-pty", "one-pipe", "one-pty"],
        )


if __name__ == "__main__":
    unittest.main()
