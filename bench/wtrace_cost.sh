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
. "$(dirname "$0")/callgrind_lib.sh"
cg_require wtrace_cost
for mode in in beside; do
    host=$(cg_host psx_trace_write_hook "$mode" "$N")
    awk -v m="$mode" -v h="$host" -v n="$N" \
        'BEGIN { printf "%-7s %.1f host instructions per store in the write-trace hook\n", m, h / n }'
done
