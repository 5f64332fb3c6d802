#!/usr/bin/env bash
# The speed and memory figures of vlakna, next to the yardsticks this script
# builds itself. It prints figures and judges nothing: no figure makes it fail.
#
#   bash bench/run.sh          (or `make bench`, which builds vlakna first)
#
# Run counts can be changed from the environment (STARTUP_RUNS, PINNED_RUNS,
# PINNED_LIMIT_MS, LINE_RUNS, SYSCALL_RUNS, MEMORY_RUNS, STOP_RUNS). Raw results stay in
# build/bench/results/ for a second look; bench/analyse.py reads them.
set -euo pipefail

cd "$(dirname "$0")/.."
bench=build/bench
out=$bench/out
results=$bench/results

STARTUP_RUNS=${STARTUP_RUNS:-200}
PINNED_RUNS=${PINNED_RUNS:-5}
PINNED_LIMIT_MS=${PINNED_LIMIT_MS:-2000}
LINE_RUNS=${LINE_RUNS:-400}
SYSCALL_RUNS=${SYSCALL_RUNS:-20}
MEMORY_RUNS=${MEMORY_RUNS:-30}
STOP_RUNS=${STOP_RUNS:-100}

vlakna=build/release/vlakna
nodebug=build/nodebug/vlakna
if [[ ! -x $vlakna ]]; then
  cmake --preset release >/dev/null && cmake --build --preset release >/dev/null
fi
# The stop's reference: the same program with no debug information to read.
if [[ ! -x $nodebug ]]; then
  cmake --preset nodebug >/dev/null && cmake --build --preset nodebug >/dev/null
fi

rm -rf "$out" "$results"
mkdir -p "$out" "$results" "$out/stdin-dir"

# The runs whose CPU time is fitted against their lines write into a file on
# tmpfs when there is one: a disk file system's journal and write-back, still
# busy with the previous run's tens of megabytes, would add a cost that is
# neither program's.
if [[ -d /dev/shm && -w /dev/shm ]]; then
  lines_dir=$(mktemp -d /dev/shm/vlakna-bench.XXXXXX)
  trap 'rm -rf "$lines_dir"' EXIT
  echo "tmpfs ($lines_dir)" >"$results/lines_where.txt"
else
  lines_dir=$out
  echo "the disk file system ($lines_dir)" >"$results/lines_where.txt"
fi

echo "building the yardsticks into $bench/"
warn=(-Wall -Wextra -Werror)
# The floor: static, so that nothing but exec and the C library's own start
# stands before its first byte.
gcc -O2 "${warn[@]}" -static -o "$bench/floor" bench/floor.c
# For reference only: linked the usual way, loader and C++ libraries included.
g++ -std=c++20 -O2 "${warn[@]}" -o "$bench/floor_dynamic" bench/floor_dynamic.cpp
# Built as the program is (RelWithDebInfo: -O2 -g, frame pointers, static).
g++ -std=c++20 -O2 -g -fno-omit-frame-pointer "${warn[@]}" -static -pthread \
  -o "$bench/plain_vlakna" bench/plain_vlakna.cpp
gcc -O2 "${warn[@]}" -o "$bench/harness" bench/harness.c

harness=$bench/harness
floor=$bench/floor
floor_dynamic=$bench/floor_dynamic
plain=$bench/plain_vlakna
prompt='ukonceni ...'
# sched_yield too: the statement lock's waiter yields instead of sleeping.
events=syscalls:sys_enter_write,syscalls:sys_enter_futex,syscalls:sys_enter_sched_yield

# Runs a measuring command with its output into results/KEY.txt, and keeps
# the command itself for the table.
measure() {
  local key=$1
  shift
  local command
  printf -v command '%q ' "$@"
  printf '%s\t%s\n' "$key" "${command% }" >>"$results/commands.tsv"
  "$@" >"$results/$key.txt"
}

# The system-call counter: perf's tracepoints when they work here, else
# strace, which counts the same calls but slows every one of them.
if perf stat -x, -o /dev/null -e "$events" true 2>/dev/null; then
  counter=perf
else
  counter=strace
  echo "perf's syscall tracepoints do not work here: counting with strace -f -c"
fi
echo "$counter" >"$results/counter.txt"
# What was measured, and how busy the machine was when it began.
git describe --always --dirty >"$results/revision.txt" 2>/dev/null ||
  echo unknown >"$results/revision.txt"
cut -d' ' -f1-3 /proc/loadavg >"$results/load.txt"

