"""The configuration's figures and what they predict: the tick from the
kernel's configuration, the default policy's slice from the kernel itself
and by its formula on machines of every size and on kernels before and
after EEVDF, and the bands: rr's quantum within a tick, deadline's
reservation, and none for the fair policies, whose handover each run's own
state predicts."""

import unittest
from dataclasses import replace

from tools.policies.kernel_config import Machine, read_machine, slice_by_formula, tick_of
from tools.sched_state.attributes import fair_slice_ns
from tools.policies.predictions import predict


def machine(**changed) -> Machine:
    figures = Machine(
        processors=15,
        allowed_processors=15,
        kernel="7.3.0",
        tick_hz=250,
        tick_source="CONFIG_HZ in /proc/config.gz",
        rr_quantum_ms=100,
        default_slice_ns=3_000_000,
        default_slice_source="formula",
        default_slice_formula="",
        rt_throttling=False,
    )
    return replace(figures, **changed)


class Configuration(unittest.TestCase):
    def test_the_tick(self):
        for text, hz in (
            ("CONFIG_HZ_250=y\nCONFIG_HZ=250\n", 250),
            ("# CONFIG_HZ_1000 is not set\nCONFIG_HZ=1000\n", 1000),
            ("CONFIG_HZ_PERIODIC=y\n", None),
            (None, None),
        ):
            with self.subTest(text):
                self.assertEqual(tick_of(text)[0], hz)

    def test_the_default_slice_by_formula(self):
        for processors, release, slice_ns in (
            (1, "7.3.0", 700_000),
            (2, "6.6.1", 1_500_000),
            (4, "6.12.0", 2_250_000),
            (4, "6.17.0", 2_100_000),  # the base shrank to 0.7 ms
            (15, "7.3.0-fc", 2_800_000),
            (64, "7.3.0", 2_800_000),  # counted up to 8
            (2, "6.1.0-18-amd64", 6_000_000),  # CFS: half of a 12 ms period
        ):
            with self.subTest(processors=processors, release=release):
                self.assertEqual(slice_by_formula(processors, release)[0], slice_ns)

    def test_the_slice_is_the_kernels_own(self):
        own = fair_slice_ns()
        if own is None:
            self.skipTest("this kernel reports no fair slice")
        machine = read_machine()
        self.assertEqual(
            (machine.default_slice_ns, machine.default_slice_source), (own, "sched_getattr")
        )

    def test_the_bands(self):
        """rr's quantum and deadline's reservation are one band for every run;
        the fair policies' handover has none, each run is predicted from its
        own state at the creation."""
        for policy, changed, band in (
            ("other", {}, (None, None)),
            ("idle", {"default_slice_ns": 6_000_000, "tick_hz": 1000}, (None, None)),
            ("rr", {}, (96_000.0, 104_000.0)),
            ("rr", {"tick_hz": None}, (None, None)),
            ("deadline", {}, (0.0, 10_000.0)),
            ("fifo", {}, (None, None)),
        ):
            with self.subTest(policy=policy, changed=changed):
                prediction = predict(policy, machine(**changed))
                self.assertEqual((prediction.low_us, prediction.high_us), band)
        for kernel, rule in (("7.3.0", "EEVDF"), ("6.1.0-18-amd64", "CFS")):
            with self.subTest(kernel):
                words = predict("other", machine(kernel=kernel)).words
                self.assertTrue(words.startswith(f"{rule}, run by run from the state"), words)


if __name__ == "__main__":
    unittest.main()
