#!/usr/bin/env bash
# Soak run of korvel-gateway: two buses of eight simulated terminals making card, keypad and log
# records all the time, faults on 2 % of their replies, a real mosquitto stopped for 30 s every
# 5 minutes, a subscriber recording every item. Prints RESULT lines (records made, at the broker,
# missing, doubled, resident memory) and exits non-zero when a record is missing or the
# gateway's memory grew past the bound.
#
#   scripts/gateway-soak.sh [SECONDS] [--outage-every S] [--outage S] [--fault-rate P]
#                           [--rss-growth-mb MB] [--sample-every S] [--seed N] [--keep]
#   scripts/gateway-soak.sh 480 --outage-every 120      # eight minutes, an outage every two
#   KORVEL_BUILD_DIR=build-x scripts/gateway-soak.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build="${KORVEL_BUILD_DIR:-build}"
for tool in mosquitto mosquitto_sub python3; do
  if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ]; then
    echo "gateway-soak: $tool is not installed (apt-get install mosquitto mosquitto-clients python3)" >&2
    exit 69
  fi
done
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${KORVEL_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
fi
cmake --build "$build" --target korvel-gateway korvel-sim >/dev/null

exec python3 scripts/gateway_soak.py --build "$build" "$@"
