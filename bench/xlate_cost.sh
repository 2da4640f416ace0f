#!/bin/bash
# The text translation's cost, counted by callgrind (RelWithDebInfo build):
#  1. translated host instructions per guest instruction on bench_translated's
#     workload with capture on (the default, no tables) against
#     PSX_XLATE_CAPTURE=0, and with a one-entry table applied; each the
#     inclusive cost of the run at two workload sizes, differenced so that
#     start-up cancels; the direct calls of each run;
#  2. the inclusive cost of psx_xlate_on_call per call on a synthetic
#     context: registers outside RAM or at a byte that cannot start text, an
#     already-captured 32-byte Japanese string, a replaced 32-byte string.
#
#   bench/xlate_cost.sh [build-dir]
set -euo pipefail
BUILD=${1:-build}
SMALL=${TIER_SMALL:-2000}
LARGE=${TIER_LARGE:-12000}
CALLS=${XLATE_CALLS:-20000}
command -v valgrind >/dev/null || { echo "xlate_cost: valgrind is not installed (scripts/setup.sh)" >&2; exit 1; }
BIN=$BUILD/bench/bench_xlate
REF=$BUILD/bench/bench_tier_interp
for b in "$BIN" "$REF"; do
    [ -x "$b" ] || { echo "xlate_cost: $b not built" >&2; exit 1; }
done
TMP=$(mktemp -d "${TMPDIR:-/tmp}/xlate_cost.XXXXXX")
trap 'rm -rf "$TMP"' EXIT

mkdir -p "$TMP/game/translations"
cat > "$TMP/game/translations/one.toml" <<'TOML'
[[entry]]
src_hex = "82b182f182c982bf82cd"
en = "Hello"
TOML

# Inclusive cost of the collected function: "host-instructions output".
collect() {
    local fn=$1 out=$TMP/cg.$RANDOM
    shift
    local text
    text=$(valgrind --tool=callgrind --toggle-collect="$fn" --callgrind-out-file="$out" "$@" 2>/dev/null)
    [ -n "$text" ] || { echo "xlate_cost: $* did not run" >&2; exit 1; }
    local host
    host=$(awk '/^summary:/ {print $2}' "$out" | head -1)
    echo "$host $text"
}

# The guest instruction counts come from the interpreter build, as in tier_cost.sh.
guest() { valgrind --tool=callgrind --toggle-collect=bench_tier_run --callgrind-out-file="$TMP/ref.$RANDOM" "$REF" "$1" 2>/dev/null | awk '/^guest_insns/ {print $2}'; }
g1=$(guest "$SMALL")
g2=$(guest "$LARGE")

# Prints "host-per-guest direct-calls" for one setting: the capture switch,
# then the game folder (none: no tables).
tier() {
    local h1 h2 d2
    read -r h1 _ < <(PSX_XLATE_CAPTURE=$1 collect bench_xlate_tier_run "$BIN" tier "$SMALL" ${2:-})
    read -r h2 _ d2 _ < <(PSX_XLATE_CAPTURE=$1 collect bench_xlate_tier_run "$BIN" tier "$LARGE" ${2:-})
    awk -v h1="$h1" -v h2="$h2" -v g1="$g1" -v g2="$g2" -v d="$d2" 'BEGIN { printf "%.2f %d\n", (h2 - h1) / (g2 - g1), d }'
}
read -r off doff < <(tier 0)
read -r on don < <(tier 1)
read -r tab dtab < <(tier 1 "$TMP/game")
awk -v off="$off" -v on="$on" -v tab="$tab" -v doff="$doff" -v don="$don" -v dtab="$dtab" -v g=$((g2 - g1)) 'BEGIN {
    printf "capture off   %.2f host instructions per guest instruction, %d direct calls\n", off, doff
    printf "capture on    %.2f host instructions per guest instruction, %d direct calls\n", on, don
    printf "capture ratio %.4f (bar 1.05)\n", on / off
    printf "table applied %.2f host instructions per guest instruction, %d direct calls (no bar)\n", tab, dtab
    printf "(%d guest instructions differenced)\n", g
}'

for kind in outside captured replaced; do
    read -r h _ < <(collect bench_xlate_calls "$BIN" call "$kind" "$CALLS")
    awk -v k="$kind" -v h="$h" -v n="$CALLS" 'BEGIN {
        bar = (k == "outside") ? 60 : (k == "captured") ? 1500 : 4000
        printf "on_call %-9s %.1f host instructions per call (bar %d)\n", k, h / n, bar
    }'
done
