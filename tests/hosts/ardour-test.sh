#!/usr/bin/env bash
# A Corvane plug-in in Ardour 7, headless, as LV2 and as VST3.
#
# For each format the test builds a session whose one stereo track carries the plug-in,
# puts a generated recording on the track, renders the session with ardour7-export and
# checks that the render holds the recording's samples bit for bit, as the same session
# without the plug-in does. ardour7-export renders a session whose plug-in it cannot
# load as if the plug-in were not there, and says nothing: so the dynamic loader must
# report that it loaded the plug-in's binary into ardour7-export. Then the settings saved
# in the session are changed and the session rendered again: the meter still passes the
# recording through; the reference, told to play B and given a reference file, renders
# that file in place of the recording, in its place on the timeline. The session loaded again in Ardour must
# show the plug-in itself, active and processing (where the plug-in cannot be found, it
# does show a placeholder), and the changed settings must come back in a new save: the
# plug-in restored them and handed them back through each format's state interface.
#
# Usage: ardour-test.sh meter|reference LV2_BUNDLE VST3_BUNDLE
# Exits 77 (skipped) when Ardour's tools are not installed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
kind=$1
lv2_bundle=$(cd "$2" && pwd)
vst3_bundle=$(cd "$3" && pwd)
vst3_scanner=/usr/lib/ardour7/ardour-vst3-scanner

for tool in ardour7-lua ardour7-export "$vst3_scanner"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The recording: four seconds of 32-bit float noise and tones, different on each
# channel, kept as the mono files Ardour itself would make of an import.
frames=192000
sox -n -r 48000 -b 32 -e float "$work/left.wav" synth 4 pinknoise gain -8 synth 4 sine mix 997 gain -3
sox -n -r 48000 -b 32 -e float "$work/right.wav" synth 4 whitenoise gain -12 synth 4 sine mix 61 gain -3

# For each plug-in: its names, the settings the test changes in its saved state (as
# plugin-state.py prints them back), the settings a new save must still hold, how the
# render of the changed session is checked, and the values Ardour must show for the
# plug-in's VST3 parameters after loading the changed session.
case $kind in
  meter)
    lv2_uri=https://corvane.audio/plugins/meter plugin_name="Corvane Meter" tree_type=CorvaneMeter
    changes=(UI.target=broadcast UI.resolution=oct6)
    kept=(version=1 UI.view=spectrum UI.autoReset=True)
    changed_check=(same-samples.py "$work/left.wav" "$work/right.wav")
    vst3_params=()
    ;;
  reference)
    lv2_uri=https://corvane.audio/plugins/reference plugin_name="Corvane Reference" tree_type=CorvaneReference
    # A minute-long stereo reference at 44.1 kHz in FLAC, unlike the recording and unlike
    # on its two channels, as users pick a master: its decode may still run when the
    # render starts rolling. sox resamples it to the session's rate for the comparison.
    sox -D -n -r 44100 -b 24 "$work/reference-left.wav" synth 60 brownnoise gain -6 synth 60 sine mix 220 gain -2
    sox -D -n -r 44100 -b 24 "$work/reference-right.wav" synth 60 pinknoise gain -10 synth 60 sine mix 3000 gain -2
    sox -D -M "$work/reference-left.wav" "$work/reference-right.wav" "$work/reference.flac"
    sox -D "$work/reference.flac" -b 32 -e float "$work/reference-48k.wav" rate -v 48000
    # The smoothing and the page setting change only what is drawn, not the sound.
    changes=(PARAMS.source=1.0 PARAMS.smoothing=0.25 UI.compare=True "REFERENCE.path=$work/reference.flac")
    kept=(version=1 PARAMS.levelMatch=0.0 PARAMS.trim=0.0 PARAMS.mode=0.0 UI.view=spectrum)
    # The render is A until B's decode is done, then B in its place on the timeline (its
    # sample 0 at the timeline's 0), whenever it arrives.
    changed_check=(b-in-step.py "$work/left.wav" "$work/right.wav" "$work/reference-48k.wav")
    # VST3 parameters in Ardour are normalised: Source 1 is B.
    vst3_params=("param Source 1" "param Smoothing 0.25")
    ;;
  *)
    fail "unknown plug-in kind $kind (meter or reference)"
    ;;
esac

# Ardour gets a home of its own; its configuration lists the "None (Dummy)" audio
# backend, which the session tools run on.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
export XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$XDG_CONFIG_HOME/ardour7"
cat >"$XDG_CONFIG_HOME/ardour7/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
</Ardour>
EOF
# Only the build's bundles are on the plug-in paths.
export LV2_PATH=$(dirname "$lv2_bundle") VST3_PATH=$(dirname "$vst3_bundle")
# The framework's message thread connects to the X server at :0 when DISPLAY is empty,
# and the process ends when that server goes away: a display name that names no
# server keeps the session tools off any X server someone else runs.
export DISPLAY=:

# Ardour finds VST3 plug-ins only through its scanner's cache.
LD_LIBRARY_PATH=/usr/lib/ardour7 "$vst3_scanner" -q -f "$vst3_bundle" || fail "Ardour's VST3 scanner rejected the bundle"

run_lua() { # SCRIPT ARGS...: runs one of our Lua scripts in Ardour and prints its output
  local log=$work/ardour7-lua.log
  timeout -k 5 120 ardour7-lua "$here/$1" "${@:2}" >"$log" 2>&1 || { cat "$log" >&2; fail "ardour7-lua $1 failed"; }
  cat "$log"
}

