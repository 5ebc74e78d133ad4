#!/usr/bin/env bash
# Fresh machine to first result: installs, builds, and measures the demo track.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh build
build/native/report/corvane-report build/demo/corvane-demo.wav "$@"
