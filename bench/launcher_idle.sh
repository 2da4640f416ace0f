#!/bin/bash
# What the start screen costs while it waits for the player: runs
# corvane_demo --launcher without input under xvfb-run (Mesa's llvmpipe),
# pinned to one CPU, and prints the process's CPU time (every thread, Mesa's
# included) over the 5 s that follow its first second. Bar: at most 2% of
# one core.
# Usage: bench/launcher_idle.sh [build dir] (CPU=n picks the core, default 2)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
program=$build/testrom/bios/corvane_demo
for f in "$program" "$build/testrom/bios/standin_bios.rom" "$build/testrom/bios/demo.toml"; do
  [ -e "$f" ] || { echo "missing $f: build corvane_demo first" >&2; exit 1; }
done

# The program writes its ini files beside itself: a private copy.
dir=$(mktemp -d /tmp/corvane-launcher-idle-XXXXXX)
trap 'rm -rf "$dir"' EXIT
cp "$program" "$build/testrom/bios/standin_bios.rom" "$build/testrom/bios/demo.toml" "$dir/"

cat > "$dir/measure.sh" <<'INNER'
set -euo pipefail
cd "$1"
export PSX_NO_DIALOGS=1 LIBGL_ALWAYS_SOFTWARE=1
taskset -c "${CPU:-2}" ./corvane_demo --bios standin_bios.rom --game demo.toml --launcher > out.txt 2> err.txt &
pid=$!
# Run time in ns of every thread alive (schedstat is finer than the ticks of
# /proc/PID/stat).
ticks() { cat /proc/"$pid"/task/*/schedstat 2>/dev/null | awk '{ ns += $1 } END { printf "%d", ns }'; }
timeout 30 xdotool search --sync --name Launcher > /dev/null
sleep 1
t0=$(ticks)
sleep 5
t1=$(ticks)
kill -TERM "$pid"
wait "$pid" || true
awk -v d=$((t1 - t0)) 'BEGIN {
  s = d / 1e9
  printf "launcher idle: %.3f s CPU over 5 s = %.2f%% of one core (bar 2%%)\n", s, s / 5 * 100
  exit (s / 5 * 100 > 2.0) }'
INNER
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$dir/measure.sh" "$dir"