# make_session NAME [PLUGIN_TYPE PLUGIN_ID]: a saved session with the recording in place.
make_session() {
  local name=$1
  shift
  run_lua ardour-session.lua "$work/$name" "$name" "$@" >/dev/null
  local audio=$work/$name/interchange/$name/audiofiles
  mkdir -p "$audio"
  cp "$work/left.wav" "$audio/recording%L.wav"
  cp "$work/right.wav" "$audio/recording%R.wav"
  python3 "$here/place-region.py" "$work/$name/$name.ardour" "$frames" "recording%L.wav" "recording%R.wav"
}

# export_session NAME: renders the session to NAME.wav with ardour7-export.
# ardour7-export (Ardour 7.3) now and then corrupts its heap while it renders and dies
# of it, with or without plug-ins in the session, sometimes after writing damaged
# samples; more rarely it hangs as the render starts, its main thread waiting for its
# butler thread. So a run that dies or hangs is repeated on the session as it was
# before that run (a dying run can leave files in it), and only a clean run's render
# counts. (Once, a clean run of the session without plug-ins wrote 93 damaged samples,
# near -6e27: that is not repeated, as it cannot be told from a fault.)
export_session() {
  local log=$work/ardour7-export.log status
  rm -rf "$work/$1.before-export"
  cp -a "$work/$1" "$work/$1.before-export"
  for _ in 1 2 3 4 5 6; do
    status=0
    rm -f "$work"/loader.*
    rm -rf "$work/$1"
    cp -a "$work/$1.before-export" "$work/$1"
    LD_DEBUG=files LD_DEBUG_OUTPUT=$work/loader timeout -k 5 30 \
      ardour7-export -b float -o "$work/$1.wav" "$work/$1" "$1" >"$log" 2>&1 || status=$?
    if ((status == 124)); then
      echo "note: ardour7-export hung; rendering $1 again"
    elif ((status >= 128)); then
      echo "note: ardour7-export died of signal $((status - 128)); rendering $1 again"
    else
      break
    fi
  done
  ((status == 0)) || { cat "$log" >&2; fail "ardour7-export failed on $1 (status $status)"; }
}

# render NAME BUNDLE CHECK ARGS...: exports the session, checks the render with the script
# CHECK (given the render and ARGS) and checks that ardour7-export loaded a binary from
# BUNDLE (none for a session without the plug-in). The session without the plug-in is
# Ardour alone, whose render once came out moved by 16 samples after a run that died:
# with moved_render=retry, a render that holds the expected samples at another place on
# the timeline is made again, three times at most.
render() {
  local name=$1 bundle=$2 check=$3 compared=$work/same-samples.log attempt
  shift 3
  for attempt in 1 2 3 4; do
    export_session "$name"
    python3 "$here/$check" "$work/$name.wav" "$@" >"$compared" && break
    if [[ ${moved_render:-} == retry ]] && ((attempt < 4)) && grep -q "it is the input moved by" "$compared"; then
      echo "note: the $name render is moved on the timeline ($(grep -m1 "moved by" "$compared")); rendering it again"
    else
      cat "$compared" >&2
      fail "the $name render fails $check ${*##*/}"
    fi
  done
  sed "s/^/$name: /" "$compared"
  if [[ -n $bundle ]]; then
    grep -hF "file=$bundle/" "$work"/loader.* | grep -q "dynamically loaded by" ||
      fail "ardour7-export did not load the plug-in from $bundle"
  fi
}

# Ardour alone passes the recording through untouched: the reference for the plug-in.
make_session plain
moved_render=retry render plain "" same-samples.py "$work/left.wav" "$work/right.wav"
echo "ok: without the plug-in the render is the recording, bit for bit"

for format in LV2 VST3; do
  name=${format,,}
  if [[ $format == LV2 ]]; then
    id=$lv2_uri bundle=$lv2_bundle
  else
    id=$plugin_name bundle=$vst3_bundle
  fi
  make_session "$name" "$format" "$id"
  render "$name" "$bundle" same-samples.py "$work/left.wav" "$work/right.wav"
  echo "ok: $format: ardour7-export loaded the plug-in and, with its defaults, rendered the recording bit for bit"

  python3 "$here/plugin-state.py" "$work/$name" "$name" "$tree_type" "${changes[@]}"
  render "$name" "$bundle" "${changed_check[@]}"
  echo "ok: $format: with changed settings the render passes ${changed_check[0]}"

  processors=$(run_lua ardour-reload.lua "$work/$name" "$name" reloaded)
  grep -q "^unknown" <<<"$processors" && fail "$format: Ardour could not load the plug-in: $processors"
  [[ $(grep "^plugin" <<<"$processors") == "plugin active processed $plugin_name" ]] ||
    fail "$format: the track's plug-ins after reloading: ${processors:-none}"
  if [[ $format == VST3 ]]; then
    for param in "${vst3_params[@]}"; do
      grep -qx "$param" <<<"$processors" || fail "$format: Ardour does not show $param: $processors"
    done
  fi
  echo "ok: $format: the reloaded session runs the plug-in"

  settings=$(python3 "$here/plugin-state.py" "$work/$name" reloaded "$tree_type")
  for setting in "${changes[@]}" "${kept[@]}"; do
    grep -qxF "$setting" <<<"$settings" || fail "$format: $setting missing from the saved state: $settings"
  done
  echo "ok: $format: changed settings survive a reload and a new save"
done

# The reload check above would see a plug-in that Ardour cannot load.
processors=$(LV2_PATH=$work/nothing run_lua ardour-reload.lua "$work/lv2" lv2 missing)
grep -q "^unknown $plugin_name" <<<"$processors" || fail "a missing plug-in went unnoticed: $processors"
echo "ok: a plug-in Ardour cannot find shows as a placeholder"
