#!/bin/bash
# Host instructions per guest instruction for both execution tiers on
# bench_translated's workload, counted by callgrind: the inclusive cost of
# bench_tier_run at two workload sizes, differenced so start-up cancels.
#
#   bench/tier_cost.sh [build-dir]     (a RelWithDebInfo build)
#   BENCH_TIER_WTRACE=1 bench/tier_cost.sh   the same with the debug server's
#       trace rings mapped and its write-trace ranges armed
set -euo pipefail
BUILD=${1:-build}
SMALL=${TIER_SMALL:-2000}
LARGE=${TIER_LARGE:-12000}
command -v valgrind >/dev/null || { echo "tier_cost: valgrind is not installed (scripts/setup.sh)" >&2; exit 1; }
TMP=$(mktemp -d "${TMPDIR:-/tmp}/tier_cost.XXXXXX")
trap 'rm -rf "$TMP"' EXIT

# Prints "host-instructions guest-instructions" for one run.
measure() {
    local bin=$1 n=$2 out=$TMP/cg.$RANDOM
    local guest
    guest=$(valgrind --tool=callgrind --toggle-collect=bench_tier_run --callgrind-out-file="$out" "$bin" "$n" 2>/dev/null |
            awk '/^guest_insns/ {print $2}')
    [ -n "$guest" ] || { echo "tier_cost: $bin did not run" >&2; exit 1; }
    local host
    host=$(awk '/^summary:/ {print $2} /^totals:/ {t=$2} END {}' "$out" | head -1)
    echo "$host $guest"
}

# The guest instruction counts come from the interpreter binary: with a game
# unit linked, interpreted calls run their callees translated, uncounted.
# changed: the translated build running its code as changed since
# translation (the text guard's block runner path).
for tier in translated interp changed; do
    bin=$BUILD/bench/bench_tier_$tier
    [ -x "$bin" ] || { echo "tier_cost: $bin not built" >&2; exit 1; }
done
read -r _ g1 < <(measure "$BUILD/bench/bench_tier_interp" "$SMALL")
read -r _ g2 < <(measure "$BUILD/bench/bench_tier_interp" "$LARGE")
declare -A per
for tier in translated interp changed; do
    bin=$BUILD/bench/bench_tier_$tier
    read -r h1 _ < <(measure "$bin" "$SMALL")
    read -r h2 _ < <(measure "$bin" "$LARGE")
    per[$tier]=$(awk -v h1="$h1" -v h2="$h2" -v g1="$g1" -v g2="$g2" 'BEGIN { printf "%.2f", (h2 - h1) / (g2 - g1) }')
    awk -v t="$tier" -v p="${per[$tier]}" -v g1="$g1" -v g2="$g2" \
        'BEGIN { printf "%-10s %.1f host instructions per guest instruction (%d guest instructions differenced)\n", t, p, g2 - g1 }'
done
awk -v c="${per[changed]}" -v i="${per[interp]}" \
    'BEGIN { printf "changed code costs %.2f times forced interpretation\n", c / i }'
