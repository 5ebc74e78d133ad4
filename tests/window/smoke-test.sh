#!/usr/bin/env bash
# Starts the real Corvane Inspect under Xvfb with a file on its command line, waits for
# its window, and checks that the page rendered (not a blank frame), that the idle app
# stays under a few percent of a core, that a second launch hands its file to the
# first window (the current track shown on the page changes) and then ends, that a
# file dropped on the window from outside is added the same way, and that nothing the
# sessions leave in the user's home holds the page's key or session cookie.
# Usage: smoke-test.sh APP_BINARY DEMO_TRACK_GENERATOR XDND_DROP
set -euo pipefail

app=$1
make_track=$2
drop=$3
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
cp "$work/first.wav" "$work/dropped.wav"

# Xvfb picks a free display number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
# A home of its own, open to other users as Debian makes them, where the web view keeps
# whatever it keeps (its cache and data folders by default).
export HOME=$work/home
unset XDG_CACHE_HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_STATE_HOME
mkdir -m 755 "$HOME"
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

window_id() { xwininfo -root -tree | awk '/"Corvane Inspect"/ { print $1; exit }'; }
geometry() { # x y width height of the window
  xwininfo -id "$(window_id)" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
                                     /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, w, h }'
}
# The page's header band (current track's cover, title and meta line): it holds no
# animation, so it changes only when the current track does.
header() {
  local x y w h
  read -r x y w h < <(geometry)
  import -window root -crop "${w}x$((h * 16 / 100))+${x}+${y}" "$1"
}
# Mean brightness of a patch of the score disc below its text: dark, or light while the
# drop zone covers the page.
disc_luminance() {
  local x y w h
  read -r x y w h < <(geometry)
  import -window root -crop "9x9+$((x + w / 2 - 4))+$((y + h * 60 / 100))" "$work/disc.png"
  convert "$work/disc.png" -colorspace Gray -format '%[fx:mean]' info:
}
changed_pixels() { compare -metric AE "$1" "$2" null: 2>&1 || true; }

header "$work/header-first.png"
sleep 1
header "$work/header-again.png"
still=$(changed_pixels "$work/header-first.png" "$work/header-again.png")
[[ $still == 0 ]] || fail "the header band changes by itself ($still pixels)"

# A second launch forwards its file and ends at once; the first window shows it.
timeout 10 "$app" "$work/second.wav" || fail "the second launch did not end by itself"
kill -0 "$app_pid" || fail "the first instance ended"
sleep 6
header "$work/header-second.png"
changed=$(changed_pixels "$work/header-first.png" "$work/header-second.png")
awk -v c="$changed" 'BEGIN { exit !(c > 100) }' || fail "the page did not change after the second launch ($changed pixels)"
[[ $(xwininfo -root -tree | grep -c '"Corvane Inspect"') -ge 1 ]] || fail "window gone"

# A file dropped on the middle of the window (over the page) joins the library.
timeout 20 "$drop" "$(window_id)" "$work/dropped.wav" || fail "the window did not take the drop"
sleep 6
header "$work/header-dropped.png"
changed=$(changed_pixels "$work/header-second.png" "$work/header-dropped.png")
awk -v c="$changed" 'BEGIN { exit !(c > 100) }' || fail "the page did not change after the drop ($changed pixels)"
disc=$(disc_luminance)
awk -v l="$disc" 'BEGIN { exit !(l < 0.3) }' || fail "the drop zone is still shown (disc brightness $disc)"

# The window manager is told the window's size limits and fixed aspect ratio, and they
# have survived everything above (the framework's own hints would drop them).
size_hints=$(xprop -id "$(xwininfo -root -tree | awk '/"Corvane Inspect"/ { print $1; exit }')" WM_NORMAL_HINTS)
for hint in "program specified minimum size: 1160 by 776" \
            "program specified maximum size: 4344 by 2904" \
            "program specified minimum aspect ratio: 1448/968" \
            "program specified maximum aspect ratio: 1448/968"; do
  grep -qF "$hint" <<<"$size_hints" || fail "the size hints lack \"$hint\": $size_hints"
done

# Idle CPU of the whole process tree (the application, its web view helper and the web
# engine's processes) with the window shown and then minimised, printed as figures, not
# checked (bench/inspect-idle-cpu.sh measures the same at length). A minimised window is
# seen only with a window manager's atoms made before the application starts, so the
# application runs once more with them, as on a desktop; x11-iconify.py minimises it.
iconify=$(dirname "$0")/x11-iconify.py
kill -- "-$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null || true
python3 "$iconify" atoms >"$work/atoms" &
atoms_pid=$!
trap 'kill "$atoms_pid" 2>/dev/null; cleanup' EXIT
for _ in $(seq 50); do grep -q ready "$work/atoms" 2>/dev/null && break; sleep 0.1; done
setsid "$app" "$work/first.wav" >/dev/null 2>&1 &
app_pid=$!
for _ in $(seq 100); do window_shown && break; sleep 0.2; done
window_shown || fail "no window after starting again"
sleep 12 # the page renders and the file's analysis settles
tree_ticks() { # "pid ticks" of the application and every process below it
  cat /proc/[0-9]*/stat 2>/dev/null | awk -v root="$app_pid" '
    { lp = index($0, "("); rp = 0
      for (i = length($0); i > 0; i--) if (substr($0, i, 1) == ")") { rp = i; break }
      split(substr($0, rp + 2), f, " "); pid = substr($0, 1, lp - 2)
      parent[pid] = f[2]; ticks[pid] = f[12] + f[13] }
    END { for (pid in parent) { p = pid
            for (depth = 0; depth < 64 && p != "" && p != 0 && p != root; depth++) p = parent[p]
            if (p == root) print pid, ticks[pid] } }'
}
tree_idle() { # percent of one core over five seconds, for processes seen at both ends
  tree_ticks >"$work/ticks-before"; sleep 5; tree_ticks >"$work/ticks-after"
  awk -v hz="$hz" 'NR == FNR { before[$1] = $2; next } ($1 in before) { used += $2 - before[$1] }
                   END { printf "%.1f", 100 * used / hz / 5 }' "$work/ticks-before" "$work/ticks-after"
}
echo "idle CPU of the whole process tree, window shown: $(tree_idle)% of a core"
python3 "$iconify" iconify "$(window_id)"
sleep 2
echo "idle CPU of the whole process tree, window minimised: $(tree_idle)% of a core"

# Both sessions are over: the start address's key (a one-time key, but never on disk
# all the same) and the session cookie were kept in memory only.
kill -- "-$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null || true
app_pid=
leaks=$(grep -rlaE 'key=[0-9a-f]{32}|corvane_page' "$HOME" || true)
[[ -z $leaks ]] || fail "the page's key or cookie reached disk: $leaks"
readable=$(find "$HOME" -mindepth 1 -perm /o=r ! -type l || true)
[[ -z $readable ]] || fail "other users can read what the sessions wrote: $readable"

echo "window smoke test passed"
exit 0
