#!/bin/bash
# Host instructions of the native overlay tier's dispatch, counted by
# callgrind on bench_overlay_dispatch: each figure is the inclusive cost of
# the bench's round function at two round counts, differenced so set-up
# cancels, per round.
#   hit   what a block runner entry of a candidate that returns at once
#         spends on it: has-candidate, snapshot, the dispatch (lookup,
#         fast-path validation, ring, active stack, call) and the
#         fingerprint, the native function's own cost taken off; bar 200.
#         The whole runner entry is printed beside it.
#   cps   a resume entry through the CPS path among 1000 library candidates;
#         bar 300
#   miss  the block runner on an interpreted overlay workload with the tier
#         active and no candidate, against the tier inert; bar 5 %
#
#   bench/overlay_dispatch_cost.sh [build-dir]     (a RelWithDebInfo build)
set -euo pipefail
BUILD=${1:-build}
SMALL=${OVL_SMALL:-2000}
LARGE=${OVL_LARGE:-12000}
BIN=$BUILD/bench/bench_overlay_dispatch
FIXTURE=$BUILD/tests/overlay/fixtures/ovl_v10.so
command -v valgrind >/dev/null || { echo "overlay_dispatch_cost: valgrind is not installed (scripts/setup.sh)" >&2; exit 1; }
[ -x "$BIN" ] || { echo "overlay_dispatch_cost: $BIN not built" >&2; exit 1; }
[ -f "$FIXTURE" ] || { echo "overlay_dispatch_cost: $FIXTURE not built (the tests' fixtures)" >&2; exit 1; }
TMP=$(mktemp -d "${TMPDIR:-/tmp}/overlay_cost.XXXXXX")
trap 'rm -rf "$TMP"' EXIT

# Host instructions of one run inside the named function.
measure() {
    local mode=$1 fn=$2 n=$3 out=$TMP/cg.$RANDOM
    valgrind --tool=callgrind --toggle-collect="$fn" --callgrind-out-file="$out" "$BIN" "$mode" "$n" "$FIXTURE" \
        >/dev/null 2>&1 || { echo "overlay_dispatch_cost: $mode did not run" >&2; exit 1; }
    awk '/^summary:/ {print $2; exit} /^totals:/ {t=$2} END {if (t) print t}' "$out" | head -1
}

# Per round: the difference of two round counts.
per_round() {
    local a b
    a=$(measure "$1" "$2" "$SMALL")
    b=$(measure "$1" "$2" "$LARGE")
    awk -v a="$a" -v b="$b" -v s="$SMALL" -v l="$LARGE" 'BEGIN { printf "%.1f", (b - a) / (l - s) }'
}

# The hit's own parts, each function's inclusive cost over LARGE rounds.
parts() {
    local out=$TMP/cg.parts
    valgrind --tool=callgrind --toggle-collect=bench_overlay_hit --callgrind-out-file="$out" "$BIN" hit "$LARGE" \
        "$FIXTURE" >/dev/null 2>&1 || { echo "overlay_dispatch_cost: hit did not run" >&2; exit 1; }
    callgrind_annotate --inclusive=yes --show-percs=no "$out" 2>/dev/null | awk -v n="$LARGE" '
        function cost(s) { gsub(",", "", s); return s + 0 }
        /:psx_overlay_has_candidate / { h = cost($1) } /:psx_overlay_fp_snapshot / { s = cost($1) }
        /:psx_overlay_dispatch / { d = cost($1) } /:psx_overlay_fp_record / { f = cost($1) }
        /:func_80130200 / { x = cost($1) }
        END { printf "%.1f %.1f %.1f %.1f %.1f\n", h / n, s / n, d / n, f / n, x / n }'
}

read -r p_has p_snap p_disp p_fp p_native < <(parts)
hit=$(per_round hit bench_overlay_hit)
native=$(per_round native bench_overlay_native)
cps=$(per_round cps bench_overlay_cps)
miss=$(per_round miss bench_overlay_miss)
inert=$(per_round inert bench_overlay_miss)

awk -v hit="$hit" -v native="$native" -v cps="$cps" -v miss="$miss" -v inert="$inert" -v ph="$p_has" -v ps="$p_snap" \
    -v pd="$p_disp" -v pf="$p_fp" -v px="$p_native" 'BEGIN {
    h = ph + ps + pd + pf - px; c = cps - native; m = (miss - inert) / inert * 100
    printf "hit   %6.1f host instructions per call: has-candidate %.1f, snapshot %.1f, dispatch %.1f, fingerprint %.1f, less the native function %.1f  bar 200  %s\n", h, ph, ps, pd, pf, px, h <= 200 ? "ok" : "OVER"
    printf "      (the whole block runner entry: %.1f, native function and loop %.1f taken off)\n", hit - native, native
    printf "cps   %6.1f host instructions per resume entry among 1000 candidates (native taken off)  bar 300  %s\n", c, c <= 300 ? "ok" : "OVER"
    printf "miss  %6.1f against %.1f host instructions per runner entry: %+.2f %%  bar 5 %%  %s\n", miss, inert, m, m <= 5 ? "ok" : "OVER"
}'
