#!/usr/bin/env python3
"""Reads or changes the saved state of a Corvane plug-in in an Ardour 7 session.

Ardour keeps a VST3 plug-in's state in the session file, as base-64 text of a VST3
preset stream whose component chunk holds the plug-in's own bytes, and an LV2
plug-in's state in plugins/<processor id>/<state dir>/state.ttl, where the framework's
LV2 wrapper stores the plug-in's bytes as the StateString property in the framework's
own base-64 form. Either way those bytes begin with the state tree in the framework's
binary value-tree form, which this reads and writes. The plug-in is the one processor
of the session whose state holds a tree of the given type.

Keys name a property of the root ("version"), of one of its children ("UI.target",
"REFERENCE.path"), or the value of a parameter in the PARAMS child, whose PARAM
children carry an id and a value ("PARAMS.source"). A change keeps the property's
kind of value (text, integer, real, true/false) and may only name a property that is
already there.

Usage: plugin-state.py SESSION_DIR SNAPSHOT TREE_TYPE              prints "key=value" lines
       plugin-state.py SESSION_DIR SNAPSHOT TREE_TYPE KEY=TEXT...  changes those properties
"""
import base64
import os
import re
import struct
import sys
import xml.etree.ElementTree as ET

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
    """Returns ((type, [[name, value]...], [child...]), end)."""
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
        properties.append([name, value])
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


def same_kind(old, text):
    """text read as a value of old's kind."""
    if isinstance(old, bool):
        if text not in ("True", "False"):
            sys.exit(f"{text!r} is not True or False")
        return text == "True"
    return type(old)(text)


def settings(tree):
    """Yields [key, properties, name] for every property the keys can name."""
    _, properties, children = tree
    for prop in properties:
        yield prop[0], properties, prop[0]
    for child_kind, child_properties, grandchildren in children:
        for prop in child_properties:
            yield f"{child_kind}.{prop[0]}", child_properties, prop[0]
        if child_kind == "PARAMS":
            for param_kind, param_properties, _ in grandchildren:
                named = dict(param_properties)
                if param_kind == "PARAM" and "id" in named and "value" in named:
                    yield f"PARAMS.{named['id']}", param_properties, "value"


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


# --- the VST3 preset stream -------------------------------------------------------------
# "VST3", version (int32), class id (32 ASCII characters), offset of the chunk list
# (int64); the chunks; the chunk list: "List", entry count (int32), and per entry the
# chunk's id (4 bytes), offset and size (int64 each). All little-endian.

PRESET_HEADER = struct.Struct("<4si32sq")
LIST_ENTRY = struct.Struct("<4sqq")


def read_preset(data):
    """Returns (version, class id, [(chunk id, bytes)...]) in the chunk list's order."""
    magic, version, class_id, list_offset = PRESET_HEADER.unpack_from(data)
    if magic != b"VST3" or data[list_offset:list_offset + 4] != b"List":
        sys.exit("the VST3 state is not a preset stream")
    (count,) = struct.unpack_from("<i", data, list_offset + 4)
    chunks = []
    for i in range(count):
        chunk_id, offset, size = LIST_ENTRY.unpack_from(data, list_offset + 8 + i * LIST_ENTRY.size)
        if offset < PRESET_HEADER.size or offset + size > list_offset:
            sys.exit(f"the VST3 state's {chunk_id!r} chunk lies outside the stream")
        chunks.append((chunk_id, data[offset:offset + size]))
    return version, class_id, chunks


def write_preset(version, class_id, chunks):
    """The stream with the chunks laid out one after another in the list's order."""
    body, entries = b"", b""
    for chunk_id, chunk in chunks:
        entries += LIST_ENTRY.pack(chunk_id, PRESET_HEADER.size + len(body), len(chunk))
        body += chunk
    header = PRESET_HEADER.pack(b"VST3", version, class_id, PRESET_HEADER.size + len(body))
    return header + body + b"List" + struct.pack("<i", len(chunks)) + entries


# --- where Ardour keeps the bytes ------------------------------------------------------

class Vst3State:
    """The component chunk ("Comp") of the preset stream in the session file."""

    def __init__(self, session_dir, session_file, session, processor):
        self.session_file, self.session = session_file, session
        self.chunk = processor.find("vst3/chunk")

    def read(self):
        text = self.chunk.text.strip()
        self.version, self.class_id, self.chunks = read_preset(base64.b64decode(text + "=" * (-len(text) % 4)))
        return dict(self.chunks).get(b"Comp", b"")

    def write(self, data):
        chunks = [(chunk_id, data if chunk_id == b"Comp" else chunk) for chunk_id, chunk in self.chunks]
        self.chunk.text = base64.b64encode(write_preset(self.version, self.class_id, chunks)).decode()
        self.session.write(self.session_file, encoding="UTF-8", xml_declaration=True)


class Lv2State:
    PROPERTY = re.compile(r'(StateString> ")([^"]+)(")')

    def __init__(self, session_dir, session_file, session, processor):
        state_dir = processor.find("lv2").get("state-dir")
        self.path = os.path.join(session_dir, "plugins", processor.get("id"), state_dir, "state.ttl")

    def read(self):
        if not os.path.exists(self.path):
            return b""
        with open(self.path) as f:
            found = self.PROPERTY.search(f.read())
        return juce_base64_decode(found.group(2)) if found else b""

    def write(self, data):
        with open(self.path) as f:
            text = f.read()
        with open(self.path, "w") as f:
            f.write(self.PROPERTY.sub(lambda m: m.group(1) + juce_base64_encode(data) + m.group(3), text))


def main():
    session_dir, snapshot, tree_type, assignments = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    session_file = os.path.join(session_dir, snapshot + ".ardour")
    session = ET.parse(session_file)
    marker = tree_type.encode() + b"\0"

    found = []
    for processor in session.iter("Processor"):
        store_type = {"vst3": Vst3State, "lv2": Lv2State}.get(processor.get("type"))
        if store_type:
            store = store_type(session_dir, session_file, session, processor)
            data = store.read()
            if marker in data:
                found.append((store, data))
    if len(found) != 1:
        sys.exit(f"{len(found)} plug-ins in {session_file} hold a {tree_type} state, expected 1")
    store, data = found[0]

    start = data.index(marker)
    tree, end = read_tree(data, start)

    if not assignments:
        for key, properties, name in settings(tree):
            print(f"{key}={dict(properties)[name]}")
        return

    for assignment in assignments:
        key, text = assignment.split("=", 1)
        match = next((s for s in settings(tree) if s[0] == key), None)
        if match is None:
            sys.exit(f"the {tree_type} state has no {key}")
        _, properties, name = match
        prop = next(p for p in properties if p[0] == name)
        prop[1] = same_kind(prop[1], text)
    store.write(data[:start] + write_tree(tree) + data[end:])


main()
