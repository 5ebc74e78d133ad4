#!/usr/bin/env bash
# Wall time of loading a 5-minute MP3 as Corvane Reference does (decode, resampling to
# 48 kHz, whole-file analysis) against FFmpeg's ebur128 filter with true peak on the same
# file, and what the loaded reference holds in memory.
# Usage: bench/reference-load-vs-ffmpeg.sh [BUILD_DIR]
set -euo pipefail

build=${1:-build}
load="$build/bench/reference_load"
[[ -x $load ]] || { echo "build reference_load first ($load not found)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mp3="$work/reference.mp3"
ffmpeg -v error -f lavfi -i "sine=f=220:d=300" -f lavfi -i "anoisesrc=d=300:a=0.2:c=pink" \
       -filter_complex "[0][1]amix=inputs=2,volume='0.6+0.3*sin(2*PI*t/40)':eval=frame,aformat=channel_layouts=stereo" \
       -ar 44100 -c:a libmp3lame -b:a 256k "$mp3"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
timeit() {
  for _ in 1 2 3 4 5; do
    local start end
    start=$(date +%s.%N); "$@" >/dev/null 2>&1; end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f\n", b - a}'
  done | median
}

"$load" "$mp3" 48000
ours=$(timeit "$load" "$mp3" 48000)
peer=$(timeit ffmpeg -nostats -i "$mp3" -af ebur128=peak=true -f null -)
echo "reference load (44.1 -> 48 kHz): ${ours}s  ffmpeg ebur128: ${peer}s  ratio: $(awk -v a="$peer" -v b="$ours" 'BEGIN {printf "%.2f", a / b}')x"
