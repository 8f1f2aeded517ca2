#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UBSan in build-fuzz/, then runs
# each target for a bounded time, starting from its checked-in corpus (fuzz/corpus/<target>/).
# Prints executions, time, speed and the slowest input per target.
#
#   scripts/fuzz.sh [seconds per target]      (default: $FUZZ_SECONDS, else 60)
#   FUZZ_TARGETS="fuzz_reply_validator" scripts/fuzz.sh 10
#
# Exits non-zero on a crash, a broken invariant, an input running over 1 s (-timeout=1, the
# least libFuzzer allows) or any sanitizer report. Inputs that crash are kept in
# build-fuzz/fuzz-artifacts/<target>/; the corpus grown by the runs in build-fuzz/fuzz-work/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-${FUZZ_SECONDS:-60}}"
build=build-fuzz
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

build_start=$(date +%s)
# Debug keeps Qt's own bounds assertions; -O1 keeps the fuzzers fast enough.
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKORVEL_BUILD_FUZZ=ON \
  -DKORVEL_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" >/dev/null
ninja_targets=()
for t in "${targets[@]}"; do ninja_targets+=("$t" "${t}_replay"); done
if ! ninja -C "$build" "${ninja_targets[@]}" >"$build/fuzz-build.log" 2>&1; then
  grep -E -A5 'FAILED|error' "$build/fuzz-build.log" | head -40
  echo "fuzz: build failed, see $build/fuzz-build.log"
  exit 1
fi
echo "fuzz: built ${#targets[@]} targets in $(($(date +%s) - build_start)) s"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
final_stat() { sed -n "s/^stat::$1: *//p" "$2" | tail -1; }

failed=0
printf '%-24s %10s %7s %8s %10s %12s %8s  %s\n' target executions time exec/s corpus slowest-ms rss-mb result
for t in "${targets[@]}"; do
  work="$build/fuzz-work/$t"
  artifacts="$build/fuzz-artifacts/$t"
  log="$build/fuzz-$t.log"
  mkdir -p "$work" "$artifacts"
  start=$(date +%s)
  rc=0
  "$build/bin/$t" -max_total_time="$seconds" -timeout=1 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" "fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
  took=$(($(date +%s) - start))
  # The slowest input of the grown corpus, timed in milliseconds (libFuzzer counts whole
  # seconds only).
  replay=$("$build/bin/${t}_replay" "$work" "fuzz/corpus/$t" 2>&1) || rc=$((rc ? rc : 1))
  slowest=$(sed -n 's/.*slowest \([0-9.]*\) ms.*/\1/p' <<<"$replay")
  result=ok
  if ((rc)) || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|invariant broken' "$log"; then
    result="FAILED (rc $rc, see $log)"
    failed=1
  fi
  libfuzzer_slowest=$(final_stat slowest_unit_time_sec "$log")
  [ "${libfuzzer_slowest:-0}" = 0 ] || result="$result, slowest unit ${libfuzzer_slowest} s"
  printf '%-24s %10s %6ss %8s %10s %12s %8s  %s\n' "$t" "$(final_stat number_of_executed_units "$log")" \
    "$took" "$(final_stat average_exec_per_sec "$log")" "$(find "$work" -type f | wc -l)" \
    "${slowest:-?}" "$(final_stat peak_rss_mb "$log")" "$result"
done
if ((failed)); then
  for t in "${targets[@]}"; do
    grep -hE -A30 'ERROR: |runtime error:|invariant broken' "$build/fuzz-$t.log" 2>/dev/null | head -60 || true
  done
  exit 1
fi
