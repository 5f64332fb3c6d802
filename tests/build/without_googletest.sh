#!/usr/bin/env bash
# The program builds and runs where no test library is installed: configures
# the release preset into a fresh folder as if GoogleTest were missing,
# builds, and runs the program once with its input at an end.
#
#   bash tests/build/without_googletest.sh SOURCE_DIR WORK_DIR
set -euo pipefail

source_dir=$1
work=$2
rm -rf "$work"
mkdir -p "$work"

cd "$source_dir"
cmake --preset release -B "$work" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/configure.log"
grep -q "GoogleTest not found: the tests are not built" "$work/configure.log" || {
  echo "configure did not leave the tests out:" >&2
  cat "$work/configure.log" >&2
  exit 1
}
cmake --build "$work" >"$work/build.log" || { cat "$work/build.log" >&2; exit 1; }
if [ -e "$work/tests/e2e_tests" ] || [ -e "$work/tests/unit_tests" ]; then
  echo "test programs were built without GoogleTest" >&2
  exit 1
fi

"$work/vlakna" </dev/null >"$work/run.out"
prompt='Hlavni program: Stiskni ENTER pro ukonceni ...'
[ "$(tail -c ${#prompt} "$work/run.out")" = "$prompt" ] || {
  echo "the program did not end with its prompt" >&2
  exit 1
}
echo "built and ran without GoogleTest: $(wc -c <"$work/run.out") bytes of output"
