#!/bin/bash
# Host instructions per I/O word read that the read trace adds, counted by
# callgrind over the bench's read loop: a read no range holds with no range
# armed and with the two the debug server's start arms (the difference is
# the range test), and a read of I_STAT inside a range (it records).
#
#   bench/rtrace_cost.sh [build-dir]     (a RelWithDebInfo build)
set -euo pipefail
BUILD=${1:-build}
N=${RTRACE_N:-20000}
BIN=$BUILD/bench/bench_rtrace
. "$(dirname "$0")/callgrind_lib.sh"
cg_require rtrace_cost
declare -A per
for mode in off armed istat_off in; do
    host=$(cg_host bench_rtrace_reads "$mode" "$N")
    per[$mode]=$(awk -v h="$host" -v n="$N" 'BEGIN { printf "%.2f", h / n }')
    echo "$mode: ${per[$mode]} host instructions per I/O read"
done
awk -v a="${per[armed]}" -v o="${per[off]}" -v i="${per[in]}" -v io="${per[istat_off]}" 'BEGIN {
    printf "range test on a read no range holds: %.2f host instructions (bar 8)\n", a - o
    printf "an I_STAT read that records: %.2f host instructions more than unarmed\n", i - io }'
