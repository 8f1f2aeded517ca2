#!/usr/bin/env bash
# Soak run of online monitoring: the whole console against the in-process terminal simulator for
# N polls (default 100000) with random card, keypad and log events. Prints the counts of the
# console and of the terminal, which must agree, and the drift of resident memory; exits non-zero
# when an event was lost, shown twice or answered wrongly.
#
#   scripts/soak.sh [POLLS] [korvel-soak options: --seed S --rate P]
#   KORVEL_BUILD_DIR=build-x scripts/soak.sh 20000
set -euo pipefail
cd "$(dirname "$0")/.."

build="${KORVEL_BUILD_DIR:-build}"
polls="${1:-100000}"
[ $# -gt 0 ] && shift

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${KORVEL_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
fi
cmake --build "$build" --target korvel-soak >/dev/null

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
exec "$build/bin/korvel-soak" --polls "$polls" "$@"
