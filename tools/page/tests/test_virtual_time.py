"""Virtual time as the page draws it: the kernel keeps it in unsigned 64
bits and compares it signed, so a thread's virtual runtime may sit just
below 2^64 (the kernel's "negative") while the queue's next reading is just
above 0, a few µs later, not 2^64 ns away."""

import unittest

from tools.page.virtual_time import virtual_us
from tools.sched_state.placement import WRAP


class AcrossTheWrap(unittest.TestCase):
    def test_a_difference_is_read_as_the_kernel_reads_it(self):
        cases = [
            # value, reference (both ns, as the kernel keeps them), µs apart
            ("both small", 3_748_340, 1_000_000, 2748.34),
            ("the reference below 0", 3_748_340, WRAP - 168_485, 3916.825),
            ("the value below 0", WRAP - 1000, 2000, -3.0),
            ("the same", WRAP - 5, WRAP - 5, 0.0),
        ]
        for what, value, reference, apart in cases:
            with self.subTest(what):
                self.assertAlmostEqual(virtual_us(value, reference), apart, places=3)


if __name__ == "__main__":
    unittest.main()
