#!/bin/bash
# Installs what is missing, builds the program with the project's own demo
# guest (a stand-in BIOS and a small two-thread program, both translated)
# and runs it headless from the BIOS reset vector to the program's end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=${CORVANE_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" --target corvane corvane_demo
# Run in the build folder: the exit trace "psx_cps_exit_trace.json" lands there.
cd "$BUILD"
./testrom/bios/corvane_demo testrom/bios/demo_bios.rom --headless
