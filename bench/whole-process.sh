# Sourced by the whole-process benchmarks: the 5-minute test MP3 they share, a timer and
# a check that what they run has been built.

# make_mp3 FILE [ffmpeg output options…]: a 5-minute 256 kbit/s stereo MP3 of a tone and
# pink noise under a slow swell.
make_mp3() {
  local file=$1
  shift
  ffmpeg -v error -f lavfi -i "sine=f=220:d=300" -f lavfi -i "anoisesrc=d=300:a=0.2:c=pink" \
         -filter_complex "[0][1]amix=inputs=2,volume='0.6+0.3*sin(2*PI*t/40)':eval=frame,aformat=channel_layouts=stereo" \
         "$@" -c:a libmp3lame -b:a 256k "$file"
}

# require_built PROGRAM…: stops with a message unless each program has been built.
require_built() {
  for program in "$@"; do
    [[ -x $program ]] || { echo "build it first ($program not found)" >&2; exit 1; }
  done
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# timeit COMMAND…: the median wall time of five runs, in seconds.
timeit() {
  for _ in 1 2 3 4 5; do
    local start end
    start=$(date +%s.%N); "$@" >/dev/null 2>&1; end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f\n", b - a}'
  done | median
}
