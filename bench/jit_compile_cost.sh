#!/bin/bash
# The JIT's compile cost, counted by callgrind (RelWithDebInfo build):
# psx_jit_compile inclusive, per guest instruction compiled, over the leaf
# workload and 1,000 seeded random leaf functions (bar: 2,000).
#
#   bench/jit_compile_cost.sh [build-dir]
set -euo pipefail
BUILD=${1:-build}
COUNT=${JIT_FUNCTIONS:-1000}
command -v valgrind >/dev/null || { echo "jit_compile_cost: valgrind is not installed (scripts/setup.sh)" >&2; exit 1; }
BIN=$BUILD/bench/bench_jit_compile
[ -x "$BIN" ] || { echo "jit_compile_cost: $BIN not built" >&2; exit 1; }
command -v callgrind_annotate >/dev/null || { echo "jit_compile_cost: callgrind_annotate missing" >&2; exit 1; }
TMP=$(mktemp -d "${TMPDIR:-/tmp}/jit_compile_cost.XXXXXX")
trap 'rm -rf "$TMP"' EXIT
out=$TMP/cg.out
line=$(valgrind --tool=callgrind --toggle-collect=bench_jit_compile_all --callgrind-out-file="$out" "$BIN" "$COUNT" 2>/dev/null)
guest=$(echo "$line" | awk '/^functions/ {print $4}')
funcs=$(echo "$line" | awk '/^functions/ {print $2}')
[ -n "$guest" ] || { echo "jit_compile_cost: the benchmark did not run" >&2; exit 1; }
host=$(callgrind_annotate --inclusive=yes "$out" 2>/dev/null | awk '/psx_jit_compile/ && !h {gsub(",", "", $1); h = $1} END {print h}')
[ -n "$host" ] || { echo "jit_compile_cost: psx_jit_compile not in the profile" >&2; exit 1; }
awk -v h="$host" -v g="$guest" -v f="$funcs" \
    'BEGIN { printf "psx_jit_compile: %d host instructions over %d functions, %d guest instructions: %.0f per guest instruction (bar: 2000)\n", h, f, g, h / g }'
