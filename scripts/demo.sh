#!/bin/bash
# Installs what is missing, builds the program with the project's own demo
# guest (a stand-in BIOS and a small two-thread program, both translated),
# writes the program onto a disc image and runs it from the BIOS reset
# vector: the BIOS reads the disc, loads the program and runs it to its end.
# With a display that answers (DISPLAY checked with xdpyinfo, or a
# WAYLAND_DISPLAY socket) it runs in a window with sound; otherwise headless,
# with a line saying why. It also builds discinfo, which identifies the disc.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=${CORVANE_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" --target corvane corvane_demo disc_writer discinfo
# Run in the build folder: the exit trace "psx_cps_exit_trace.json" lands there.
cd "$BUILD"
# The demo program on a disc of its own; the plain stand-in BIOS boots it.
./tools/disc_writer testrom/bios/demo.exe testrom/bios/demo_disc
# A display that does not answer would make SDL fall back to drawing off
# screen: the demo would run unseen.
MODE=--headless
if [ -n "${WAYLAND_DISPLAY:-}" ]; then
  socket=$WAYLAND_DISPLAY
  case "$socket" in /*) ;; *) socket="${XDG_RUNTIME_DIR:-/nonexistent}/$socket" ;; esac
  if [ -S "$socket" ]; then MODE=--no-launcher
  else echo "demo.sh: the Wayland display $WAYLAND_DISPLAY has no socket at $socket"; fi
fi
if [ "$MODE" = --headless ] && [ -n "${DISPLAY:-}" ]; then
  if xdpyinfo -display "$DISPLAY" >/dev/null 2>&1; then MODE=--no-launcher
  else echo "demo.sh: the display $DISPLAY does not answer (xdpyinfo)"; fi
fi
if [ "$MODE" = --headless ]; then
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then echo "demo.sh: no display (DISPLAY and WAYLAND_DISPLAY unset)"; fi
  echo "demo.sh: running headless"
fi
./testrom/bios/corvane_demo --bios testrom/bios/standin_bios.rom \
  --game testrom/bios/demo.toml --disc testrom/bios/demo_disc.cue "$MODE"
