#!/usr/bin/env bash
# Checks the model of vlakna's threads (model/vlakna.pml) with spin.
#
# Every property of the program's model must hold, exhaustively; every
# reachability claim must be refuted (the order it denies is reachable); and
# every mutant must fail the property it breaks. Prints one line per check
# with the states stored and the time, and exits non-zero on any surprise.
# Works in a temporary directory; nothing is left in the repository.
#
#   bash model/check.sh [--verdicts FILE]
#
# --verdicts also writes every check's verdict into FILE, tab-separated with
# a header line (what `make page` reads): result, configuration, its -D
# flags, property, kind, expected, outcome, states stored, seconds, note.
# The file appears whole once every check has run, whatever their results.
set -euo pipefail

verdicts=""
while [ $# -gt 0 ]; do
  case $1 in
    --verdicts)
      [ $# -ge 2 ] || { echo "check.sh: --verdicts needs a file" >&2; exit 2; }
      verdicts=$(realpath -m -- "$2")
      mkdir -p "$(dirname "$verdicts")"
      shift 2
      ;;
    *)
      echo "usage: bash model/check.sh [--verdicts FILE]" >&2
      exit 2
      ;;
  esac
done

here=$(cd "$(dirname "$0")" && pwd)
model=$here/vlakna.pml
depth=100000
hash=20   # 2^20 slots; the largest run stores under a million states

command -v spin >/dev/null || bash "$here/../scripts/apt-install.sh" spin
command -v gcc >/dev/null || { echo "check.sh: gcc is needed to build spin's verifier" >&2; exit 1; }

# The configurations: the program, the program with failing console
# operations, the stop path with two ends at once, and the mutants.
declare -A flags=(
  [program]=""
  [failures]="-DFAILURES"
  [two_ends]="-DTWO_ENDS"
  [b_stores_a_first]="-DMUTANT_B_STORES_A_FIRST"
  [a_stores_b_early]="-DMUTANT_A_STORES_B_EARLY"
  [start_before_banner]="-DMUTANT_START_BEFORE_BANNER"
  [split_lock]="-DMUTANT_SPLIT_LOCK"
  [a_local_copy]="-DMUTANT_A_LOCAL_COPY"
  [ignore_lost_output]="-DFAILURES -DMUTANT_IGNORE_LOST_OUTPUT"
  [unguarded_stop]="-DTWO_ENDS -DMUTANT_UNGUARDED_STOP"
  [hold_no_give_up]="-DTWO_ENDS -DMUTANT_HOLD_NO_GIVE_UP"
  [no_hold_output]="-DTWO_ENDS -DMUTANT_NO_HOLD_OUTPUT"
  [no_end_exclusion]="-DTWO_ENDS -DMUTANT_UNGUARDED_STOP -DMUTANT_NO_HOLD_OUTPUT"
  [test_and_set_lock]="-DMUTANT_TEST_AND_SET_LOCK"
  [ticket_not_atomic]="-DMUTANT_TICKET_NOT_ATOMIC"
  [tickets_wrap_at_1]="-DTICKETS=1"
)

