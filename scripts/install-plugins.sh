#!/usr/bin/env bash
# Builds the plug-ins and installs them for the current user, where Linux hosts look:
# VST3 bundles into ~/.vst3, LV2 bundles into ~/.lv2 (an existing copy is replaced).
# Usage: scripts/install-plugins.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build}
# The build's own progress shows ([done/total] per step): a first build takes minutes.
echo "Building $dir…"
scripts/build.sh "$dir"

install_bundle() { # bundle destination_folder
  local name
  name=$(basename "$1")
  mkdir -p "$2"
  rm -rf "${2:?}/$name.new"
  cp -R "$1" "$2/$name.new"
  rm -rf "${2:?}/$name"
  mv "$2/$name.new" "$2/$name"
  echo "installed $2/$name"
}

# source folder/plug-in
for entry in meter/CorvaneMeter reference/CorvaneReference; do
  plugin=${entry#*/}
  artefacts=$dir/native/${entry%/*}/${plugin}_artefacts/Release
  install_bundle "$artefacts/VST3/$plugin.vst3" "$HOME/.vst3"
  install_bundle "$artefacts/LV2/$plugin.lv2" "$HOME/.lv2"
done
