#!/usr/bin/env bash
# Peak memory of Corvane Inspect's decode and inspection (inspect_load) and of Corvane
# Reference's load at a 48 kHz host rate (reference_load) for the small files that once
# took gigabytes (written by long_files), each refused as longer than the product reads.
# Usage: bench/long-files-memory.sh [BUILD_DIR]
set -euo pipefail

build=${1:-build}
for program in long_files inspect_load reference_load; do
  [[ -x $build/bench/$program ]] || { echo "build $program first ($build/bench/$program not found)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/long_files" "$work"

for file in "$work"/*; do
  name=$(basename "$file")
  echo "$name: $(stat -c %s "$file") bytes ($(du -k "$file" | cut -f1) kB on disk)"
  for program in inspect_load reference_load; do
    /usr/bin/time -f "%M %e" -o "$work/time" "$build/bench/$program" "$file" >"$work/out" 2>&1 || true
    read -r kib secs < <(tail -1 "$work/time") # after "Command exited with non-zero status 1"
    printf '  %-15s peak RSS %5d MiB, %5.2f s: %s\n' "$program" $((kib / 1024)) "$secs" "$(tail -1 "$work/out")"
  done
done
