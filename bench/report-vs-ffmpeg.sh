#!/usr/bin/env bash
# Wall time of corvane-report (decode + full analysis) against FFmpeg's ebur128 filter
# with true peak, on the same 5-minute MP3. Usage: bench/report-vs-ffmpeg.sh [BUILD_DIR]
set -euo pipefail

build=${1:-build}
report="$build/native/report/corvane-report"
[[ -x $report ]] || { echo "build corvane-report first ($report not found)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mp3="$work/track.mp3"
ffmpeg -v error -f lavfi -i "sine=f=220:d=300" -f lavfi -i "anoisesrc=d=300:a=0.2:c=pink" \
       -filter_complex "[0][1]amix=inputs=2,volume='0.6+0.3*sin(2*PI*t/40)':eval=frame,aformat=channel_layouts=stereo" \
       -c:a libmp3lame -b:a 256k "$mp3"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
timeit() {
  for _ in 1 2 3 4 5; do
    local start end
    start=$(date +%s.%N); "$@" >/dev/null 2>&1; end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f\n", b - a}'
  done | median
}

ours=$(timeit "$report" "$mp3")
peer=$(timeit ffmpeg -nostats -i "$mp3" -af ebur128=peak=true -f null -)
echo "corvane-report: ${ours}s  ffmpeg ebur128: ${peer}s  ratio: $(awk -v a="$peer" -v b="$ours" 'BEGIN {printf "%.2f", a / b}')x"
