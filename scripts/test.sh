#!/bin/bash
# Installs what is missing, builds everything and runs the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The tests' temporary folders live under one folder of this run, removed at
# the end, so a run leaves nothing behind in the system's temporary folder.
TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/corvane-run-XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
BUILD=${CORVANE_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD"
# One X server per ctest run: the OpenGL tests draw in its windows (servers
# started per test would race for display numbers).
xvfb-run -a ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" </dev/null
# The same suite again under AddressSanitizer and UBSan, in a build of its own.
ASAN_BUILD=${CORVANE_ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$ASAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_BENCH=OFF
cmake --build "$ASAN_BUILD"
xvfb-run -a ctest --test-dir "$ASAN_BUILD" --output-on-failure -j"$(nproc)" </dev/null
# The watchdog's tests under ThreadSanitizer, in a third build holding only
# their targets.
TSAN_BUILD=${CORVANE_TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$TSAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TSAN=ON -DCORVANE_BUILD_BENCH=OFF
cmake --build "$TSAN_BUILD" --target corvane_tsan_tests
ctest --test-dir "$TSAN_BUILD" --output-on-failure -j"$(nproc)"
bash scripts/fuzz.sh
