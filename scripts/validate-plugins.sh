#!/usr/bin/env bash
# The plug-in industry's conformance tools on both plug-ins, in both formats, from a build
# tree: pluginval at strictness 10 and in random order with fixed seeds (VST3 and LV2),
# Steinberg's validator -e (VST3), lv2lint with warnings as errors and, when installed,
# lv2_validate (LV2). Fails when any of them reports a failure.
#
# Usage: scripts/validate-plugins.sh [BUILD_DIR]   (default: build)
# The tools are not part of the repository: they are looked for in
# $CORVANE_VALIDATORS/bin, by default ../shared/validators/bin beside the checkout; without
# them the stage is skipped (exit 0) with one line saying so.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
validators=${CORVANE_VALIDATORS:-$(cd .. && pwd)/shared/validators}
tools=$validators/bin
if [[ ! -x $tools/pluginval || ! -x $tools/validator || ! -x $tools/lv2lint ]]; then
  echo "plug-in validators not found at $tools; skipping the validator stage (see README)"
  exit 0
fi
command -v Xvfb >/dev/null || { echo "validate-plugins: Xvfb is not installed" >&2; exit 1; }

# Random orders that each run in CI; 0x6c27fc once found a state restoration fault.
seeds=(0x6c27fc 0x2f1a9d 0x51e3)
plugins=(
  "CorvaneMeter meter https://corvane.audio/plugins/meter"
  "CorvaneReference reference https://corvane.audio/plugins/reference"
)

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A display, runtime folder and home of the stage's own: the editors' tests open windows,
# and the tools keep settings and caches in the home.
mkdir -m 700 "$work/runtime" "$work/home"
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home
exec 8>"$work/display"
Xvfb -displayfd 8 -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { cat "$work/xvfb.log" >&2; echo "validate-plugins: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")

failures=()
# Runs one check quietly, keeping its output; prints its result and time.
check() { # NAME COMMAND...
  local name=$1 log="$work/log.$RANDOM$RANDOM" start=$SECONDS
  shift
  if "$@" >"$log" 2>&1; then
    echo "pass  $name ($((SECONDS - start)) s)"
  else
    echo "FAIL  $name ($((SECONDS - start)) s)"
    grep -aiE "fail|error|!!" "$log" | head -n 40 | sed 's/^/      /'
    echo "      (last lines)"
    tail -n 15 "$log" | sed 's/^/      /'
    failures+=("$name")
  fi
}

# lv2_validate checks the bundle's Turtle against the LV2 specifications. One kind of its
# errors is accepted: lv2:portProperty (enumeration, toggled) on a parameter, which the
# specification defines for ports only but hosts read on parameters too (Ardour offers an
# enumerated parameter as a list and a toggled one as a switch).
lv2_validate_clean() { # BUNDLE
  { lv2_validate "$1"/*.ttl 2>&1 || true; } | awk '
    /^(error|warning):/ { report(); record = $0; next }
    /^Found [0-9]+ errors/ { report(); record = ""; next }
    record != "" { record = record "\n" $0; next }
    { print }
    function report() {
      if (record == "") return
      if (record ~ /not in domain <http:\/\/lv2plug.in\/ns\/lv2core#Port>/ && record ~ /lv2core#portProperty/) return
      print record; problems++
    }
    END { report(); exit problems > 0 }'
}

# lv2lint's warnings count as failures, except those about what the framework's plug-ins
# are by design, which no host acts on: the editor lives in the plug-in's binary and reaches
# its processor directly (UI Mixed DSP/UI, UI Instance Access), the web page's process is
# started by fork and exec (Plugin Fork, UI Fork), and the framework's graphics link
# libraries outside lv2lint's list (Plugin Linking: FreeType, zlib, libpng, libjpeg). The
# bundles name no maintainer's address, since Corvane has none to give (Plugin Author Email).
# The editor still answers the deprecated ui:resize interface for hosts that resize editors
# through it, though its description no longer declares it (UI Resize Interface).
lv2lint_accepted=(-t "UI Mixed DSP/UI" -t "UI Instance Access" -t "Plugin Fork" -t "UI Fork" -t "Plugin Linking"
                  -t "Plugin Author Email" -t "UI Resize Interface")

# pluginval's LV2 host learns a plug-in's parameter values only from the events the plug-in
# sends while it processes (patch:Set from run()), and reads its own copy right after a
# restore: restoring an instance before it has processed a block reads stale values whatever
# the plug-in restored. In random order that test can come first, so it runs in the fixed
# order only (above, where it follows the processing tests) for LV2.
printf 'Plugin state restoration\n' >"$work/lv2-random-disabled"

stage_start=$SECONDS
for plugin in "${plugins[@]}"; do
  read -r product dir uri <<<"$plugin"
  artefacts=$build/native/$dir/${product}_artefacts/Release
  vst3=$artefacts/VST3/$product.vst3
  lv2=$artefacts/LV2/$product.lv2
  for bundle in "$vst3" "$lv2"; do
    [[ -d $bundle ]] || { echo "validate-plugins: $bundle is not built" >&2; exit 1; }
  done

  for bundle in "$vst3" "$lv2"; do
    format=${bundle##*.}
    check "$product $format: pluginval --strictness-level 10" \
      "$tools/pluginval" --strictness-level 10 --timeout-ms 120000 --output-dir "$work" --validate "$bundle"
    # Three rounds in random order per seed; the editor's tests (most of the time) ran above.
    disabled=()
    [[ $format == lv2 ]] && disabled=(--disabled-tests "$work/lv2-random-disabled")
    for seed in "${seeds[@]}"; do
      check "$product $format: pluginval --randomise --repeat 3 --random-seed $seed" \
        "$tools/pluginval" --strictness-level 10 --randomise --repeat 3 --random-seed "$seed" --skip-gui-tests \
        "${disabled[@]}" --timeout-ms 120000 --output-dir "$work" --validate "$bundle"
    done
  done
  check "$product vst3: validator -e" "$tools/validator" -e "$vst3"
  # Without a display: given one, lv2lint meets an X error after its report (BadAtom from
  # X_ChangeProperty), on which Xlib's default handler exits with a failure.
  check "$product lv2: lv2lint" env -u DISPLAY "$tools/lv2lint" -M nopack -S warn -E warn "${lv2lint_accepted[@]}" -I "$lv2/" "$uri"
  if command -v lv2_validate >/dev/null && command -v sord_validate >/dev/null; then
    check "$product lv2: lv2_validate" lv2_validate_clean "$lv2"
  fi
done

echo "validator stage: $((SECONDS - stage_start)) s"
if ((${#failures[@]})); then
  echo "validate-plugins: ${#failures[@]} failed: ${failures[*]}" >&2
  exit 1
fi
