#!/usr/bin/env bash
# What an idle Corvane Inspect window costs: the real application under Xvfb with one
# generated track, once its analysis has settled and with nothing playing, as CPU time of
# its whole process tree (the application, the web view helper and the web engine's
# processes) in percent of one core, first with the window shown, then minimised.
#
#   bench/inspect-idle-cpu.sh [BUILD_DIR] [SECONDS]      (defaults: build, 10)
#
# Needs the corvane-inspect and corvane-demo-track targets, Xvfb, xwininfo, ImageMagick
# and python3. The window is minimised as a window manager does it (unmapped, WM_STATE
# Iconic), by tests/window/x11-iconify.py: a bare X server has no window manager to ask.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
seconds=${2:-10}
app=$build/native/app/corvane-inspect
make_track=$build/native/report/corvane-demo-track
iconify=$here/../tests/window/x11-iconify.py
for program in "$app" "$make_track"; do
  [[ -x $program ]] || { echo "missing $program: build corvane-inspect and corvane-demo-track" >&2; exit 2; }
done

work=$(mktemp -d)
cleanup() {
  set +e
  [[ -n ${app_pid:-} ]] && kill -- "-$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [[ -n ${atoms_pid:-} ]] && kill "$atoms_pid" 2>/dev/null
  [[ -n ${xvfb_pid:-} ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$make_track" "$work/track.wav"

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
# No audio device: nothing plays, and no null device spins.
export ALSA_CONFIG_PATH=$here/../tests/alsa/no-device.conf
# The window manager's atoms exist before the application starts, as on a desktop.
python3 "$iconify" atoms >"$work/atoms" &
atoms_pid=$!
for _ in $(seq 50); do grep -q ready "$work/atoms" 2>/dev/null && break; sleep 0.1; done

setsid "$app" "$work/track.wav" >/dev/null 2>&1 &
app_pid=$!

window_id() { xwininfo -root -tree | awk '/"Corvane Inspect"/ { print $1; exit }'; }
for _ in $(seq 100); do [[ -n $(window_id) ]] && break; sleep 0.2; done
[[ -n $(window_id) ]] || { echo "no window titled Corvane Inspect" >&2; exit 1; }

# Rendered once the frame is no longer one flat colour; then the analysis settles.
for _ in $(seq 30); do
  sleep 1
  spread=$(import -window root png:- | convert - -colorspace Gray -format '%[fx:standard_deviation]' info:)
  awk -v s="$spread" 'BEGIN { exit !(s > 0.05) }' && break
done
sleep 8

# "pid ticks name" for the application and every process below it.
tree_ticks() {
  cat /proc/[0-9]*/stat 2>/dev/null | awk -v root="$app_pid" '
    {
      lp = index($0, "("); rp = 0
      for (i = length($0); i > 0; i--) if (substr($0, i, 1) == ")") { rp = i; break }
      name = substr($0, lp + 1, rp - lp - 1)
      split(substr($0, rp + 2), f, " ")
      pid = substr($0, 1, lp - 2)
      parent[pid] = f[2]; ticks[pid] = f[12] + f[13]; names[pid] = name
    }
    END {
      for (pid in parent) {
        p = pid
        for (depth = 0; depth < 64 && p != "" && p != 0 && p != root; depth++) p = parent[p]
        if (p == root) { gsub(/ /, "_", names[pid]); print pid, ticks[pid], names[pid] }
      }
    }'
}

# CPU of the tree over the given seconds in percent of one core, with a line per process
# that used any. Processes that started or ended in between count for the time they were
# seen at both ends only.
measure() {
  local label=$1 hz
  hz=$(getconf CLK_TCK)
  tree_ticks >"$work/before"
  sleep "$seconds"
  tree_ticks >"$work/after"
  awk -v hz="$hz" -v s="$seconds" -v label="$label" '
    NR == FNR { before[$1] = $2; next }
    ($1 in before) { used = $2 - before[$1]; total += used; if (used > 0) per[$3] += used }
    END {
      printf "%s: %.1f %% of one core\n", label, 100 * total / hz / s
      for (n in per) printf "    %-22s %5.1f %%\n", n, 100 * per[n] / hz / s
    }' "$work/before" "$work/after"
}

measure "visible, idle"
python3 "$iconify" iconify "$(window_id)"
sleep 2
measure "minimised"
python3 "$iconify" restore "$(window_id)"
sleep 2
measure "shown again"
