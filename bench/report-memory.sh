#!/usr/bin/env bash
# Peak memory of corvane-report on a 3-hour 48 kHz stereo FLAC, analysed twice at once
# (--jobs 2), and the wall time. Usage: bench/report-memory.sh [BUILD_DIR] [HOURS]
set -euo pipefail

build=${1:-build}
hours=${2:-3}
report="$build/native/report/corvane-report"
[[ -x $report ]] || { echo "build corvane-report first ($report not found)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=$((hours * 3600))
ffmpeg -v error -f lavfi -i "sine=f=220:d=$seconds:r=48000" -f lavfi -i "anoisesrc=d=$seconds:a=0.2:c=pink:r=48000" \
       -filter_complex "[0][1]amix=inputs=2,volume='0.6+0.3*sin(2*PI*t/40)':eval=frame,aformat=channel_layouts=stereo" \
       -c:a flac "$work/long.flac"
cp "$work/long.flac" "$work/long-copy.flac"

/usr/bin/time -f "%M %e" -o "$work/time" "$report" --jobs 2 "$work/long.flac" "$work/long-copy.flac" >"$work/out"
read -r kib secs <"$work/time"
echo "${hours} h 48 kHz stereo FLAC, two at once: peak RSS $((kib / 1024)) MiB, ${secs} s"
grep -E "Format|Integrated" "$work/out" | head -2
