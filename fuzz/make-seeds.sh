#!/usr/bin/env bash
# Makes every fuzz target's seed inputs: tiny generated audio in every format the
# application reads (sox and ffmpeg; no sample files), and the bodies, saved states and
# engine scripts the targets write of themselves (TARGET --write-seeds DIR).
# Usage: fuzz/make-seeds.sh BUILD_DIR OUT_DIR   (OUT_DIR/<target>/ per target)
set -euo pipefail

build=$1
out=$2
fuzzers=$build/fuzz
audio=$(mktemp -d)
trap 'rm -rf "$audio"' EXIT

rm -rf "$out"
mkdir -p "$out"

# 0.05 s of tones and noise, one per channel in turn: name, channels, rate, then sox's
# output options.
tone() {
  local name=$1 channels=$2 rate=$3
  shift 3
  sox -n -r "$rate" -c "$channels" "$@" "$audio/$name" synth 0.05 sine 220 sine 330 sine 440 whitenoise gain -12
}
tone pcm16-mono-44k.wav 1 44100 -b 16
tone pcm24-stereo-48k.wav 2 48000 -b 24
tone float-stereo-48k.wav 2 48000 -e floating-point -b 32
tone pcm16-stereo-96k.wav 2 96000 -b 16
tone pcm16-6ch-48k.wav 6 48000 -b 16
tone pcm8-mono-8k.wav 1 8000 -b 8
tone ima-adpcm-mono-22k.wav 1 22050 -e ima-adpcm
tone ulaw-mono-8k.wav 1 8000 -e u-law
tone pcm16-stereo-44k.aiff 2 44100 -b 16
tone pcm24-mono-48k.aiff 1 48000 -b 24
tone pcm16-stereo-44k.flac 2 44100 -b 16
tone pcm24-6ch-48k.flac 6 48000 -b 24
cp "$audio/pcm16-mono-44k.wav" "$audio/wav-in-unknown.bin"

# The compressed formats come from one short stereo source.
source=$audio/pcm16-stereo-44k.flac
encode() { # name, then ffmpeg's output options
  local name=$1
  shift
  ffmpeg -nostdin -loglevel error -y -i "$source" "$@" "$audio/$name"
}
encode mono-44k.mp3 -ac 1 -c:a libmp3lame -b:a 64k
encode stereo-48k.mp3 -ar 48000 -c:a libmp3lame -b:a 128k
encode vorbis-stereo-44k.ogg -c:a libvorbis -q:a 0
encode opus-in-ogg.ogg -c:a libopus -b:a 32k -f ogg
encode opus-stereo-48k.opus -c:a libopus -b:a 32k
encode aac-stereo-44k.m4a -c:a aac -b:a 64k
encode alac-stereo-44k.m4a -c:a alac
encode pcm16be-stereo-44k.caf -c:a pcm_s16be
encode alac-mono-44k.caf -ac 1 -c:a alac

"$fuzzers/fuzz_decode" --write-seeds "$out/decode" "$audio"/*

for target in page_server meter_bridge reference_bridge meter_state reference_state meter_engine reference_engine; do
  "$fuzzers/fuzz_$target" --write-seeds "$out/$target" >/dev/null
done
