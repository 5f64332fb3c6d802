"""The kernel's fields found by role whatever the kernel calls them, and the
state file read back exactly as bpftrace wrote it; a file that does not fit
its header is refused, never half read."""

import tempfile
import unittest
from pathlib import Path

from tools.sched_state.fields import Unavailable, choose, members
from tools.sched_state.program import bpftrace_program
from tools.sched_state.reading import StateError, queue_average, read_state

# Members as `bpftrace -lv 'struct X'` prints them, cut to what matters.
ENTITY_7_3 = """struct sched_entity {
	struct load_weight load;
	u64 deadline;
	u64 sum_exec_runtime;
	u64 prev_sum_exec_runtime;
	u64 vruntime;
	s64 vlag;
	u64 vprot;
	u64 slice;
	struct sched_entity *parent;
	struct cfs_rq *cfs_rq;
};"""
QUEUE_7_3 = """struct cfs_rq {
	struct load_weight load;
	unsigned int nr_queued;
	s64 sum_w_vruntime;
	u64 sum_weight;
	u64 zero_vruntime;
	unsigned int sum_shift;
	struct sched_entity *curr;
};"""
# As Debian 12's Linux 6.1 prints them (its weight a "long unsigned int").
ENTITY_6_1 = """struct sched_entity {
	struct load_weight load;
	struct rb_node run_node;
	unsigned int on_rq;
	u64 exec_start;
	u64 sum_exec_runtime;
	u64 vruntime;
	u64 prev_sum_exec_runtime;
	struct cfs_rq *cfs_rq;
};"""
QUEUE_6_1 = """struct cfs_rq {
	struct load_weight load;
	unsigned int nr_running;
	unsigned int h_nr_running;
	u64 min_vruntime;
	struct sched_entity *curr;
};"""
WEIGHT_6_1 = "struct load_weight {\n\tlong unsigned int weight;\n\tu32 inv_weight;\n};"
QUEUE_6_6 = """struct cfs_rq {
	struct load_weight load;
	unsigned int nr_running;
	s64 avg_vruntime;
	u64 avg_load;
	u64 min_vruntime;
};"""
WEIGHT = "struct load_weight {\n\tunsigned long weight;\n\tu32 inv_weight;\n};"


def structs(entity, queue, weight=WEIGHT):
    return {
        "sched_entity": members(entity),
        "cfs_rq": members(queue),
        "load_weight": members(weight),
    }


class FieldsByRole(unittest.TestCase):
    def test_each_kernel_read_for_what_it_has(self):
        cases = [
            (
                "7.3",
                ENTITY_7_3,
                QUEUE_7_3,
                {"base": "zero_vruntime", "weighted_sum": "sum_w_vruntime", "protection": "vprot"},
                [],
            ),
            (
                "6.6",
                ENTITY_7_3,
                QUEUE_6_6,
                {"base": "min_vruntime", "weighted_sum": "avg_vruntime", "weight_sum": "avg_load"},
                ["shift"],
            ),
            (
                "6.1",
                ENTITY_6_1,
                QUEUE_6_1,
                {
                    "base": "min_vruntime",
                    "queued": "nr_running",
                    "weight": "load.weight",
                    "picked_runtime": "prev_sum_exec_runtime",
                    "load": "load.weight",
                },
                ["deadline", "slice", "lag", "protection", "weighted_sum", "weight_sum", "shift"],
                WEIGHT_6_1,
            ),
        ]
        for kernel, entity, queue, expected, missing, *weight in cases:
            with self.subTest(kernel=kernel):
                fields = choose(structs(entity, queue, *weight))
                roles = fields.roles()
                for role, name in expected.items():
                    self.assertEqual(roles[role], name)
                self.assertEqual(fields.missing, missing)

    def test_signedness_comes_from_the_type(self):
        fields = choose(structs(ENTITY_7_3, QUEUE_7_3))
        self.assertEqual(fields.as_json()["signed"], ["lag", "weighted_sum"])
        # "long unsigned int" is unsigned, though it begins with "long".
        self.assertEqual(choose(structs(ENTITY_6_1, QUEUE_6_1, WEIGHT_6_1)).as_json()["signed"], [])

    def test_the_group_entity_through_parent_where_the_kernel_groups_tasks(self):
        """Linux 7.3 has `parent` (fair group scheduling): its entity's
        fields are read through it, with its queue's count; 6.1's entity
        here has none, and none is read."""
        grouped = choose(structs(ENTITY_7_3, QUEUE_7_3)).as_json()
        self.assertEqual(
            grouped["group"],
            {
                "vruntime": "parent->vruntime",
                "deadline": "parent->deadline",
                "protection": "parent->vprot",
                "slice": "parent->slice",
                "weight": "parent->load.weight",
            },
        )
        self.assertEqual(grouped["group_queue"], {"queued": "parent->cfs_rq->nr_queued"})
        self.assertNotIn("group", choose(structs(ENTITY_6_1, QUEUE_6_1, WEIGHT_6_1)).as_json())
        program = bpftrace_program(choose(structs(ENTITY_7_3, QUEUE_7_3)), 0xFFFF, "vlakna")
        self.assertIn("$t->se.parent->vprot", program)
        self.assertIn("$t->se.parent->cfs_rq->nr_queued", program)
        self.assertIn("$e->parent->load.weight", program)

    def test_a_kernel_without_the_virtual_runtime_is_refused(self):
        with self.assertRaisesRegex(Unavailable, "vruntime"):
            choose(structs(ENTITY_7_3.replace("u64 vruntime;", ""), QUEUE_7_3))


