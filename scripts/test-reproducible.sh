#!/usr/bin/env bash
# Builds the packages twice and requires the same bytes: once in this tree
# (whose builds are reused as they are) and once in a fresh clone of its
# commit at another path, then compares the SHA-256 of every package the
# clone made with the one of the same name here. This is how a download is
# checked against the sources: build the commit again and compare with its
# SHA256SUMS. When they differ, diffoscope shows why.
#
#   bash scripts/test-reproducible.sh [TARGET...]    TARGET: linux, arm64, windows (default: all three)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
start=$SECONDS

# The clone holds the commit only: a change not committed would differ.
if ! git rev-parse --git-dir >/dev/null 2>&1; then
  echo "test-reproducible.sh: these sources are no git checkout, and a clone of their commit is needed" >&2
  exit 2
fi
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "test-reproducible.sh: this tree has changes that are not committed; commit them first" >&2
  exit 2
fi

bash scripts/package.sh "$@" >/dev/null
here=$((SECONDS - start))

clones=$(mktemp -d "${TMPDIR:-/tmp}/vlakna-again-XXXXXX")
again="$clones/built-again"
git clone -q --no-checkout "$root" "$again"
git -C "$again" checkout -q --detach "$(git rev-parse HEAD)"
(cd "$again" && bash scripts/package.sh "$@" >"$clones/package.log" 2>&1) || {
  tail -n 40 "$clones/package.log" >&2
  echo "test-reproducible.sh: the build in $again failed" >&2
  exit 1
}

differ=()
while read -r sum name; do
  mine=$(sha256sum "build/packages/$name" | cut -d' ' -f1)
  if [ "$mine" = "$sum" ]; then
    echo "same   $sum  $name"
  else
    echo "DIFFER $mine  $name here"
    echo "       $sum  $name in $again"
    differ+=("$name")
  fi
done <"$again/build/packages/SHA256SUMS"

if [ ${#differ[@]} -gt 0 ]; then
  command -v diffoscope >/dev/null || bash scripts/apt-install.sh diffoscope-minimal >/dev/null
  for name in "${differ[@]}"; do
    echo "---- diffoscope build/packages/$name $again/build/packages/$name (the start)"
    diffoscope --text - "build/packages/$name" "$again/build/packages/$name" 2>&1 | head -n 150 || true
  done
  echo "test-reproducible: ${#differ[@]} packages differ; the second build stays in $again"
  exit 1
fi
rm -rf "$clones"
echo "test-reproducible: done in $((SECONDS - start)) s (this tree $here s, the clone $((SECONDS - start - here)) s)"
