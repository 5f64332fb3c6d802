#!/usr/bin/env bash
# Builds the packages twice and requires the same bytes: in two fresh clones
# of this tree's commit, at paths of different lengths, one after the other
# with the tools as they are now, then compares the SHA-256 of every package.
# Both builds are made here and now rather than one of them reused from this
# tree, whose builds may predate a change of the tools (installing Wine, for
# one, can bring a newer glibc, which is linked into the Linux programs).
# This is how a download is checked against the sources: build the commit
# again and compare with its SHA256SUMS. When they differ, diffoscope shows
# why.
#
#   bash scripts/test-reproducible.sh [TARGET...]    TARGET: linux, arm64, windows (default: all three)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
start=$SECONDS

# The clones hold the commit only: a change not committed would differ.
if ! git rev-parse --git-dir >/dev/null 2>&1; then
  echo "test-reproducible.sh: these sources are no git checkout, and clones of their commit are needed" >&2
  exit 2
fi
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "test-reproducible.sh: this tree has changes that are not committed; commit them first" >&2
  exit 2
fi

clones=$(mktemp -d "${TMPDIR:-/tmp}/vlakna-twice-XXXXXX")
first="$clones/first"
second="$clones/built-a-second-time/at-a-longer-path"
commit=$(git rev-parse HEAD)
times=()
for tree in "$first" "$second"; do
  began=$SECONDS
  mkdir -p "$(dirname "$tree")"
  git clone -q --no-checkout "$root" "$tree"
  git -C "$tree" checkout -q --detach "$commit"
  log="$tree.log"
  (cd "$tree" && bash scripts/package.sh "$@" >"$log" 2>&1) || {
    tail -n 40 "$log" >&2
    echo "test-reproducible.sh: the build in $tree failed (its log: $log)" >&2
    exit 1
  }
  times+=("$((SECONDS - began))")
done

# The same packages first, then the same bytes in each.
names() { cut -d' ' -f3- "$1/build/packages/SHA256SUMS"; }
if [ "$(names "$first")" != "$(names "$second")" ]; then
  echo "test-reproducible: the two builds made different packages:" >&2
  diff <(names "$first") <(names "$second") >&2 || true
  echo "test-reproducible: both builds stay in $clones" >&2
  exit 1
fi
differ=()
while read -r sum name; do
  other=$(sha256sum "$second/build/packages/$name" | cut -d' ' -f1)
  if [ "$other" = "$sum" ]; then
    echo "same   $sum  $name"
  else
    echo "DIFFER $sum  $name in $first"
    echo "       $other  $name in $second"
    differ+=("$name")
  fi
done <"$first/build/packages/SHA256SUMS"

if [ ${#differ[@]} -gt 0 ]; then
  command -v diffoscope >/dev/null || bash scripts/apt-install.sh diffoscope-minimal >/dev/null
  for name in "${differ[@]}"; do
    echo "---- diffoscope $first/build/packages/$name $second/build/packages/$name (the start)"
    diffoscope --text - "$first/build/packages/$name" "$second/build/packages/$name" 2>&1 | head -n 150 || true
  done
  echo "test-reproducible: ${#differ[@]} packages differ; both builds stay in $clones"
  exit 1
fi
rm -rf "$clones"
echo "test-reproducible: done in $((SECONDS - start)) s (the first build ${times[0]} s, the second ${times[1]} s)"
