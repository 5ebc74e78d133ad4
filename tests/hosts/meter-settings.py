#!/usr/bin/env python3
"""Reads or changes the settings of the Corvane Meter saved in an Ardour 7 session.

Ardour keeps a VST3 plug-in's state in the session file, as base-64 text of a VST3
preset stream that holds the plug-in's own bytes, and an LV2 plug-in's state in
plugins/<processor id>/<state dir>/state.ttl, where the framework's LV2 wrapper stores
the plug-in's bytes as the StateString property in the framework's own base-64 form.
Either way those bytes begin with the settings tree in the framework's binary
value-tree form, which this reads and writes.

Usage: meter-settings.py SESSION_DIR SNAPSHOT               prints "key=value" lines
       meter-settings.py SESSION_DIR SNAPSHOT KEY=TEXT...   sets text settings of the UI tree
"""
import base64
import os
import re
import struct
import sys
import xml.etree.ElementTree as ET

TREE_TYPE = b"CorvaneMeter\0"

# --- the framework's binary value tree -------------------------------------------------

INT, TRUE, FALSE, DOUBLE, TEXT = 1, 2, 3, 4, 5


def read_compressed_int(data, pos):
    count = data[pos] & 0x7F
    value = int.from_bytes(data[pos + 1:pos + 1 + count], "little")
    return (-value if data[pos] & 0x80 else value), pos + 1 + count


def write_compressed_int(value):
    magnitude = abs(value).to_bytes((abs(value).bit_length() + 7) // 8, "little")
    return bytes([len(magnitude) | (0x80 if value < 0 else 0)]) + magnitude


def read_text(data, pos):
    end = data.index(b"\0", pos)
    return data[pos:end].decode(), end + 1


def read_tree(data, pos):
    """Returns ((type, [(name, value)...], [child...]), end)."""
    kind, pos = read_text(data, pos)
    count, pos = read_compressed_int(data, pos)
    properties = []
    for _ in range(count):
        name, pos = read_text(data, pos)
        size, pos = read_compressed_int(data, pos)
        marker, body = data[pos], data[pos + 1:pos + size]
        value = {INT: lambda: struct.unpack("<i", body)[0], TRUE: lambda: True,
                 FALSE: lambda: False, DOUBLE: lambda: struct.unpack("<d", body)[0],
                 TEXT: lambda: body[:-1].decode()}[marker]()
        properties.append((name, value))
        pos += size
    count, pos = read_compressed_int(data, pos)
    children = []
    for _ in range(count):
        child, pos = read_tree(data, pos)
        children.append(child)
    return (kind, properties, children), pos


def write_value(value):
    if isinstance(value, bool):
        body = bytes([TRUE if value else FALSE])
    elif isinstance(value, int):
        body = bytes([INT]) + struct.pack("<i", value)
    elif isinstance(value, float):
        body = bytes([DOUBLE]) + struct.pack("<d", value)
    else:
        body = bytes([TEXT]) + value.encode() + b"\0"
    return write_compressed_int(len(body)) + body


def write_tree(tree):
    kind, properties, children = tree
    out = kind.encode() + b"\0" + write_compressed_int(len(properties))
    for name, value in properties:
        out += name.encode() + b"\0" + write_value(value)
    out += write_compressed_int(len(children))
    return out + b"".join(write_tree(child) for child in children)


# --- the framework's base-64 form (MemoryBlock::toBase64Encoding) --------------------

JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64_decode(text):
    size, digits = text.split(".", 1)
    bits = sum(JUCE_BASE64.index(c) << (6 * i) for i, c in enumerate(digits))
    return (bits & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), "little")


def juce_base64_encode(data):
    bits = int.from_bytes(data, "little")
    digits = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(JUCE_BASE64[(bits >> (6 * i)) & 63] for i in range(digits))


# --- where Ardour keeps the bytes ------------------------------------------------------

class Vst3State:
    def __init__(self, session_dir, session_file, session, processor):
        self.session_file, self.session = session_file, session
        self.chunk = processor.find("vst3/chunk")

    def read(self):
        text = self.chunk.text.strip()
        return base64.b64decode(text + "=" * (-len(text) % 4))

    def write(self, data):
        # The preset stream records its chunks' sizes and offsets: keep them valid.
        if len(data) != len(self.read()):
            sys.exit("a VST3 state can only take settings of the same length")
        self.chunk.text = base64.b64encode(data).decode()
        self.session.write(self.session_file, encoding="UTF-8", xml_declaration=True)


class Lv2State:
    PROPERTY = re.compile(r'(StateString> ")([^"]+)(")')

    def __init__(self, session_dir, session_file, session, processor):
        state_dir = processor.find("lv2").get("state-dir")
        self.path = os.path.join(session_dir, "plugins", processor.get("id"), state_dir, "state.ttl")

    def read(self):
        with open(self.path) as f:
            return juce_base64_decode(self.PROPERTY.search(f.read()).group(2))

    def write(self, data):
        with open(self.path) as f:
            text = f.read()
        with open(self.path, "w") as f:
            f.write(self.PROPERTY.sub(lambda m: m.group(1) + juce_base64_encode(data) + m.group(3), text))


def main():
    session_dir, snapshot, assignments = sys.argv[1], sys.argv[2], sys.argv[3:]
    session_file = os.path.join(session_dir, snapshot + ".ardour")
    session = ET.parse(session_file)
    processor = next(p for p in session.iter("Processor") if p.get("name") == "Corvane Meter")
    store_type = {"vst3": Vst3State, "lv2": Lv2State}[processor.get("type")]
    store = store_type(session_dir, session_file, session, processor)

    data = store.read()
    start = data.index(TREE_TYPE)
    tree, end = read_tree(data, start)
    _, properties, children = tree

    if not assignments:
        for name, value in properties:
            print(f"{name}={value}")
        for child_kind, child_properties, _ in children:
            for name, value in child_properties:
                print(f"{child_kind}.{name}={value}")
        return

    ui = next(child for child in children if child[0] == "UI")
    for assignment in assignments:
        key, text = assignment.split("=", 1)
        index = next(i for i, (name, _) in enumerate(ui[1]) if name == key)
        ui[1][index] = (key, text)
    store.write(data[:start] + write_tree(tree) + data[end:])


main()