HEADER = """# vlakna scheduler state
# kernel 7.3.0 x86_64
# tick tick_nohz_handler
# fields {"entity":{"vruntime":"vruntime","deadline":"deadline","weight":"load.weight","runtime":"sum_exec_runtime"},"queue":{"base":"zero_vruntime","weighted_sum":"sum_w_vruntime","weight_sum":"sum_weight","shift":"sum_shift"},"signed":["weighted_sum"],"missing":[]}
ready
"""


def state_file(body: str) -> Path:
    folder = Path(tempfile.mkdtemp(prefix="state-test-"))
    path = folder / "state.txt"
    path.write_text(HEADER + body, encoding="ascii")
    return path


class StateFile(unittest.TestCase):
    def test_every_kind_read_in_time_order(self):
        path = state_file(
            "O 3000 0 10 0 11 500 900 1048576 70 600 -52428800 1048576 0\n"
            "T 2000 0 10 450 900 1048576 60 600 -52428800 1048576 0\n"
            "T 2100 3 0\n"
            "I 3010 0 11 10 queue 550 800 1048576 5 600 0 1048576 0\n"
            "I 4000 1 11 0 none\n"
            "N 1000 0 10 11 300 900 1048576 40 600 0 0 0\n"
            "Y 3500 0 11\n"
            "X 2000 0 10 tick 31026\n"
        )
        state = read_state(path)
        self.assertEqual(state.kernel, "7.3.0 x86_64")
        self.assertEqual(
            [s.kind for s in state.samples],
            ["wakeup-new", "tick", "interrupt", "tick", "out", "in", "yield", "in"],
        )
        out = state.samples[4]
        self.assertEqual((out.tid, out.other, out.state), (10, 11, 0))
        self.assertEqual(out.entity["deadline"], 900)
        self.assertEqual(out.queue["weighted_sum"], -52428800)
        self.assertEqual(state.samples[5].source, "queue")
        self.assertEqual(state.samples[7].entity, {})  # after another task: not read
        self.assertEqual(len(state.ticks), 2)
        self.assertEqual(state.samples[2].other, 31026)
        # The numbers at the new thread's wake-up are its parent's.
        self.assertEqual(state.samples[0].other, 11)
        self.assertIn("wakeup-new", [s.kind for s in state.of(10)])
        self.assertNotIn("wakeup-new", [s.kind for s in state.of(11)])

    def test_the_group_entity_read_where_the_header_names_it(self):
        """A line carries the group's entity and its queue's count after the
        entity and the queue; zeros (the root group) read as no group. A
        record made before they were read, whose header names none, reads
        as before."""
        grouped = HEADER.replace(
            '"missing":[]}',
            '"missing":[],"group":{"vruntime":"parent->vruntime","protection":"parent->vprot",'
            '"weight":"parent->load.weight"},"group_queue":{"queued":"parent->cfs_rq->nr_queued"}}',
        )
        path = state_file("")
        path.write_text(
            grouped
            + "T 2000 0 10 450 900 1048576 60 600 -52428800 1048576 0 7000 6000 699050 2\n"
            + "T 6000 0 10 450 900 1048576 60 600 -52428800 1048576 0 0 0 0 0\n",
            encoding="ascii",
        )
        grouped_tick, root_tick = read_state(path).samples
        self.assertEqual(
            grouped_tick.group,
            {"vruntime": 7000, "protection": 6000, "weight": 699050, "queue queued": 2},
        )
        self.assertEqual(root_tick.group, {})
        self.assertEqual(
            read_state(state_file("T 2000 0 10 450 900 1048576 60 600 -5 1048576 0\n"))
            .samples[0]
            .group,
            {},
        )

    def test_a_line_that_does_not_fit_its_header_is_refused(self):
        for body in ("O 3000 0 10 0 11 500 900\n", "Q 1 2 3\n", "T x 0 0\n"):
            with self.subTest(body=body):
                with self.assertRaises(StateError):
                    read_state(state_file(body))

    def test_a_file_of_something_else_is_refused(self):
        path = state_file("")
        path.write_text("Attaching 5 probes...\n")
        with self.assertRaisesRegex(StateError, "not a file of the scheduler's state"):
            read_state(path)


class Average(unittest.TestCase):
    def test_the_average_holds_the_running_entity(self):
        # One waiting thread 50 µs behind the base, the running one 100 µs
        # ahead, equal weights: the average lies halfway, 25 µs ahead.
        queue = {"base": 1000, "weighted_sum": -50 * 1048576, "weight_sum": 1048576, "shift": 0}
        running = {"vruntime": 1100, "weight": 1048576}
        self.assertEqual(queue_average(queue, running), 1025)

    def test_no_sums_no_average(self):
        self.assertIsNone(queue_average({"base": 5}, {"vruntime": 9, "weight": 1024}))


if __name__ == "__main__":
    unittest.main()
