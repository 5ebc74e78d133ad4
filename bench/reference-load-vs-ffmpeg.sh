#!/usr/bin/env bash
# Wall time of loading a 5-minute MP3 as Corvane Reference does (decode, resampling to
# 48 kHz, whole-file analysis) against FFmpeg's ebur128 filter with true peak on the same
# file, and what the loaded reference holds in memory.
# Usage: bench/reference-load-vs-ffmpeg.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/whole-process.sh"

build=${1:-build}
load="$build/bench/reference_load"
[[ -x $load ]] || { echo "build reference_load first ($load not found)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mp3="$work/reference.mp3"
make_mp3 "$mp3" -ar 44100

"$load" "$mp3" 48000
ours=$(timeit "$load" "$mp3" 48000)
peer=$(timeit ffmpeg -nostats -i "$mp3" -af ebur128=peak=true -f null -)
echo "reference load (44.1 -> 48 kHz): ${ours}s  ffmpeg ebur128: ${peer}s  ratio: $(awk -v a="$peer" -v b="$ours" 'BEGIN {printf "%.2f", a / b}')x"
