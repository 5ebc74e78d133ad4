#!/usr/bin/env bash
# The fuzz stage: builds the libFuzzer targets (fuzz/) into build-fuzz/ with clang,
# AddressSanitizer and UBSan, makes their seeds, replays the committed regression inputs
# (fuzz/regressions/<target>/), then fuzzes each target for SECONDS_PER_TARGET seconds,
# two at a time, and prints each target's executions.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET]   # CI: 40 s each (under 3 minutes of fuzzing)
#   scripts/fuzz.sh 14400                  # the long run: four hours per target
#
# Fails on any crash, broken invariant, leak, timeout or out-of-memory. The input that
# did it stays in build-fuzz/fuzz-crashes/<target>/ and its path is printed; to keep it as
# a regression, copy it into fuzz/regressions/<target>/ (docs/architecture.md, Fuzzing).
# What the targets found stays in build-fuzz/fuzz-corpus/, so a later run goes on from it.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR=$PWD # as in build.sh: clones share one cache
# The fuzz build keeps debug information, for which ccache would also hash the checkout's
# own folder: without that, clones share these objects too.
export CCACHE_NOHASHDIR=1

seconds=${1:-40}
dir=build-fuzz

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" --target fuzzers -j"$(nproc)"

# Decoded files are written and read for every input: on a tmpfs where there is one.
if [[ -d /dev/shm && -w /dev/shm ]]; then
  TMPDIR=$(mktemp -d -p /dev/shm corvane-fuzz.XXXXXX)
else
  TMPDIR=$(mktemp -d)
fi
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

fuzz/make-seeds.sh "$dir" "$dir/fuzz-seeds"

# UBSan's reports are fatal, except the framework's own faults listed in fuzz/ubsan.supp.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$PWD/fuzz/ubsan.supp"
# The decoder relies on failed allocations throwing, as they do without the sanitizer.
export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1"

# target, largest input (bytes), seconds one input may take, resident memory limit (MiB),
# and extra libFuzzer options. Decoded audio is committed as it arrives, and 32 KiB of FLAC
# can hold half an hour of silence (over a gigabyte while its buffer grows), hence the
# decoder's larger limit; beyond it, memory was committed for data that is not there. Its
# single allocations may reach the 8 GiB that 2^30 samples of two float channels take.
targets=(
  "decode           32768 10 3072 -malloc_limit_mb=8193"
  "page_server      16384 10 2048 -dict=fuzz/http.dict"
  "meter_bridge     4096  10 2048 -dict=fuzz/bridge.dict"
  "reference_bridge 4096  10 2048 -dict=fuzz/bridge.dict"
  "meter_state      4096  10 2048"
  "reference_state  4096  10 2048"
  "meter_engine     4096  20 2048"
  "reference_engine 4096  20 2048"
)

common_options() { # target max_len timeout rss_limit
  echo "-max_len=$2 -timeout=$3 -rss_limit_mb=$4 -artifact_prefix=$dir/fuzz-crashes/$1/"
}

failed=()
rm -rf "$dir/fuzz-logs"
mkdir -p "$dir/fuzz-logs"

# Every committed regression input runs once.
for entry in "${targets[@]}"; do
  read -r name max_len timeout rss extra <<<"$entry"
  inputs=(fuzz/regressions/"$name"/*)
  [[ -e ${inputs[0]} ]] || continue
  log=$dir/fuzz-logs/$name-regressions.log
  mkdir -p "$dir/fuzz-crashes/$name"
  # shellcheck disable=SC2046,SC2086 # option lists split on purpose
  if ! "$dir/fuzz/fuzz_$name" $(common_options "$name" "$max_len" "$timeout" "$rss") $extra "${inputs[@]}" >"$log" 2>&1; then
    failed+=("$name")
    echo "fuzz_$name: a regression input fails again, log in $log"
    grep -E 'Running: |ERROR: |broken invariant|runtime error' "$log" | tail -2 | sed 's/^/  /' || true
  fi
done

run_target() { # name max_len timeout rss_limit extra
  local name=$1 status=0
  local seeds=("$dir/fuzz-seeds/$name")
  [[ -d fuzz/regressions/$name ]] && seeds+=("fuzz/regressions/$name")
  mkdir -p "$dir/fuzz-corpus/$name" "$dir/fuzz-crashes/$name"
  # shellcheck disable=SC2046,SC2086
  "$dir/fuzz/fuzz_$name" $(common_options "$name" "$2" "$3" "$4") $5 -max_total_time="$seconds" \
      "$dir/fuzz-corpus/$name" "${seeds[@]}" >"$dir/fuzz-logs/$name.log" 2>&1 || status=$?
  echo "$status" >"$dir/fuzz-logs/$name.status"
}

for entry in "${targets[@]}"; do
  read -r name max_len timeout rss extra <<<"$entry"
  (($(jobs -rp | wc -l) < 2)) || wait -n
  run_target "$name" "$max_len" "$timeout" "$rss" "$extra" &
done
wait

for entry in "${targets[@]}"; do
  read -r name _ <<<"$entry"
  log=$dir/fuzz-logs/$name.log
  if [[ $(cat "$dir/fuzz-logs/$name.status") == 0 ]]; then
    echo "fuzz_$name: $(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$log" | tail -1)"
  else
    failed+=("$name")
    echo "fuzz_$name: FAILED, log in $log"
    grep -E 'ERROR: |SUMMARY: |broken invariant|runtime error' "$log" | head -5 | sed 's/^/  /' || true
    grep -oE 'Test unit written to .*' "$log" | sed 's/^Test unit written to /  input: /' || true
  fi
done

((${#failed[@]} == 0))
