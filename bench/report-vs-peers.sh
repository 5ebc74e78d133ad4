#!/usr/bin/env bash
# corvane-report as whole processes against its peers, both sides in the same run, on a
# 5-minute stereo track: a float WAV against libebur128 measuring integrated loudness,
# loudness range and true peak over the samples already in memory (its file reading not
# counted), and an MP3 against FFmpeg's ebur128 filter with true peak (a whole process).
# Prints each side's median of five runs, the ratios, and the values each side measured.
# Usage: bench/report-vs-peers.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/whole-process.sh"

build=${1:-build}
report="$build/native/report/corvane-report"
ebur128="$build/bench/ebur128_file"
require_built "$report" "$ebur128"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mp3="$work/track.mp3"
make_mp3 "$mp3"
ffmpeg -v error -i "$mp3" -c:a pcm_f32le "$work/track.wav"
ffmpeg -v error -i "$mp3" -f f32le "$work/track.raw"

rate=$(ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 "$work/track.wav")
read -r peer_wav lufs lra tp < <("$ebur128" "$work/track.raw" "$rate")
ours_wav=$(timeit "$report" "$work/track.wav")
ours_mp3=$(timeit "$report" "$work/track.mp3")
peer_mp3=$(timeit ffmpeg -nostats -i "$mp3" -af ebur128=peak=true -f null -)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "float WAV: corvane-report ${ours_wav}s  libebur128 (measuring only) ${peer_wav}s  ratio $(ratio "$peer_wav" "$ours_wav")x"
echo "MP3:       corvane-report ${ours_mp3}s  ffmpeg ebur128=peak=true ${peer_mp3}s  ratio $(ratio "$peer_mp3" "$ours_mp3")x"
echo "libebur128: ${lufs} LUFS, LRA ${lra} LU, true peak ${tp} dBTP"
"$report" "$work/track.wav" | grep -E "Integrated|Loudness range|True peak"
