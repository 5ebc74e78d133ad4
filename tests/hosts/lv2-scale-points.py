#!/usr/bin/env python3
"""Checks the parameters an LV2 bundle describes for hosts: every scale point of a
parameter lies within its minimum and maximum, the points are distinct, and the first and
last sit on the two ends, so a host that offers the points can reach every choice.

Usage: lv2-scale-points.py BUNDLE
"""
import glob
import os
import re
import sys

PARAMETER = re.compile(r"^plug:(\w+)\n\ta lv2:Parameter ;(.*?) \.\n", re.S | re.M)
NUMBER = r"(-?[\d.e+-]+)"


def main():
    bundle = sys.argv[1]
    text = "".join(open(path).read() for path in glob.glob(os.path.join(bundle, "*.ttl")))
    checked = 0
    for name, body in PARAMETER.findall(text):
        points = [float(value) for value in re.findall(r"rdf:value " + NUMBER, body)]
        if not points:
            continue
        low = float(re.search(r"lv2:minimum " + NUMBER, body).group(1))
        high = float(re.search(r"lv2:maximum " + NUMBER, body).group(1))
        if any(point < low or point > high for point in points):
            sys.exit(f"{name}: scale points {points} outside {low}..{high}")
        if len(set(points)) != len(points) or points[0] != low or points[-1] != high:
            sys.exit(f"{name}: scale points {points} do not span {low}..{high}")
        checked += 1
    if checked == 0:
        sys.exit(f"no parameter with scale points in {bundle}")
    print(f"ok: {checked} parameters with scale points in range")


main()
