#!/bin/bash
# The README's command in a window: corvane_demo boots the demo from its disc
# under Xvfb at the pacer's 60 frames per second, with SDL's disk audio
# driver capturing what it plays. Reports the longest silence inside the
# tune after the first second (the tune must play without a gap longer than
# one frame, 735 samples at 44100 Hz) and any freeze or slow-frames dump the
# run left beside it.
#
#   bench/demo_window.sh [build-dir]
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
command -v xvfb-run >/dev/null || { echo "demo_window: xvfb-run is not installed (scripts/setup.sh)" >&2; exit 1; }
TMP=$(mktemp -d "${TMPDIR:-/tmp}/demo_window.XXXXXX")
trap 'rm -rf "$TMP"' EXIT
cd "$TMP"
"$BUILD/tools/disc_writer" "$BUILD/testrom/bios/demo.exe" demo >/dev/null
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$TMP/audio.raw" PSX_NO_DIALOGS=1 MESA_SHADER_CACHE_DISABLE=true \
    timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" "$BUILD/testrom/bios/corvane_demo" \
    --bios "$BUILD/testrom/bios/standin_bios.rom" --game "$BUILD/testrom/bios/demo.toml" --disc demo.cue \
    --no-launcher >run.txt 2>&1 || { cat run.txt >&2; exit 1; }
grep "frames" run.txt | tail -1
# Stereo signed 16-bit frames at 44100 Hz: the tune is the span from the
# first to the last sound; silences inside it after the first second.
od -An -v -td2 -w4 audio.raw | awk '
    { silent = ($1 == 0 && $2 == 0) }
    !silent { if (first < 0) first = NR; last = NR }
    { s[NR] = silent }
    BEGIN { first = -1 }
    END {
        longest = 0; run = 0
        for (i = (first > 44100 ? first : 44100); i <= last; i++) {
            if (s[i]) { run++; if (run > longest) longest = run } else run = 0
        }
        printf "tune %.2f s to %.2f s; longest silence inside it after the first second: %d samples (one frame: 735)\n",
               (first - 1) / 44100, last / 44100, longest
    }'
dumps=$(ls psx_freeze_dump_* psx_slow_frames* 2>/dev/null || true)
if [ -n "$dumps" ]; then
    for d in $dumps; do
        echo "dump left: $d ($(grep -o '"wedge_kind_name":"[a-z_]*"' "$d" || echo '?'))"
    done
else
    echo "no freeze or slow-frames dump"
fi
