#!/usr/bin/env python3
"""Checks that a render plays B in step with the timeline from the first sample it plays.

RENDER is what the session rendered through the reference plug-in set to B; A is the
recording on the track (one mono file a channel) and B the reference as resampled to the
session's rate by another resampler. The render, cut into 10 ms windows, must be A (bit
for bit) until B arrives, then B at its own place on the timeline (B's sample 0 at the
timeline's 0) in every window to the end, with at most one window between them where
the switch falls. B matches when what is left after taking B away is at least 40 dB
below B: the two resamplers differ only near the top of the band, while B one sample
early or late leaves far more than that. When B is off its place, the shift that fits
best is printed.

Usage: b-in-step.py RENDER A_LEFT A_RIGHT B
"""
import math
import sys

from float_wav import read_float_wav

WINDOW = 480
MARGIN_DB = 40.0


def residual_db(got, want, start, end, shift=0):
    """How far below `want` what is left of `got` is over [start, end), `want` read
    `shift` samples earlier (inf when it is exact)."""
    left = power = 0.0
    for i in range(start, end):
        j = i - shift
        w = want[j] if 0 <= j < len(want) else 0.0
        left += (got[i] - w) ** 2
        power += w * w
    if left == 0.0:
        return math.inf
    return 10.0 * math.log10(power / left) if power > 0.0 else -math.inf


def best_shift(got, want, start):
    """The shift of `want`, within a tenth of a second, that fits 2048 samples of `got`."""
    end = min(start + 2048, len(got))
    return max(range(-4800, 4801), key=lambda s: residual_db(got, want, start, end, s))


render_path, a_paths, b_path = sys.argv[1], sys.argv[2:4], sys.argv[4]
render = read_float_wav(render_path)
a = [read_float_wav(path)[0] for path in a_paths]
b = read_float_wav(b_path)
if len(render) != 2 or len(b) != 2:
    sys.exit("the render and B must be stereo")

failed = False
for channel in range(2):
    got, a_channel, b_channel = render[channel], a[channel], b[channel]
    first_b = None
    worst = math.inf
    between = 0
    for start in range(0, len(got) - WINDOW + 1, WINDOW):
        end = start + WINDOW
        is_a = got[start:end] == a_channel[start:end]
        margin = residual_db(got, b_channel, start, end)
        is_b = margin >= MARGIN_DB
        if first_b is None and is_a:
            continue
        if is_b:
            first_b = start if first_b is None else first_b
            worst = min(worst, margin)
            continue
        if first_b is None and between == 0:
            between += 1  # the window where B comes in
            continue
        shift = best_shift(got, b_channel, start)
        print(f"channel {channel + 1}: the window at sample {start} is neither A nor B in its place "
              f"(B {margin:.1f} dB; best fit: B moved by {shift} samples)")
        failed = True
        break
    else:
        if first_b is None:
            print(f"channel {channel + 1}: B is never heard")
            failed = True
        else:
            print(f"channel {channel + 1}: B in step from sample {first_b} on, every window at least {worst:.1f} dB")
sys.exit(1 if failed else 0)
