#!/usr/bin/env bash
# A Corvane plug-in's LV2 build in jalv, Debian's stand-alone LV2 host, on a private JACK
# server with the dummy driver: the plug-in instantiates under its URI, shows its four
# audio ports, passes a click track through unchanged (with its defaults) and leaves when
# jalv is told to.
#
# JACK runs in real time: when a busy machine makes the dummy driver overrun, a few
# cycles can reach the recorder out of step, so the pass-through must hold for nearly
# every sample rather than for all. The bit-exact render is the Ardour test's.
#
# Usage: jalv-test.sh LV2_BUNDLE PLUGIN_URI
# Exits 77 (skipped) when jalv or JACK's tools are not installed.
set -euo pipefail

lv2_bundle=$(cd "$1" && pwd)
uri=$2
for tool in jalv jackd jack_lsp jack_connect jack_metro jack_rec; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  set +e
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null && wait "${pids[i]}" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do echo "--- ${log##*/}"; cat "$log"; done >&2
  exit 1
}
wait_for() { # SECONDS COMMAND...: retries COMMAND every 0.1 s until it succeeds
  local tries=$(($1 * 10))
  shift
  for ((; tries > 0; tries--)); do "$@" && return 0; sleep 0.1; done
  return 1
}

# A server of our own, under a name no other test or user shares.
export JACK_DEFAULT_SERVER=corvane-jalv-$$
export LV2_PATH=$(dirname "$lv2_bundle")
jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
pids+=($!)
wait_for 10 jack_lsp >/dev/null 2>&1 || fail "jackd did not start"

# jalv reads commands from its standard input and leaves at its end: keep it open.
mkfifo "$work/commands"
exec 7<>"$work/commands"
jalv -x -n meter "$uri" <&7 >"$work/jalv.log" 2>&1 &
jalv_pid=$!
pids+=($jalv_pid)
jack_metro -n click -b 600 -f 1000 -A 0.5 -D 50 >"$work/metro.log" 2>&1 &
pids+=($!)

jalv_gone() { ! ps -o stat= -p "$jalv_pid" | grep -q '^[^Z]'; } # ended, perhaps not yet reaped
ports_ready() {
  jalv_gone && fail "jalv ended before the plug-in's ports appeared"
  jack_lsp | grep -qx meter:audio_out_2 && jack_lsp | grep -qx click:600_bpm
}
wait_for 20 ports_ready || fail "the plug-in's ports did not appear: $(jack_lsp 2>&1)"
ports=$(jack_lsp -t meter 2>&1)
for port in audio_in_1 audio_in_2 audio_out_1 audio_out_2; do
  grep -A1 -x "meter:$port" <<<"$ports" | grep -q "32 bit float mono audio" || fail "no audio port $port: $ports"
done
echo "ok: jalv runs the plug-in with two audio inputs and two audio outputs"

for input in audio_in_1 audio_in_2; do
  jack_connect click:600_bpm "meter:$input" || fail "could not connect the click to $input"
done
# Three seconds of the click beside both of the plug-in's outputs, in the same cycles.
timeout 30 jack_rec -f "$work/recording.wav" -d 3 -b 32 click:600_bpm meter:audio_out_1 meter:audio_out_2 \
  >/dev/null || fail "jack_rec did not record"
python3 - "$work/recording.wav" <<'EOF' || fail "the plug-in did not pass the click through"
import array, sys, wave
with wave.open(sys.argv[1]) as w:
    frames = array.array("i", w.readframes(w.getnframes()))
click, left, right = frames[0::3], frames[1::3], frames[2::3]
sounding = sum(1 for x in click if x)
same = sum(1 for c, l, r in zip(click, left, right) if c == l == r)
print(f"{len(click)} frames, the click sounding in {sounding}, {same} passed through unchanged")
sys.exit(0 if len(click) >= 3 * 48000 and sounding > len(click) // 4 and same >= 0.95 * len(click) else 1)
EOF
echo "ok: the click passes through the plug-in"

# jalv leaves on SIGTERM, closing the plug-in first.
kill -TERM "$jalv_pid"
wait_for 10 jalv_gone || fail "jalv did not leave within 10 s"
status=0
wait "$jalv_pid" || status=$?
[[ $status -eq 0 ]] || fail "jalv ended with status $status"
[[ $(awk '$1 == "Plugin:" { print $2 }' "$work/jalv.log") == "$uri" ]] || fail "jalv did not report the plug-in's URI"
echo "ok: jalv closes the plug-in and ends cleanly"
