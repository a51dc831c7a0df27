#!/usr/bin/env bash
# CPU use of an idle Zelkora window, in percent of one core (target: under 2).
# Starts the program, waits for it to settle, samples its CPU time over a period and closes it.
# Run under a display, e.g.: scripts/with-test-services.sh scripts/measure-idle-cpu.sh [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=${ZK_EXE:-$root/build/bin/zelkora}
period=${1:-10}
log=$(mktemp)
"$exe" >"$log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; rm -f "$log"' EXIT
sleep 2
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
c1=$(cpu); t1=$(date +%s%N)
sleep "$period"
c2=$(cpu); t2=$(date +%s%N)
awk -v c="$((c2 - c1))" -v t="$((t2 - t1))" -v hz="$ticks" \
  'BEGIN { printf "idle CPU: %.2f%% of one core over %.1f s\n", 100 * c / hz / (t / 1e9), t / 1e9 }'
kill -TERM "$pid"   # a close request, as from the window manager
wait "$pid" || { echo "zelkora did not exit cleanly"; cat "$log"; exit 1; }
