#!/usr/bin/env python3
"""Puts a stereo recording on the first track of a saved Ardour 7 session.

Ardour's Lua cannot import audio, so this writes into the session file what an import
would have: one source per channel file (mono files in the session's
interchange/<name>/audiofiles folder, as Ardour keeps them), a whole-file region over
both, a copy of that region on the track's playlist at the session start, and a
session range that spans it. Region fades are off so that the region plays its
samples unchanged.

Usage: place-region.py SESSION_FILE FRAMES LEFT_FILE_NAME RIGHT_FILE_NAME
"""
import sys
import xml.etree.ElementTree as ET

session_file, frames, left, right = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
tree = ET.parse(session_file)
session = tree.getroot()

# Positions are in superclock ticks ("a" marks audio time).
rate = int(session.get("sample-rate"))
ticks_per_second = int(session.find("TempoMap").get("superclocks-per-second"))
assert ticks_per_second % rate == 0, "a sample is not a whole number of ticks"
length = frames * (ticks_per_second // rate)

next_id = int(session.get("id-counter"))


def new_id():
    global next_id
    next_id += 1
    return str(next_id)

sources = session.find("Sources")
source_ids = []
for name in (left, right):
    source_ids.append(new_id())
    ET.SubElement(sources, "Source", {
        "name": name, "type": "audio", "flags": "", "id": source_ids[-1],
        "natural-position": "a0", "captured-for": "", "channel": "0", "origin": "", "gain": "1"})


def region(name, whole_file):
    attributes = {
        "name": name, "muted": "0", "opaque": "1", "locked": "0", "automatic": "0",
        "whole-file": whole_file, "import": "1", "external": "0", "hidden": "0",
        "start": "a0", "length": f"a{length}@a0", "sync-position": "a0",
        "envelope-active": "0", "default-fade-in": "0", "default-fade-out": "0",
        "fade-in-active": "0", "fade-out-active": "0", "scale-amplitude": "1",
        "id": new_id(), "type": "audio", "channels": "2"}
    for channel, source in enumerate(source_ids):
        attributes[f"source-{channel}"] = source
        attributes[f"master-source-{channel}"] = source
    return attributes


ET.SubElement(session.find("Regions"), "Region", region("recording", "1"))

track = next(route for route in session.find("Routes").iter("Route") if route.get("audio-playlist"))
playlist = next(p for p in session.find("Playlists").iter("Playlist") if p.get("id") == track.get("audio-playlist"))
ET.SubElement(playlist, "Region", region("recording.1", "0"))

ET.SubElement(session.find("Locations"), "Location", {
    "id": new_id(), "name": "session", "start": "a0", "end": f"a{length}",
    "flags": "IsSessionRange", "locked": "0", "timestamp": "0", "cue": "0"})

session.set("id-counter", str(next_id + 1))
tree.write(session_file, encoding="UTF-8", xml_declaration=True)
