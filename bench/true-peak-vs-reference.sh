#!/usr/bin/env bash
# True peak against the reconstructed signal's real peak: each file upsampled 32x by
# FFmpeg's soxr resampler at its highest precision, the largest |x| of that, beside
# corvane-report's and libebur128's true peak of the same decoded samples.
# Prints, per file, the three in dBTP and the two differences from the reference.
# Usage: bench/true-peak-vs-reference.sh [BUILD_DIR] FILE...
set -euo pipefail
source "$(dirname "$0")/whole-process.sh"

build=build
if [[ $# -gt 0 && -d $1 ]]; then build=$1; shift; fi
report="$build/native/report/corvane-report"
ebur128="$build/bench/ebur128_file"
require_built "$report" "$ebur128"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-28s %9s %11s %9s %8s %8s\n' file reference corvane libebur128 "ours-ref" "peer-ref"
for file in "$@"; do
  if ! ffmpeg -y -v quiet -nostdin -i "$file" -ac 2 -c:a pcm_f32le "$work/track.wav"; then
    echo "$(basename "$file"): FFmpeg cannot decode it, left out"
    continue
  fi
  ffmpeg -y -v error -nostdin -i "$work/track.wav" -f f32le "$work/track.raw"
  rate=$(ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 "$work/track.wav")
  reference=$(ffmpeg -v info -nostdin -i "$work/track.wav" \
                -af "aresample=$((rate * 32)):resampler=soxr:precision=33,aformat=sample_fmts=dbl,astats=measure_perchannel=none:measure_overall=Peak_level" \
                -c:a pcm_f64le -f null - 2>&1 | awk '/Peak level dB/ {v = $NF} END {print v}')
  ours=$("$report" --json "$work/track.wav" | grep -o '"truePeakDb": [-0-9.e]*' | awk '{print $2}')
  read -r _ _ _ peer < <("$ebur128" "$work/track.raw" "$rate")
  awk -v f="$(basename "$file")" -v r="$reference" -v o="$ours" -v p="$peer" \
    'BEGIN {printf "%-28s %9.3f %11.3f %9.2f %+8.3f %+8.2f\n", f, r, o, p, o - r, p - r}'
done
