#!/usr/bin/env bash
# A second build of the whole project with AddressSanitizer and UBSan (g++, Debug) in
# build-asan/, and the whole test suite under CTest there, GUI tests offscreen as always.
# Extra arguments go to ctest (e.g. -R test_codec). Any sanitizer report fails the run: ASan
# and LeakSanitizer write theirs to build-asan/sanitizer/ (from child processes such as the
# simulator too); UBSan stops the process and its report is found in the tests' output.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-asan
reports="$PWD/$build/sanitizer"

start=$(date +%s)
# Line tables are all a sanitizer report needs (file and line of each frame); full debug
# information would only make the build slower.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DKORVEL_SANITIZE=ON >/dev/null
cmake --build "$build"
echo "ci-sanitize: built in $(($(date +%s) - start)) s"

rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="log_path=$reports/asan:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

start=$(date +%s)
rc=0
ctest --test-dir "$build" --output-on-failure "$@" || rc=$?
echo "ci-sanitize: tests ran in $(($(date +%s) - start)) s"

log="$build/Testing/Temporary/LastTest.log"
if grep -qE 'runtime error:|ERROR: (AddressSanitizer|LeakSanitizer)' "$log"; then
  echo "ci-sanitize: sanitizer reports in the test output:"
  grep -E -A20 'runtime error:|ERROR: (AddressSanitizer|LeakSanitizer)' "$log"
  rc=1
fi
if compgen -G "$reports/*" >/dev/null; then
  echo "ci-sanitize: sanitizer reports:"
  for f in "$reports"/*; do
    echo "== $f"
    cat "$f"
  done
  exit 1
fi
exit "$rc"
