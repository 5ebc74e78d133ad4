#!/usr/bin/env bash
# Installs, builds and runs every test: optimised, then the plug-in validators on the
# optimised bundles (scripts/validate-plugins.sh), then the lock-free measurement code
# under ThreadSanitizer, then everything under AddressSanitizer/UBSan, then a short run of
# every fuzz target (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR=$PWD # as in build.sh: clones share one cache
export CCACHE_NOHASHDIR=1 # as in fuzz.sh: the trees with debug information too
# Tests that need an X server start their own Xvfb, which takes the first free display
# (often :0). Any other test process whose framework looked for an X server would find
# that one and die when it ends: a display name that names no server keeps them off.
export DISPLAY=:

scripts/install-deps.sh

scripts/build.sh build
ctest --test-dir build --output-on-failure -j"$(nproc)"
scripts/validate-plugins.sh build

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZER=thread \
      -DCORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan --target measure_tests meter_engine_tests reference_engine_tests -j"$(nproc)"
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/measure/measure_tests --gtest_brief=1
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/meter/meter_engine_tests --gtest_brief=1
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/reference/reference_engine_tests --gtest_brief=1

scripts/build.sh build-asan -DCORVANE_SANITIZER=address -DCORVANE_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$(nproc)"

scripts/fuzz.sh
