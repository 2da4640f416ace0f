#!/bin/bash
# Installs what is missing, builds the program with the project's own demo
# guest (a stand-in BIOS and a small two-thread program, both translated),
# writes the program onto a disc image and runs it from the BIOS reset
# vector: the BIOS reads the disc, loads the program and runs it to its end.
# With a display (DISPLAY or WAYLAND_DISPLAY) it runs in a window with sound;
# without one, headless.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=${CORVANE_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" --target corvane corvane_demo disc_writer
# Run in the build folder: the exit trace "psx_cps_exit_trace.json" lands there.
cd "$BUILD"
# The demo program on a disc of its own; the plain stand-in BIOS boots it.
./tools/disc_writer testrom/bios/demo.exe testrom/bios/demo_disc
MODE=--headless
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then MODE=--no-launcher; fi
./testrom/bios/corvane_demo --bios testrom/bios/standin_bios.rom \
  --game testrom/bios/demo.toml --disc testrom/bios/demo_disc.cue "$MODE"
