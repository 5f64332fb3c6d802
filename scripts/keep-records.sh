#!/usr/bin/env bash
# Makes the real records the page shows where its user may not record:
# fresh runs of `make timeline` and `make policies`, each trimmed to what the
# page (and `make timeline ARGS="--from FOLDER"`) reads, into
# tools/page/records/linux-MAJOR.MINOR/timeline/ and .../policies/, with a made.json
# and a README saying where, when and with which command each was made.
# Run as root (recording the scheduler and the real-time policies need it):
#
#   sudo bash scripts/keep-records.sh
#
# The two commands run with their defaults, the policies with the slice
# experiment too (--slices 0.1,20,100, which a kernel without custom slices
# leaves out, saying so); their own output shows as it comes. What was kept
# before for this kernel is replaced only once both commands have succeeded.
# In the environment, KEEP names the kinds to make ("timeline policies" by
# default) and TIMELINE_ARGS and POLICIES_ARGS give the commands arguments
# (POLICIES_ARGS in place of the slice experiment); the Linux 6.1 records
# were made in the guest with
#
#   bash scripts/on-older-kernel.sh env POLICIES_ARGS="--policies other --settings one-pipe --runs 20" \
#     bash scripts/keep-records.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
cd "$repo"

[ "$(id -u)" -eq 0 ] || { echo "keep-records.sh: run it as root (sudo bash $0)" >&2; exit 2; }

# The tree's commit, read before anything is kept: the kinds are written into the
# tree one after another, and the second must not call the first's files changes.
export VLAKNA_COMMIT=${VLAKNA_COMMIT:-$(git -C "$repo" describe --always --dirty 2>/dev/null || true)}

work=$(mktemp -d "${TMPDIR:-/tmp}/vlakna-keep-XXXXXX")
trap 'rm -rf "$work"' EXIT

kinds=${KEEP:-timeline policies}
command_of() { # the command as the README shows it: make KIND, with its arguments where given
  local args=$2
  echo "make $1${args:+ ARGS=\"$args\"}"
}
for kind in $kinds; do
  case $kind in
  timeline) args=${TIMELINE_ARGS:-} ;;
  policies) args=${POLICIES_ARGS---slices 0.1,20,100} ;;
  *) echo "keep-records.sh: KEEP names timeline and policies, not $kind" >&2; exit 2 ;;
  esac
  make "$kind" ARGS="$args --out $work/$kind"
done

export PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$repo"
for kind in $kinds; do
  case $kind in
  timeline) args=${TIMELINE_ARGS:-} ;;
  policies) args=${POLICIES_ARGS---slices 0.1,20,100} ;;
  esac
  /usr/bin/python3 -m tools.page.kept_records "$work/$kind" "$kind" "$(command_of "$kind" "$args")"
done
