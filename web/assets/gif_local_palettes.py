#!/usr/bin/env python3
"""Rewrites a GIF so that it has no global colour table.

ImageMagick always writes one (the first frame's palette) and gives later
frames a local table only when theirs differs. This moves the global table
into every frame that has no local one, then clears the global table flag,
so each frame carries its own palette. Pixel data is copied unchanged;
ImageMagick's own application blocks (a gamma note per frame) are dropped,
the looping block is kept.
"""
import sys


def sub_blocks(data, pos):
    """Returns the position just past a run of data sub-blocks."""
    while True:
        n = data[pos]
        pos += 1
        if n == 0:
            return pos
        pos += n


def localise(data):
    if data[:6] not in (b"GIF87a", b"GIF89a"):
        raise ValueError("not a GIF file")
    out = bytearray(data[:6])
    packed = data[10]
    pos = 13
    gct = b""
    if packed & 0x80:
        size_bits = packed & 0x07
        gct_len = 3 * (1 << (size_bits + 1))
        gct = data[pos:pos + gct_len]
        pos += gct_len
    # Keep the colour resolution; drop the table, its sort flag and size.
    out += data[6:10] + bytes([packed & 0x70, 0, data[12]])
    while True:
        tag = data[pos]
        if tag == 0x3B:
            out.append(tag)
            return bytes(out)
        if tag == 0x21:
            end = sub_blocks(data, pos + 2)
            app = data[pos + 1] == 0xFF and data[pos + 2] == 11
            if not app or data[pos + 3:pos + 14] == b"NETSCAPE2.0":
                out += data[pos:end]
            pos = end
        elif tag == 0x2C:
            desc = bytearray(data[pos:pos + 10])
            pos += 10
            if desc[9] & 0x80:
                lct_len = 3 * (1 << ((desc[9] & 0x07) + 1))
                out += desc + data[pos:pos + lct_len]
                pos += lct_len
            else:
                if not gct:
                    raise ValueError("frame without any colour table")
                desc[9] = (desc[9] & 0x40) | 0x80 | (packed & 0x07)
                out += desc + gct
            end = sub_blocks(data, pos + 1)  # LZW minimum code size, then data
            out += data[pos:end]
            pos = end
        else:
            raise ValueError(f"unknown block 0x{tag:02x} at {pos}")


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(localise(data))


if __name__ == "__main__":
    main()
