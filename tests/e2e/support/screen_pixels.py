"""The pixels of a WebDriver screenshot, read without outside libraries.

A screenshot is a PNG of 8-bit RGB or RGBA, not interlaced; `Picture` holds
its unfiltered rows and answers whether a box of it shows anything but one
flat colour.
"""
import struct
import zlib


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _unfilter(kind, row, previous, bpp):
    if kind == 0:
        return row
    if kind == 2:
        return bytearray((x + y) & 0xFF for x, y in zip(row, previous))
    out = bytearray(row)
    if kind == 1:
        for i in range(bpp, len(out)):
            out[i] = (out[i] + out[i - bpp]) & 0xFF
    elif kind == 3:
        for i in range(len(out)):
            left = out[i - bpp] if i >= bpp else 0
            out[i] = (out[i] + ((left + previous[i]) >> 1)) & 0xFF
    elif kind == 4:
        for i in range(len(out)):
            left = out[i - bpp] if i >= bpp else 0
            upper_left = previous[i - bpp] if i >= bpp else 0
            out[i] = (out[i] + _paeth(left, previous[i], upper_left)) & 0xFF
    else:
        raise ValueError(f"unknown PNG filter {kind}")
    return out


class Picture:
    def __init__(self, png):
        if png[:8] != b"\x89PNG\r\n\x1a\n":
            raise ValueError("not a PNG")
        position, data = 8, b""
        while position < len(png):
            length, kind = struct.unpack(">I4s", png[position:position + 8])
            body = png[position + 8:position + 8 + length]
            if kind == b"IHDR":
                self.width, self.height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
                if depth != 8 or colour not in (2, 6) or interlace:
                    raise ValueError("only 8-bit RGB or RGBA PNGs without interlacing")
                self.bpp = 3 if colour == 2 else 4
            elif kind == b"IDAT":
                data += body
            position += 12 + length
        raw = zlib.decompress(data)
        stride = self.width * self.bpp
        previous = bytearray(stride)
        self.rows = []
        for y in range(self.height):
            start = y * (stride + 1)
            previous = _unfilter(raw[start], raw[start + 1:start + 1 + stride], previous, self.bpp)
            self.rows.append(bytes(previous))

    def colours(self, left, top, width, height):
        """The distinct RGB colours inside the box, clipped to the picture."""
        x0, y0 = max(0, int(left)), max(0, int(top))
        x1, y1 = min(self.width, int(left + width)), min(self.height, int(top + height))
        seen = set()
        for y in range(y0, y1):
            row = self.rows[y]
            for x in range(x0, x1):
                i = x * self.bpp
                seen.add(row[i:i + 3])
        return seen

    def is_flat(self, left, top, width, height):
        return len(self.colours(left, top, width, height)) <= 1
