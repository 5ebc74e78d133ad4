#!/usr/bin/env bash
# Fresh machine to a running Corvane Inspect: installs, builds and starts the app with
# any audio files given here (e.g. scripts/run.sh ~/Music/master.wav).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh build

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "No display to open Corvane Inspect on; measure files with build/native/report/corvane-report FILE... (try build/demo/corvane-demo.wav)."
  exit 0
fi
exec build/native/app/corvane-inspect "$@"