# config  property  kind  expected  note
#   kind: safety   an ltl claim, exhaustive search
#         live     an ltl claim, exhaustive search under weak fairness (-f)
#         deadlock no claim: every run stops only where all threads have ended
#   expected: holds, or refuted (a counterexample must be found)
checks=(
  "program  banner_first                safety   holds"
  "program  enough_lines                safety   holds"
  "program  v1_before_closing           safety   holds"
  "program  closing_then_prompt_last    safety   holds"
  "program  lines_never_mix             safety   holds"
  "program  exit_status                 safety   holds"
  "program  deadlock                    deadlock holds"
  "program  ends                        live     holds"
  "program  tickets_fit                 safety   holds"
  "program  never_V1_V2_V2              safety   refuted  reachable"
  "program  never_V2_V1_V2              safety   refuted  reachable"
  "program  never_V2_V2_V1              safety   refuted  reachable"

  "failures banner_first                safety   holds"
  "failures enough_lines                safety   holds"
  "failures v1_before_closing           safety   holds"
  "failures closing_then_prompt_last    safety   holds"
  "failures lines_never_mix             safety   holds"
  "failures report_kept_apart           safety   holds"
  "failures one_report                  safety   holds"
  "failures stops_never_overlap         safety   holds"
  "failures exit_status                 safety   holds"
  "failures deadlock                    deadlock holds"
  "failures ends                        live     holds"
  "failures tickets_fit                 safety   holds"

  "two_ends lines_never_mix             safety   holds"
  "two_ends report_kept_apart           safety   holds"
  "two_ends one_report                  safety   holds"
  "two_ends deadlock                    deadlock holds"
  "two_ends ends                        live     holds"
  "two_ends tickets_fit                 safety   holds"
  "two_ends stops_never_overlap         safety   refuted  two ends do meet here"

  "b_stores_a_first    enough_lines             safety   refuted  mutant killed"
  "a_stores_b_early    v1_before_closing        safety   refuted  mutant killed"
  "a_stores_b_early    closing_then_prompt_last safety   refuted  mutant killed"
  "start_before_banner banner_first             safety   refuted  mutant killed"
  "split_lock          lines_never_mix          safety   refuted  mutant killed"
  "a_local_copy        ends                     live     refuted  mutant killed"
  "ignore_lost_output  exit_status              safety   refuted  mutant killed"
  "hold_no_give_up     deadlock                 deadlock refuted  mutant killed"
  "hold_no_give_up     ends                     live     refuted  mutant killed"
  "no_hold_output      report_kept_apart        safety   refuted  mutant killed"
  "no_end_exclusion    one_report               safety   refuted  mutant killed"
  "test_and_set_lock   ends                     live     refuted  mutant killed: a waiter can miss every free moment"
  "ticket_not_atomic   lines_never_mix          safety   refuted  mutant killed: two threads draw one ticket"
  "unguarded_stop      one_report               safety   holds    equivalent: HoldOutput admits one end"

  # The model's own abstraction: ticket counters wrapped too early compare
  # unequal tickets as equal, and tickets_fit must say so.
  "tickets_wrap_at_1   tickets_fit              safety   refuted  the wrap check has teeth"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Which configurations are used, and which of them need a verifier without
# a claim for the deadlock check.
declare -A used=() needs_deadlock=()
for check in "${checks[@]}"; do
  read -r config property kind _ _ <<<"$check"
  used[$config]=1
  if [ "$kind" = deadlock ]; then needs_deadlock[$config]=1; fi
done

build() {
  local config=$1 dir=$work/$1
  mkdir -p "$dir"
  cp "$model" "$dir/"
  cd "$dir"
  # shellcheck disable=SC2086
  spin ${flags[$config]} -a vlakna.pml >spin.log 2>&1 || { cat spin.log; return 1; }
  gcc -O0 -w -o pan pan.c
  if [ -n "${needs_deadlock[$config]:-}" ]; then
    gcc -O0 -w -DNOCLAIM -DSAFETY -o pan_deadlock pan.c
  fi
  touch built
}

started=$(date +%s.%N)
max_jobs=$(nproc)
for config in "${!used[@]}"; do
  [ -n "${flags[$config]+set}" ] || { echo "check.sh: unknown configuration $config" >&2; exit 1; }
  build "$config" >"$work/$config.build.log" 2>&1 &
  while [ "$(jobs -rp | wc -l)" -ge "$max_jobs" ]; do wait -n || true; done
done
wait
for config in "${!used[@]}"; do
  if [ ! -e "$work/$config/built" ]; then
    cat "$work/$config.build.log" >&2
    echo "check.sh: building the verifier for $config failed" >&2
    exit 1
  fi
done

# Runs one check's verifier and prints what it said.
verify() {
  local dir=$1 property=$2 kind=$3
  cd "$dir" || return 1
  case $kind in
    safety) ./pan -a -m$depth -w$hash -N "$property" ;;
    live) ./pan -a -f -m$depth -w$hash -N "$property" ;;
    deadlock) ./pan_deadlock -m$depth -w$hash ;;
  esac
}

failures=0
rows=$work/verdicts.tsv
printf '%s\t' result config flags property kind expected outcome states seconds >"$rows"
printf 'note\n' >>"$rows"
printf '%-6s %-19s %-27s %-8s %8s %7s  %s\n' result config property outcome states time note
for check in "${checks[@]}"; do
  read -r config property kind expected note <<<"$check"
  dir=$work/$config
  out=$(verify "$dir" "$property" "$kind" 2>&1) || true
  errors=$(sed -n 's/.*errors: \([0-9][0-9]*\).*/\1/p' <<<"$out" | head -n1)
  states=$(awk '/states, stored/ {print $1; exit}' <<<"$out")
  seconds=$(sed -n 's/^pan: elapsed time \([0-9.e+-]*\) seconds.*/\1/p' <<<"$out" | head -n1)
  complete=yes
  grep -q 'Full statespace search for' <<<"$out" || complete=no
  if grep -q 'max search depth too small' <<<"$out"; then complete=no; fi
  if [ "$kind" = deadlock ]; then
    grep -Eq 'invalid end states[[:space:]]+\+' <<<"$out" || complete=no
  fi
  if [ -z "$errors" ]; then
    outcome="no-result"
  elif [ "$errors" -eq 0 ]; then
    outcome=holds
    [ "$complete" = yes ] || outcome=truncated
  else
    outcome=refuted
  fi
  result=ok
  [ "$outcome" = "$expected" ] || { result=FAIL; failures=$((failures + 1)); }
  printf '%-6s %-19s %-27s %-8s %8s %6ss  %s\n' "$result" "$config" "$property" "$outcome" \
    "${states:-?}" "${seconds:-?}" "${note:-}"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$result" "$config" "${flags[$config]}" \
    "$property" "$kind" "$expected" "$outcome" "${states:-}" "${seconds:-}" "${note:-}" >>"$rows"
  if [ "$result" = FAIL ]; then
    echo "  expected: $expected; spin said:" >&2
    # shellcheck disable=SC2001
    sed 's/^/    /' <<<"$out" >&2
  fi
done

total=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}')
if [ -n "$verdicts" ]; then
  cp "$rows" "$verdicts.partial"
  mv "$verdicts.partial" "$verdicts"
fi
if [ "$failures" -ne 0 ]; then
  echo "model check: $failures of ${#checks[@]} checks failed (${total}s)" >&2
  exit 1
fi
echo "model check: all ${#checks[@]} checks as expected (${total}s)"
