#!/usr/bin/env bash
# Starts the real Corvane Inspect under Xvfb with a file on its command line, waits for
# its window, and checks that the page rendered (not a blank frame), that the idle app
# stays under a few percent of a core, and that a second launch hands its file to the
# first window (the track list on the page changes) and then ends.
# Usage: smoke-test.sh APP_BINARY DEMO_TRACK_GENERATOR
set -euo pipefail

app=$1
make_track=$2
work=$(mktemp -d)
cleanup() {
  set +e
  # The app leads its own process group: its web view helpers go with it.
  [[ -n ${app_pid:-} ]] && kill -- "-$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [[ -n ${xvfb_pid:-} ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

"$make_track" "$work/first.wav"
cp "$work/first.wav" "$work/second.wav"

# Xvfb picks a free display number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
# No audio device: the idle figure is the window's own, not a null device spinning.
export ALSA_CONFIG_PATH=$(dirname "$0")/../alsa/no-device.conf
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

setsid "$app" "$work/first.wav" >/dev/null 2>&1 &
app_pid=$!

window_shown() { xwininfo -root -tree | grep -q '"Corvane Inspect"'; }
for _ in $(seq 100); do window_shown && break; sleep 0.2; done
window_shown || fail "no window titled Corvane Inspect"

# The page has rendered once the frame is no longer one flat colour (white or black).
spread=0
for _ in $(seq 30); do
  sleep 1
  import -window root "$work/first.png"
  spread=$(convert "$work/first.png" -colorspace Gray -format '%[fx:standard_deviation]' info:)
  awk -v s="$spread" 'BEGIN { exit !(s > 0.05) }' && break
done
awk -v s="$spread" 'BEGIN { exit !(s > 0.05) }' || fail "the window looks blank (grey spread $spread)"
sleep 5 # the file's analysis settles
import -window root "$work/first.png"

# Idle: CPU time used over five quiet seconds, in percent of one core.
ticks() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks); sleep 5; after=$(ticks)
idle=$(awk -v a="$before" -v b="$after" -v hz="$hz" 'BEGIN { printf "%.1f", 100 * (b - a) / hz / 5 }')
echo "idle CPU: ${idle}% of a core"
awk -v p="$idle" 'BEGIN { exit !(p < 5) }' || fail "idle CPU ${idle}% of a core"

# A second launch forwards its file and ends at once; the first window lists it.
timeout 10 "$app" "$work/second.wav" || fail "the second launch did not end by itself"
kill -0 "$app_pid" || fail "the first instance ended"
sleep 6
import -window root "$work/second.png"
changed=$(compare -metric AE "$work/first.png" "$work/second.png" null: 2>&1 || true)
awk -v c="$changed" 'BEGIN { exit !(c > 500) }' || fail "the page did not change after the second launch ($changed pixels)"
[[ $(xwininfo -root -tree | grep -c '"Corvane Inspect"') -ge 1 ]] || fail "window gone"

echo "window smoke test passed"
exit 0
