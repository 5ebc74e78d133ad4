#!/usr/bin/env python3
"""Checks that a rendered float WAV holds exactly the samples of its inputs.

Channel n of RENDER must equal, sample for sample and bit for bit, channel n of the
inputs' channels taken in order (a stereo input stands for two channels, a mono one for
one); the lengths must match too. Only 32-bit float WAV files are read, so no
conversion stands between the files and the comparison. Where a channel differs, it
also says whether the render holds the input at another place on the timeline.

Usage: same-samples.py RENDER INPUT_1 [INPUT_2 ...]
"""
import sys

from float_wav import read_float_wav


def moved(rendered, expected):
    """(first, shift) when the render, from its first sample that is not 0 on, holds
    the input moved later by shift samples (earlier when negative; 0 outside the
    input), else None."""
    first = next((i for i, x in enumerate(rendered) if x != 0), None)
    if first is None:
        return None
    window, samples = rendered[first:first + 64].tobytes(), expected.tobytes()
    at = samples.find(window)
    while at >= 0 and at % 4:
        at = samples.find(window, at + 1)
    if at < 0:
        return None
    shift = first - at // 4
    for i in range(first, len(rendered)):
        j = i - shift
        if rendered[i] != (expected[j] if 0 <= j < len(expected) else 0.0):
            return None
    return first, shift


render_path, input_paths = sys.argv[1], sys.argv[2:]
render = read_float_wav(render_path)
inputs = [channel for path in input_paths for channel in read_float_wav(path)]
if len(render) != len(inputs):
    sys.exit(f"{render_path}: {len(render)} channels, expected {len(inputs)}")

failed = False
for channel, (rendered, expected) in enumerate(zip(render, inputs), start=1):
    if len(rendered) != len(expected):
        print(f"channel {channel}: {len(rendered)} samples, expected {len(expected)}")
        failed = True
        continue
    # Compare bit patterns, not values: -0.0 == 0.0 and NaN != NaN would mislead.
    got, want = rendered.tobytes(), expected.tobytes()
    if got != want:
        diffs = [i for i in range(len(expected)) if got[4 * i:4 * i + 4] != want[4 * i:4 * i + 4]]
        first = diffs[0]
        print(f"channel {channel}: {len(diffs)} of {len(expected)} samples differ; "
              f"first at {first}: {rendered[first]!r}, expected {expected[first]!r}; last at {diffs[-1]}")
        if found := moved(rendered, expected):
            print(f"channel {channel}: from sample {found[0]} on it is the input moved by {found[1]} samples")
        failed = True
sys.exit(1 if failed else 0)
