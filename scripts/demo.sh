#!/bin/bash
# Installs what is missing, builds the program with the project's own demo
# guest (a stand-in BIOS and a small two-thread program, both translated),
# writes the program onto a disc image and runs it headless from the BIOS
# reset vector: the BIOS reads the disc, loads the program and runs it to its end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=${CORVANE_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" --target corvane corvane_demo disc_writer
# The demo program on a disc of its own; the plain stand-in BIOS boots it.
"$BUILD/tools/disc_writer" "$BUILD/testrom/bios/demo.exe" "$BUILD/testrom/bios/demo_disc"
"$BUILD/testrom/bios/corvane_demo" --bios "$BUILD/testrom/bios/standin_bios.rom" \
  --game "$BUILD/testrom/bios/demo.toml" --disc "$BUILD/testrom/bios/demo_disc.cue"