# Sets the array `counting` to the counter's command, writing into file $1.
count_into() {
  if [[ $counter == perf ]]; then
    counting=(perf stat "-x," -o "$1" -e "$events" --)
  else
    counting=(strace -f -c -o "$1" -e "trace=write,futex,sched_yield")
  fi
}

echo "1/5 start-up at a pty, $STARTUP_RUNS runs of each program"
measure startup "$harness" pty "$STARTUP_RUNS" none \
  floor $'\n' "$floor" :: \
  floor_dynamic $'\n' "$floor_dynamic" :: \
  vlakna "$prompt" "$vlakna" :: \
  plain "$prompt" "$plain"
# Bound to one CPU the started thread must win the lock from a main thread
# that is nearly always inside a statement (a write to the terminal). A lock
# that lets its holder take it back at once starves it there, and a run goes
# on for seconds: so each run is cut at PINNED_LIMIT_MS.
echo "   and whole runs at a pty bound to one CPU, $PINNED_RUNS runs each" \
  "(cut at $PINNED_LIMIT_MS ms)"
measure pinned_pty env HARNESS_LIMIT_MS="$PINNED_LIMIT_MS" "$harness" pty "$PINNED_RUNS" cpu0 \
  vlakna "$prompt" "$vlakna" :: \
  plain "$prompt" "$plain"

echo "2/5 CPU time against printed lines into a file, $LINE_RUNS runs each"
# The started thread is held back for 0 to 40 ms (under ptrace, before it
# runs at all): the later it first runs, the more lines the main thread
# prints, and the fit needs that spread (bench/harness.c, PIN "delay").
measure lines "$harness" file "$LINE_RUNS" delay "$lines_dir" \
  vlakna /dev/null "$vlakna" :: \
  plain /dev/null "$plain"

echo "3/5 system calls ($counter), $SYSCALL_RUNS runs each into a file and at a pty"
count_into "$out/count-file-vlakna-%R.txt"
vlakna_file=("${counting[@]}" "$vlakna")
count_into "$out/count-file-plain-%R.txt"
plain_file=("${counting[@]}" "$plain")
count_into "$out/count-pty-vlakna-%R.txt"
vlakna_pty=("${counting[@]}" "$vlakna")
count_into "$out/count-pty-plain-%R.txt"
plain_pty=("${counting[@]}" "$plain")
measure syscalls_file "$harness" file "$SYSCALL_RUNS" alt "$out" \
  vlakna /dev/null "${vlakna_file[@]}" :: \
  plain /dev/null "${plain_file[@]}"
# Not bound to one CPU here: a starving lock would make that take seconds.
measure syscalls_pty "$harness" pty "$SYSCALL_RUNS" none \
  vlakna "$prompt" "${vlakna_pty[@]}" :: \
  plain "$prompt" "${plain_pty[@]}"

echo "4/5 peak resident memory, $MEMORY_RUNS runs each"
# Copies, each dropped from the page cache so that exec reads it afresh: the
# executables then stand in the same state, and the pages the kernel maps
# around each page touched depend on that state (bench/README.md).
mem=$out/mem
mkdir -p "$mem"
cp "$vlakna" "$mem/vlakna"
cp "$plain" "$mem/plain_vlakna"
cp "$floor" "$mem/floor"
"$harness" evict "$mem/vlakna" "$mem/plain_vlakna" "$mem/floor"
measure memory "$harness" memory "$MEMORY_RUNS" alt "$out" \
  vlakna /dev/null "$mem/vlakna" :: \
  plain /dev/null "$mem/plain_vlakna" :: \
  floor /dev/null "$mem/floor"

echo "5/5 a stop with its report against a normal end, $STOP_RUNS runs each"
# Standard input on a directory: the read fails with EISDIR and the program
# stops from its read statement. perf records when the read is made and when
# the process's last thread has gone, so the figure is the end of the run
# alone, whatever number of lines came before it.
stop_groups=(
  normal /dev/null "$vlakna" ::
  stop "$out/stdin-dir" "$vlakna" ::
  normal_nodebug /dev/null "$nodebug" ::
  stop_nodebug "$out/stdin-dir" "$nodebug"
)
if [[ $counter == perf ]]; then
  measure stop perf record -q -o "$out/stop.data" \
    -e syscalls:sys_enter_read --filter 'fd == 0' \
    -e sched:sched_process_exit -- \
    "$harness" file "$STOP_RUNS" none "$out" "${stop_groups[@]}"
  perf script -i "$out/stop.data" --ns -F comm,pid,tid,time,event \
    >"$results/stop_events.txt" 2>/dev/null
else
  measure stop "$harness" file "$STOP_RUNS" none "$out" "${stop_groups[@]}"
fi

echo
python3 bench/analyse.py "$results" "$out"
