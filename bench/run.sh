#!/usr/bin/env bash
# The speed and memory figures of vlakna, next to the yardsticks this script
# builds itself. It prints figures and judges nothing: no figure makes it fail.
#
#   bash bench/run.sh          (or `make bench`, which builds vlakna first)
#
# Whole runs are timed by hyperfine, system calls counted by perf (strace when
# perf's tracepoints do not work), and the statistics are Python's. Three small
# programs do what no tool does: pty_run takes the first byte at a terminal,
# peak_memory VmHWM at the exit, and hold_thread holds the started thread back
# (bench/README.md says why).
#
# Run counts can be changed from the environment (STARTUP_RUNS, PINNED_RUNS,
# PINNED_LIMIT_MS, LINE_RUNS, SYSCALL_RUNS, MEMORY_RUNS, STOP_RUNS). Raw results
# stay in build/bench/results/ for a second look; tools/bench reads them.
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

# hyperfine times the whole runs; the analysis is a script for the system's
# Python. (strace, which counts system calls where perf cannot, is installed
# below when it is needed.)
missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
[[ -x /usr/bin/python3 ]] || missing+=(python3)
if ((${#missing[@]} > 0)); then
  bash scripts/apt-install.sh "${missing[@]}"
fi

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
gcc -O2 "${warn[@]}" -o "$bench/pty_run" bench/pty_run.c
gcc -O2 "${warn[@]}" -o "$bench/peak_memory" bench/peak_memory.c
# Static, so that its own start adds little to the CPU time of each run.
gcc -O2 "${warn[@]}" -static -o "$bench/hold_thread" bench/hold_thread.c

pty_run=$bench/pty_run
peak_memory=$bench/peak_memory
hold_thread=$bench/hold_thread
floor=$bench/floor
floor_dynamic=$bench/floor_dynamic
plain=$bench/plain_vlakna
prompt='ukonceni ...'
# sched_yield too: the statement lock's waiter yields instead of sleeping.
events=syscalls:sys_enter_write,syscalls:sys_enter_futex,syscalls:sys_enter_sched_yield

# Keeps the command that measures a figure, for the table: KEY TEXT...
note() {
  local key=$1
  shift
  printf '%s\t%s\n' "$key" "$*" >>"$results/commands.tsv"
}

# A command as one line that a shell reads back as the same words: a word
# with nothing special in it is left bare, one that holds single quotes (a
# command for sh -c) goes in double quotes where it can, any other is quoted.
quoted() {
  local word line='' plain='^[A-Za-z0-9_./:=,+%@{}-]+$' doubled='^[^"$`\!]*$'
  for word in "$@"; do
    if [[ $word =~ $plain ]]; then
      line+="$word "
    elif [[ $word == *"'"* && $word =~ $doubled ]]; then
      line+="\"$word\" "
    else
      line+="${word@Q} "
    fi
  done
  echo "${line% }"
}

# Runs hyperfine with its report into results/KEY.log, and keeps the command.
hyperfine_into() {
  local key=$1
  shift
  note "$key" "$(quoted hyperfine "$@")"
  if ! hyperfine "$@" 2>"$results/$key.log"; then
    tail -n 20 "$results/$key.log" >&2
    return 1
  fi
}

# One run at a pty: FILE LABEL ROUND MARKER COMMAND...; appends its row.
at_pty() {
  local file=$1 label=$2 round=$3
  shift 3
  echo "$label $round $("$pty_run" "$@")" >>"$results/$file.txt"
}

# The system-call counter: perf's tracepoints when they work here, else
# strace, which counts the same calls but slows every one of them.
if perf stat -x, -o /dev/null -e "$events" true 2>/dev/null; then
  counter=perf
else
  counter=strace
  echo "perf's syscall tracepoints do not work here: counting with strace -f -c"
  command -v strace >/dev/null || bash scripts/apt-install.sh strace
fi
echo "$counter" >"$results/counter.txt"
# What was measured, and how busy the machine was when it began.
git describe --always --dirty >"$results/revision.txt" 2>/dev/null ||
  echo unknown >"$results/revision.txt"
cut -d' ' -f1-3 /proc/loadavg >"$results/load.txt"

# Sets the array `counting` to the counter's command, writing into file $1.
# perf's own messages (perf 6.1 warns twice at every run about the print
# format of Linux 7's sys_enter_write) go into a log: at a pty they would
# reach the terminal being measured and count as the program's lines. The
# counted program gets the run's standard error back, on descriptor 3.
count_into() {
  if [[ $counter == perf ]]; then
    counting=(bash -c 'exec 3>&2 2>>"$0"; exec "$@"' "$results/perf-stat.log"
      perf stat "-x," -o "$1" -e "$events" --
      bash -c 'exec 2>&3 3>&-; exec "$@"' bash)
  else
    counting=(strace -f -c -o "$1" -e "trace=write,futex,sched_yield")
  fi
}

echo "1/5 start-up at a pty, $STARTUP_RUNS runs of each program"
# The programs take turns, one run each, so that a slow drift of the machine
# touches every program alike.
note startup "$(quoted "$pty_run" "$prompt" "$vlakna"), and in turn the same for $plain," \
  "and $(quoted "$pty_run" $'\n' "$floor") and $floor_dynamic; $STARTUP_RUNS rounds"
for ((round = 0; round < STARTUP_RUNS; round++)); do
  at_pty startup floor "$round" $'\n' "$floor"
  at_pty startup floor_dynamic "$round" $'\n' "$floor_dynamic"
  at_pty startup vlakna "$round" "$prompt" "$vlakna"
  at_pty startup plain "$round" "$prompt" "$plain"
done

# Bound to one CPU the started thread must win the lock from a main thread
# that is nearly always inside a statement (a write to the terminal). A lock
# that lets its holder take it back at once starves it there, and a run goes
# on for seconds: so each run is cut at PINNED_LIMIT_MS.
echo "   and whole runs at a pty bound to one CPU, $PINNED_RUNS runs each" \
  "(cut at $PINNED_LIMIT_MS ms)"
limit=$((PINNED_LIMIT_MS / 1000)).$(printf %03d $((PINNED_LIMIT_MS % 1000)))
pinned=(timeout --foreground -s KILL "$limit" taskset -c 0)
# The floor runs the same way, for what timeout's and taskset's own starts add.
note pinned_pty "$(quoted "$pty_run" "$prompt" "${pinned[@]}" "$vlakna"), and in turn the same" \
  "for $plain and (with the marker \$'\\n') $floor; $PINNED_RUNS rounds"
for ((round = 0; round < PINNED_RUNS; round++)); do
  at_pty pinned_pty vlakna "$round" "$prompt" "${pinned[@]}" "$vlakna"
  at_pty pinned_pty plain "$round" "$prompt" "${pinned[@]}" "$plain"
  at_pty pinned_pty floor "$round" $'\n' "${pinned[@]}" "$floor"
done

echo "2/5 CPU time against printed lines into a file, $LINE_RUNS runs each"
# The main thread's loop goes on until the started thread first runs, and the
# scheduler alone seldom spreads that enough for a fit. So in seven runs in
# eight hold_thread keeps the started thread stopped for 0.5 to 40 ms after it
# is made: the later it first runs, the more lines the main thread prints.
# hyperfine makes one run per parameter set, so that its CPU times are each
# run's own; the first parameter varies fastest, so the programs take turns.
# After each run the cleanup counts its lines, in the order of hyperfine's
# results, and removes the file, so that no run pays for truncating the last
# one's.
delays=0,500,1000,2000,5000,10000,20000,40000
rounds=$(seq -s, 1 $(((LINE_RUNS + 7) / 8)))
if ! "$hold_thread" 1 true; then
  echo "   this machine refuses ptrace: every run is left alone"
  delays=0
  rounds=$(seq -s, 1 "$LINE_RUNS")
fi
hyperfine_into lines -N -i --style none --runs 1 \
  -L program "$vlakna,$plain" -L delay "$delays" -L round "$rounds" \
  --export-json "$results/lines.json" \
  --cleanup "sh -c 'wc -l <$lines_dir/out >>$results/lines_count.txt && rm $lines_dir/out'" \
  "sh -c 'exec $hold_thread {delay} {program} >$lines_dir/out'"

echo "3/5 system calls ($counter), $SYSCALL_RUNS runs each into a file and at a pty"
# Into a file every other round bound to one CPU, as the pty runs are not: a
# starving lock would make those take seconds.
count_into "$out/count-file-vlakna-ROUND.txt"
note syscalls_file "$(quoted "${counting[@]}" "$vlakna") </dev/null >$out/vlakna.out, then the" \
  "same for $plain, with taskset -c 0 before it every other round; $SYSCALL_RUNS rounds"
count_into "$out/count-pty-vlakna-ROUND.txt"
note syscalls_pty "$(quoted "$pty_run" "$prompt" "${counting[@]}" "$vlakna"), then the same" \
  "for $plain; $SYSCALL_RUNS rounds"
declare -A program_of=([vlakna]=$vlakna [plain]=$plain)
for ((round = 0; round < SYSCALL_RUNS; round++)); do
  pin=()
  setting=0
  if ((round % 2 == 1)); then
    pin=(taskset -c 0)
    setting=1
  fi
  for label in vlakna plain; do
    program=${program_of[$label]}
    count_into "$out/count-file-$label-$round.txt"
    status=0
    "${pin[@]}" "${counting[@]}" "$program" </dev/null >"$out/$label.out" 2>/dev/null ||
      status=$?
    echo "$label $round $setting $status $(stat -c %s "$out/$label.out")" \
      "$(wc -l <"$out/$label.out")" >>"$results/syscalls_file.txt"
    count_into "$out/count-pty-$label-$round.txt"
    at_pty syscalls_pty "$label" "$round" "$prompt" "${counting[@]}" "$program"
  done
done

echo "4/5 peak resident memory, $MEMORY_RUNS runs each"
# Copies, each written out and dropped from the page cache (dd's nocache) so
# that exec reads it afresh: the executables then stand in the same state, and
# the pages the kernel maps around each page touched depend on that state
# (bench/README.md).
mem=$out/mem
mkdir -p "$mem"
cp "$vlakna" "$mem/vlakna"
cp "$plain" "$mem/plain_vlakna"
cp "$floor" "$mem/floor"
for copy in "$mem/vlakna" "$mem/plain_vlakna" "$mem/floor"; do
  sync "$copy"
  dd if="$copy" iflag=nocache count=0 status=none
done
note memory "$(quoted "$peak_memory" /dev/null "$out/vlakna.out" "$mem/vlakna")," \
  "then the same for $mem/plain_vlakna and $mem/floor, with taskset -c 0 before each every" \
  "other round; $MEMORY_RUNS rounds"
declare -A copy_of=([vlakna]=$mem/vlakna [plain]=$mem/plain_vlakna [floor]=$mem/floor)
for ((round = 0; round < MEMORY_RUNS; round++)); do
  pin=()
  setting=0
  if ((round % 2 == 1)); then
    pin=(taskset -c 0)
    setting=1
  fi
  for label in vlakna plain floor; do
    peak=$("$peak_memory" /dev/null "$out/$label.out" "${pin[@]}" "${copy_of[$label]}")
    echo "$label $round $setting $peak" >>"$results/memory.txt"
  done
done

echo "5/5 a stop with its report against a normal end, $STOP_RUNS runs each"
# Standard input on a directory: the read fails with EISDIR and the program
# stops from its read statement. perf records when the read is made, the exit
# code and when the process's last thread has gone, so the figure is the end
# of the run alone, whatever number of lines came before it; the exec's file
# name tells the two builds apart. hyperfine makes the runs, in turn, and times
# them whole.
stop_runs=(-N -i --style none --runs 1
  -L stdin "/dev/null,$out/stdin-dir" -L program "$vlakna,$nodebug"
  -L round "$(seq -s, 1 "$STOP_RUNS")"
  --output "$out/stop.out" --export-json "$results/stop.json"
  "sh -c 'exec {program} <{stdin}'")
if [[ $counter == perf ]]; then
  recording=(perf record -q -o "$out/stop.data"
    -e syscalls:sys_enter_read --filter 'fd == 0' -e syscalls:sys_enter_exit_group
    -e sched:sched_process_exec -e sched:sched_process_fork -e sched:sched_process_exit --)
  note stop "$(quoted "${recording[@]}" hyperfine "${stop_runs[@]}")"
  if ! "${recording[@]}" hyperfine "${stop_runs[@]}" 2>"$results/stop.log"; then
    tail -n 20 "$results/stop.log" >&2
    exit 1
  fi
else
  hyperfine_into stop "${stop_runs[@]}"
fi

echo
PYTHONPATH=. /usr/bin/python3 -B -m tools.bench "$results" "$out"
