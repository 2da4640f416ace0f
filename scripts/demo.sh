#!/bin/bash
# Installs what is missing, builds the program and runs it on the demo ROM.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=${CORVANE_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" --target corvane guest_demo
echo "demo: built the demo ROM image $BUILD/testrom/demo.rom"
"$BUILD/frontend/corvane" --bios "$BUILD/testrom/demo.rom"
