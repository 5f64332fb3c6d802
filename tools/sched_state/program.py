"""The bpftrace program that reads the scheduler's state, written for the
fields this kernel has (fields.py) and its tick handler's address.

It prints one line an event, its first word the kind:
  T TIME CPU TID [ENTITY QUEUE GROUP]   a timer tick (its handler's start), and,
                                    when a thread of the program was running,
                                    that thread's state once the tick had
                                    updated it (at the handler's end)
  O TIME CPU TID STATE NEXT ENTITY QUEUE GROUP   a thread of the program leaving
  I TIME CPU TID PREV SOURCE [ENTITY QUEUE GROUP]   a thread of the program coming
  W TIME CPU TID WAKER ENTITY QUEUE GROUP  a thread of the program woken
  N TIME CPU PARENT TID ENTITY QUEUE GROUP  the program's new thread TID made
                                    runnable by PARENT, with PARENT's state
  Y TIME CPU TID                    a thread of the program yielding the
                                    processor (sched_yield)
  X TIME CPU TID WHAT NS            interrupt work done while a thread of the
                                    program ran: the tick's handler ("tick")
                                    or a soft interrupt ("softirq-N"), how long
ENTITY, QUEUE and GROUP are the values of the chosen fields in their order,
GROUP those of the group's entity the thread's is queued under (through
`parent`) and of that entity's queue (`parent->cfs_rq`); zeros in the root
group, none where the kernel keeps no groups. The
kernel's `sched_switch` fires before the switch: the task leaving is still
`curtask`, and its queue's `curr` is already the entity coming (where both
belong to one queue). Each thread's task is remembered from its first
switch off a processor or tick, and read directly after that (SOURCE
"task"); before, a thread coming after another of the program is read
through the queue (SOURCE "queue"), and after any other task it cannot be
read (SOURCE "none").
"""

from tools.sched_state.fields import Fields

# The hrtimer callback that runs the tick: tick_sched_timer on older kernels such as 6.1
# (whose tick_nohz_handler is the low-resolution handler, never an hrtimer's), tick_nohz_handler
# on newer ones such as 7.3, which have no tick_sched_timer.
TICK_HANDLERS = ("tick_sched_timer", "tick_nohz_handler")


def _formats(fields) -> str:
    return " ".join("%lld" if f.signed else "%llu" for f in fields)


def _values(fields, prefix: str) -> str:
    return ", ".join(f"{prefix}{f.name}" for f in fields)


def _state(fields: Fields, entity: str, queue: str) -> tuple:
    """The printf format and arguments of an entity, its queue and its
    group's entity (`entity` ends in "." or "->", the way to its fields)."""
    formats = f"{_formats(fields.entity)} {_formats(fields.queue)}"
    values = f"{_values(fields.entity, entity)}, {_values(fields.queue, queue)}"
    if fields.group:
        formats += f" {_formats(fields.group + fields.group_queue)}"
        values += f", {_values(fields.group, entity + 'parent->')}"
        if fields.group_queue:
            values += f", {_values(fields.group_queue, entity + 'parent->cfs_rq->')}"
    return formats, values


def bpftrace_program(fields: Fields, tick_handler: int, comm: str) -> str:
    own_fmt, own = _state(fields, "$t->se.", "$t->se.cfs_rq->")
    known_fmt, known = _state(fields, "$n->se.", "$n->se.cfs_rq->")
    queued_fmt, queued = _state(fields, "$e->", "$q->")
    return f"""
BEGIN {{ printf("ready\\n"); }}
END {{ clear(@task); clear(@tick); clear(@soft); }}

tracepoint:timer:hrtimer_expire_entry /args->function == {tick_handler:#x}/ {{
  @tick[cpu] = nsecs;
}}

tracepoint:timer:hrtimer_expire_exit /@tick[cpu]/ {{
  if (comm == "{comm}") {{
    $t = curtask;
    @task[tid] = (uint64)$t;
    printf("T %llu %d %d {own_fmt}\\n", @tick[cpu], cpu, tid, {own});
  }} else {{
    printf("T %llu %d 0\\n", @tick[cpu], cpu);
  }}
  if (comm == "{comm}") {{
    printf("X %llu %d %d tick %llu\\n", @tick[cpu], cpu, tid, nsecs - @tick[cpu]);
  }}
  delete(@tick[cpu]);
}}

tracepoint:irq:softirq_entry /comm == "{comm}"/ {{
  @soft[cpu] = nsecs;
}}

tracepoint:irq:softirq_exit /@soft[cpu]/ {{
  printf("X %llu %d %d softirq-%d %llu\\n", @soft[cpu], cpu, tid, args->vec, nsecs - @soft[cpu]);
  delete(@soft[cpu]);
}}

tracepoint:sched:sched_switch /args->prev_comm == "{comm}"/ {{
  $t = curtask;
  @task[args->prev_pid] = (uint64)$t;
  printf("O %llu %d %d %lld %d {own_fmt}\\n", nsecs, cpu, args->prev_pid, args->prev_state,
         args->next_pid, {own});
}}

tracepoint:sched:sched_switch /args->next_comm == "{comm}"/ {{
  if (@task[args->next_pid]) {{
    $n = (struct task_struct *)@task[args->next_pid];
    printf("I %llu %d %d %d task {known_fmt}\\n", nsecs, cpu, args->next_pid, args->prev_pid,
           {known});
  }} else {{
    if (args->prev_comm == "{comm}") {{
      $q = curtask->se.cfs_rq;
      $e = $q->curr;
      printf("I %llu %d %d %d queue {queued_fmt}\\n", nsecs, cpu, args->next_pid,
             args->prev_pid, {queued});
    }} else {{
      printf("I %llu %d %d %d none\\n", nsecs, cpu, args->next_pid, args->prev_pid);
    }}
  }}
}}

tracepoint:sched:sched_wakeup /@task[args->pid]/ {{
  $n = (struct task_struct *)@task[args->pid];
  printf("W %llu %d %d %d {known_fmt}\\n", nsecs, args->target_cpu, args->pid, tid, {known});
}}

tracepoint:syscalls:sys_enter_sched_yield /comm == "{comm}"/ {{
  printf("Y %llu %d %d\\n", nsecs, cpu, tid);
}}

tracepoint:sched:sched_wakeup_new /args->comm == "{comm}"/ {{
  $t = curtask;
  printf("N %llu %d %d %d {own_fmt}\\n", nsecs, args->target_cpu, tid, args->pid, {own});
}}
"""


def tick_handler_address(symbols_path: str = "/proc/kallsyms") -> tuple:
    """(name, address) of the kernel's tick handler, the hrtimer callback
    that runs the scheduler's tick; (None, 0) where it cannot be found
    (addresses read as 0 where this user may not see them)."""
    found = {}
    try:
        with open(symbols_path) as symbols:
            for line in symbols:
                parts = line.split()
                if len(parts) >= 3 and parts[2] in TICK_HANDLERS:
                    found[parts[2]] = int(parts[0], 16)
    except OSError:
        return None, 0
    for name in TICK_HANDLERS:
        if found.get(name):
            return name, found[name]
    return None, 0
