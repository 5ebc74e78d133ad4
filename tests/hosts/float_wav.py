"""Reads 32-bit float WAV files, the only kind the host tests render and compare, so no
conversion stands between a file and a comparison."""
import array
import struct
import sys

WAVE_FORMAT_IEEE_FLOAT = 3
WAVE_FORMAT_EXTENSIBLE = 0xFFFE


def read_float_wav(path):
    """Returns one array of floats per channel."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    channels = None
    pos = 12
    while pos + 8 <= len(data):
        chunk, size = struct.unpack_from("<4sI", data, pos)
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            tag, channels, _, _, _, bits = struct.unpack_from("<HHIIHH", body)
            if tag == WAVE_FORMAT_EXTENSIBLE:
                tag = struct.unpack_from("<H", body, 24)[0]  # the sub-format GUID's first field
            if tag != WAVE_FORMAT_IEEE_FLOAT or bits != 32:
                sys.exit(f"{path}: not 32-bit float (format {tag}, {bits} bits)")
        elif chunk == b"data":
            if channels is None:
                sys.exit(f"{path}: data before format")
            samples = array.array("f")
            samples.frombytes(body[:len(body) - len(body) % 4])
            if sys.byteorder != "little":
                samples.byteswap()
            return [samples[c::channels] for c in range(channels)]
        pos += 8 + size + (size & 1)
    sys.exit(f"{path}: no audio data")
