#!/bin/bash
# Host instructions per guest instruction for both execution tiers on
# bench_translated's workload, counted by callgrind: the inclusive cost of
# bench_tier_run at two workload sizes, differenced so start-up cancels.
# Then the leaf workload (the same loop as one function): translated, as
# overlay code run from the library our overlay compiler builds here from the
# captures bench_tier_overlay writes (the compile's wall time is printed; the
# two sizes cancel the library's load), and as the in-process JIT compiles it
# (the two sizes cancel the compile).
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

# Prints "host-instructions guest-instructions" for one run (extra
# arguments go to the program after the size).
measure() {
    local bin=$1 n=$2 out=$TMP/cg.$RANDOM
    shift 2
    local guest
    guest=$(valgrind --tool=callgrind --toggle-collect=bench_tier_run --callgrind-out-file="$out" "$bin" "$n" "$@" 2>/dev/null |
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

# The leaf workload. Its guest counts come from each program itself: the leaf
# makes no call, so nothing runs uncounted.
for tier in leaf overlay jit; do
    [ -x "$BUILD/bench/bench_tier_$tier" ] || { echo "tier_cost: $BUILD/bench/bench_tier_$tier not built" >&2; exit 1; }
done
GAME=$BUILD/recompiler/corvane-game
[ -x "$GAME" ] || GAME=$(find "$BUILD" -maxdepth 2 -name corvane-game -type f -perm -u+x | head -1)
[ -x "$GAME" ] || { echo "tier_cost: corvane-game not built in $BUILD" >&2; exit 1; }
OVL=$TMP/overlay
mkdir -p "$OVL"
"$BUILD/bench/bench_tier_overlay" capture "$OVL"
printf '[game]\nname = "bench"\nid = "bench"\n' > "$OVL/game.toml"
t0=$(date +%s.%N)
"$GAME" overlay --captures "$OVL/overlay_captures.json" --out-dir "$OVL/cache" --game-toml "$OVL/game.toml" --cps \
    > "$OVL/compile.log" 2>&1 || { cat "$OVL/compile.log" >&2; echo "tier_cost: the overlay compile failed" >&2; exit 1; }
t1=$(date +%s.%N)
awk -v a="$t0" -v b="$t1" 'BEGIN { printf "overlay compile: %.2f s wall (corvane-game overlay and g++, one library)\n", b - a }'
declare -A leaf
for tier in translated overlay jit; do
    bin=$BUILD/bench/bench_tier_leaf
    args=()
    if [ "$tier" = overlay ]; then
        bin=$BUILD/bench/bench_tier_overlay
        args=("$OVL/cache")
    elif [ "$tier" = jit ]; then
        bin=$BUILD/bench/bench_tier_jit
    fi
    read -r h1 g1 < <(measure "$bin" "$SMALL" "${args[@]}")
    read -r h2 g2 < <(measure "$bin" "$LARGE" "${args[@]}")
    leaf[$tier]=$(awk -v h1="$h1" -v h2="$h2" -v g1="$g1" -v g2="$g2" 'BEGIN { printf "%.2f", (h2 - h1) / (g2 - g1) }')
    awk -v t="$tier" -v p="${leaf[$tier]}" -v g1="$g1" -v g2="$g2" \
        'BEGIN { printf "leaf %-10s %.1f host instructions per guest instruction (%d guest instructions differenced)\n", t, p, g2 - g1 }'
done
awk -v o="${leaf[overlay]}" -v t="${leaf[translated]}" \
    'BEGIN { printf "overlay code costs %.2f times translated (bar: 2)\n", o / t }'
awk -v j="${leaf[jit]}" -v t="${leaf[translated]}" \
    'BEGIN { printf "jit code costs %.2f times translated (bar: 1.5)\n", j / t }'
