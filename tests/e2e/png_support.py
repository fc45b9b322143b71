# A PNG reader for the tests that look at pictures (Chromium's screenshots, the README's
# picture): every chunk's CRC checked, the image data inflated and unfiltered, the pixels
# as (r, g, b). No interlace; eight bits a sample, or 1, 2 or 4 for a palette or grey:
# what Chromium (eight-bit RGB or RGBA) and ansilove (a four-bit palette) write.

import struct
import zlib

from harness import Failure, check

SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


class Png:
    def __init__(self, width, height, depth, colour_type, rows, palette):
        self.width, self.height = width, height
        self.depth, self.colour_type = depth, colour_type
        self._rows, self._palette = rows, palette

    def pixel(self, x, y):
        """(r, g, b) of the pixel at x, y (0-based from the top left)."""
        row = self._rows[y]
        if self.depth < 8:  # one sample a pixel, packed from the high bits down
            per_byte = 8 // self.depth
            shift = 8 - self.depth * (x % per_byte + 1)
            value = (row[x // per_byte] >> shift) & ((1 << self.depth) - 1)
            if self.colour_type == 3:
                return self._palette[value]
            return (value * 255 // ((1 << self.depth) - 1),) * 3
        n = CHANNELS[self.colour_type]
        sample = row[x * n:(x + 1) * n]
        if self.colour_type == 3:
            return self._palette[sample[0]]
        if self.colour_type in (0, 4):
            return (sample[0],) * 3
        return tuple(sample[:3])


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _unfilter(data, stride, height, bpp):
    check(len(data) == height * (stride + 1),
          f"the image data is {len(data)} bytes, not {height} rows of {stride + 1}")
    rows = []
    prior = bytearray(stride)
    for y in range(height):
        kind = data[y * (stride + 1)]
        line = bytearray(data[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prior[i]
            c = prior[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + _paeth(a, b, c)) & 0xFF
            elif kind != 0:
                raise Failure(f"row {y}: filter type {kind}")
        rows.append(bytes(line))
        prior = line
    return rows


def read_png(data):
    """The picture in `data` (bytes); fails on anything that is not a whole, sound PNG."""
    check(data[:8] == SIGNATURE, f"no PNG signature: {data[:8]!r}")
    pos, chunks = 8, []
    while pos < len(data):
        check(pos + 12 <= len(data), "a chunk cut short")
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        check(len(body) == length, f"chunk {kind!r} cut short")
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        check(zlib.crc32(kind + body) == crc, f"chunk {kind!r}: bad CRC")
        chunks.append((kind, body))
        pos += 12 + length
        if kind == b"IEND":
            break
    check(chunks and chunks[0][0] == b"IHDR" and chunks[-1][0] == b"IEND",
          "not IHDR first and IEND last")
    check(pos == len(data), f"{len(data) - pos} bytes after IEND")
    width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    check(colour_type in CHANNELS and interlace == 0
          and (depth == 8 or (depth in (1, 2, 4) and colour_type in (0, 3))),
          f"depth {depth}, colour type {colour_type}, interlace {interlace}: not read here")
    palette = None
    for kind, body in chunks:
        if kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
    check(colour_type != 3 or palette, "a palette image without PLTE")
    data = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    bits = depth * CHANNELS[colour_type]
    rows = _unfilter(data, (width * bits + 7) // 8, height, max(1, bits // 8))
    return Png(width, height, depth, colour_type, rows, palette)
