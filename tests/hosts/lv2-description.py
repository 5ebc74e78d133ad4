#!/usr/bin/env python3
"""Checks what an LV2 bundle's description tells hosts beyond what the validator stage
sees when its tools are absent: every parameter's default, minimum, maximum and scale
point is a decimal (an integer literal is an integer to RDF, not the float the parameter
is), the named parameters carry their units, the maintainer has no empty address, and
every preset has a name.

Usage: lv2-description.py BUNDLE [SYMBOL=UNIT ...]   (e.g. trim=units:db)
"""
import glob
import os
import re
import sys

PARAMETER = re.compile(r"^plug:(\w+)\n\ta lv2:Parameter ;(.*?) \.\n", re.S | re.M)
NUMBER = re.compile(r"(lv2:default|lv2:minimum|lv2:maximum|rdf:value) ([^\s;]+)")


def main():
    bundle, expected_units = sys.argv[1], dict(arg.split("=", 1) for arg in sys.argv[2:])
    text = "".join(open(path).read() for path in sorted(glob.glob(os.path.join(bundle, "*.ttl"))))
    problems = []

    parameters = dict(PARAMETER.findall(text))
    for symbol, body in parameters.items():
        for key, literal in NUMBER.findall(body):
            if not re.fullmatch(r"-?\d+\.\d*(e[+-]?\d+)?|-?\d+(\.\d*)?e[+-]?\d+", literal, re.I):
                problems.append(f"{symbol}: {key} {literal} is not a decimal")
    for symbol, unit in expected_units.items():
        if symbol not in parameters:
            problems.append(f"{symbol}: no such parameter")
        elif f"units:unit {unit} ;" not in parameters[symbol]:
            problems.append(f"{symbol}: no units:unit {unit}")

    if re.search(r"foaf:mbox <>", text):
        problems.append("the maintainer's address is empty (foaf:mbox <>)")
    presets = re.findall(r"a pset:Preset ;.*?rdfs:label \"(.*?)\"", text, re.S)
    if not presets:
        problems.append("no preset")
    problems += ["a preset has an empty name" for name in presets if not name.strip()]

    if problems:
        sys.exit("\n".join(problems))
    print(f"ok: {len(parameters)} parameters, {len(presets)} presets")


main()
