#!/bin/bash
# Host instructions the debug port costs while no client talks, counted by
# callgrind on bench_debugport:
#   pump     per call, the pump with the server started against stopped
#            (bar 12 more) and stopped against the heartbeat alone (bar 4)
#   boot     vblank120 in the block runner, server on against off (bar 1.005)
#
#   bench/debugport_cost.sh [build-dir]     (a RelWithDebInfo build)
set -euo pipefail
BUILD=${1:-build}
SMALL=${DBG_SMALL:-20000}
LARGE=${DBG_LARGE:-220000}
BIN=$(realpath "$BUILD/bench/bench_debugport")
command -v valgrind >/dev/null || { echo "debugport_cost: valgrind is not installed" >&2; exit 1; }
[ -x "$BIN" ] || { echo "debugport_cost: $BIN not built" >&2; exit 1; }
TMP=$(mktemp -d "${TMPDIR:-/tmp}/debugport_cost.XXXXXX")
trap 'rm -rf "$TMP"' EXIT
cd "$TMP"

# Host instructions inside the named function for one run.
measure() {
    local fn=$1 out=$TMP/cg.$RANDOM
    shift
    valgrind --tool=callgrind --toggle-collect="$fn" --callgrind-out-file="$out" "$BIN" "$@" >/dev/null 2>&1 ||
        { echo "debugport_cost: $* did not run" >&2; exit 1; }
    awk '/^summary:/ {print $2; exit} /^totals:/ {t=$2} END {if (t) print t}' "$out" | head -1
}

per_call() {
    local a b
    a=$(measure bench_dbg_round "$1" "$SMALL")
    b=$(measure bench_dbg_round "$1" "$LARGE")
    awk -v a="$a" -v b="$b" -v s="$SMALL" -v l="$LARGE" 'BEGIN { printf "%.2f", (b - a) / (l - s) }'
}

hb=$(per_call heartbeat)
stopped=$(per_call stopped)
started=$(per_call started)
off=$(measure bench_dbg_boot boot off)
on=$(measure bench_dbg_boot boot on)
status=0
awk -v h="$hb" -v s="$stopped" -v t="$started" 'BEGIN {
    printf "pump per call: heartbeat %.2f, stopped %.2f (+%.2f, bar 4), started %.2f (+%.2f, bar 12)\n",
           h, s, s - h, t, t - s
    exit (s - h > 4 || t - s > 12) }' || status=1
awk -v a="$off" -v b="$on" 'BEGIN {
    printf "vblank120 block runner: server off %d, on %d host instructions: ratio %.5f (bar 1.005)\n", a, b, b / a
    exit (b / a > 1.005) }' || status=1
exit $status
