#!/usr/bin/env bash
# Corvane Meter in Ardour 7, headless, as LV2 and as VST3.
#
# For each format the test builds a session whose one stereo track carries the plug-in,
# puts a generated recording on the track, renders the session with ardour7-export and
# checks that the render holds the recording's samples bit for bit, as the same session
# without the plug-in does. ardour7-export renders a session whose plug-in it cannot
# load as if the plug-in were not there, and says nothing: so the dynamic loader must
# report that it loaded the plug-in's binary into ardour7-export, and the session loaded
# again in Ardour must show the plug-in itself, active and processing (where the
# plug-in cannot be found, it does show a placeholder). The settings saved in the
# session are changed before that reload and must come back in a new save: the plug-in
# restored them and handed them back through each format's state interface.
#
# Usage: ardour-test.sh LV2_BUNDLE VST3_BUNDLE
# Exits 77 (skipped) when Ardour's tools are not installed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
lv2_bundle=$(cd "$1" && pwd)
vst3_bundle=$(cd "$2" && pwd)
lv2_uri=https://corvane.audio/plugins/meter
plugin_name="Corvane Meter"
vst3_scanner=/usr/lib/ardour7/ardour-vst3-scanner

for tool in ardour7-lua ardour7-export "$vst3_scanner"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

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

# Ardour finds VST3 plug-ins only through its scanner's cache.
LD_LIBRARY_PATH=/usr/lib/ardour7 "$vst3_scanner" -q -f "$vst3_bundle" || fail "Ardour's VST3 scanner rejected the bundle"

# The recording: four seconds of 32-bit float noise and tones, different on each
# channel, kept as the mono files Ardour itself would make of an import.
frames=192000
sox -n -r 48000 -b 32 -e float "$work/left.wav" synth 4 pinknoise gain -8 synth 4 sine mix 997 gain -3
sox -n -r 48000 -b 32 -e float "$work/right.wav" synth 4 whitenoise gain -12 synth 4 sine mix 61 gain -3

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

# render NAME [BUNDLE]: exports the session, compares the render with the recording and
# checks that ardour7-export loaded a binary from the plug-in's bundle.
# ardour7-export (Ardour 7.3) now and then corrupts its heap while it renders and dies
# of it, with or without plug-ins in the session, sometimes after writing damaged
# samples; more rarely it hangs as the render starts, its main thread waiting for its
# butler thread. Its clean runs have always rendered correctly. So a run that dies or
# hangs is repeated, and only a clean run's render counts.
render() {
  local log=$work/ardour7-export.log status
  for _ in 1 2 3 4 5 6; do
    status=0
    rm -f "$work"/loader.*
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
  python3 "$here/same-samples.py" "$work/$1.wav" "$work/left.wav" "$work/right.wav" ||
    fail "the $1 render is not the recording"
  if (($# > 1)); then
    grep -hF "file=$2/" "$work"/loader.* | grep -q "dynamically loaded by" ||
      fail "ardour7-export did not load the plug-in from $2"
  fi
}

# Ardour alone passes the recording through untouched: the reference for the plug-in.
make_session plain
render plain
echo "ok: without the plug-in the render is the recording, bit for bit"

for format in LV2 VST3; do
  name=${format,,}
  if [[ $format == LV2 ]]; then
    id=$lv2_uri bundle=$lv2_bundle
  else
    id=$plugin_name bundle=$vst3_bundle
  fi
  make_session "$name" "$format" "$id"
  python3 "$here/meter-settings.py" "$work/$name" "$name" target=broadcast resolution=oct6

  render "$name" "$bundle"
  echo "ok: $format: ardour7-export loaded the plug-in and rendered the recording bit for bit"

  processors=$(run_lua ardour-reload.lua "$work/$name" "$name" reloaded)
  grep -q "^unknown" <<<"$processors" && fail "$format: Ardour could not load the plug-in: $processors"
  [[ $(grep "^plugin" <<<"$processors") == "plugin active processed $plugin_name" ]] ||
    fail "$format: the track's plug-ins after reloading: ${processors:-none}"
  echo "ok: $format: the reloaded session runs the plug-in"

  settings=$(python3 "$here/meter-settings.py" "$work/$name" reloaded)
  for setting in version=1 UI.target=broadcast UI.resolution=oct6 UI.view=spectrum UI.autoReset=True; do
    grep -qx "$setting" <<<"$settings" || fail "$format: $setting missing from the saved state: $settings"
  done
  echo "ok: $format: changed settings survive a reload and a new save"
done

# The reload check above would see a plug-in that Ardour cannot load.
processors=$(LV2_PATH=$work/nothing run_lua ardour-reload.lua "$work/lv2" lv2 missing)
grep -q "^unknown $plugin_name" <<<"$processors" || fail "a missing plug-in went unnoticed: $processors"
echo "ok: a plug-in Ardour cannot find shows as a placeholder"
