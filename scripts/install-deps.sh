#!/usr/bin/env bash
# Installs every Debian package Corvane needs to build, run, test and benchmark.
# Both README commands call this; it is safe to run again (apt skips what is there).
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache git
  # framework (JUCE 7 modules and its Linux dependencies)
  juce-modules-source juce-tools
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev
  libxrandr-dev libxrender-dev libcurl4-openssl-dev ladspa-sdk lv2-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev x11-utils
  # the web view (its headers; installed, it needs only the runtime libraries)
  libwebkit2gtk-4.0-dev libgtk-3-dev
  # decoding
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  # page server
  libcpp-httplib-dev
  # corvane-report's ReplayGain tags
  libtag1-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev
  ffmpeg sox
  # fuzz targets (scripts/fuzz.sh): clang with libFuzzer
  clang libfuzzer-14-dev
  # window, page and plug-in host tests
  xvfb xauth imagemagick chromium nodejs jalv jackd2 liblilv-dev
  # the Debian package's test
  lintian file
  # a full workstation hosting the plug-ins headless (Ardour 7: ardour7-lua, ardour7-export)
  ardour python3
  # the validator stage (scripts/validate-plugins.sh): lv2_validate (lv2-dev) runs
  # sord_validate; the shared lv2lint needs liblilv, libelf and Xlib at run time
  sordi liblilv-0-0 libelf1 libx11-6
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Playwright for the browser page tests, exactly as package-lock.json pins it. It drives
# the chromium installed above and downloads no browser. Debian's nodejs comes without
# npm; a Node.js build that brings its own is used as it is.
if ! command -v npm >/dev/null; then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm
fi
(cd "$(dirname "$0")/.." && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
