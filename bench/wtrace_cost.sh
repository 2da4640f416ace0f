#!/bin/bash
# Host instructions per RAM store the ranged write trace adds, counted by
# callgrind in psx_trace_write_hook: for a store it records (inside one of
# the 16 ranges the debug server's start arms) and for a store beside them
# on one of their pages.
#
#   bench/wtrace_cost.sh [build-dir]     (a RelWithDebInfo build)
set -euo pipefail
BUILD=${1:-build}
N=${WTRACE_N:-20000}
BIN=$BUILD/bench/bench_wtrace
command -v valgrind >/dev/null || { echo "wtrace_cost: valgrind is not installed (scripts/setup.sh)" >&2; exit 1; }
[ -x "$BIN" ] || { echo "wtrace_cost: $BIN not built" >&2; exit 1; }
TMP=$(mktemp -d "${TMPDIR:-/tmp}/wtrace_cost.XXXXXX")
trap 'rm -rf "$TMP"' EXIT
for mode in in beside; do
    out=$TMP/cg.$mode
    valgrind --tool=callgrind --toggle-collect=psx_trace_write_hook --callgrind-out-file="$out" "$BIN" "$mode" "$N" \
        >/dev/null 2>&1
    host=$(awk '/^summary:/ {print $2}' "$out" | head -1)
    awk -v m="$mode" -v h="$host" -v n="$N" \
        'BEGIN { printf "%-7s %.1f host instructions per store in the write-trace hook\n", m, h / n }'
done
