#!/usr/bin/env bash
# Wall time of corvane-report (decode + full analysis) against FFmpeg's ebur128 filter
# with true peak, on the same 5-minute MP3. Usage: bench/report-vs-ffmpeg.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/whole-process.sh"

build=${1:-build}
report="$build/native/report/corvane-report"
[[ -x $report ]] || { echo "build corvane-report first ($report not found)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mp3="$work/track.mp3"
make_mp3 "$mp3"

ours=$(timeit "$report" "$mp3")
peer=$(timeit ffmpeg -nostats -i "$mp3" -af ebur128=peak=true -f null -)
echo "corvane-report: ${ours}s  ffmpeg ebur128: ${peer}s  ratio: $(awk -v a="$peer" -v b="$ours" 'BEGIN {printf "%.2f", a / b}')x"
