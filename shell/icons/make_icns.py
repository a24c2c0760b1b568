#!/usr/bin/env python3
"""Packs PNG files into an Apple icon file (.icns).

Usage: make_icns.py OUT TYPE=FILE.png ... where TYPE is a four-letter icon
type such as ic07 (128x128) or ic13 (128x128@2x). The PNGs go in as they are.
"""
import struct
import sys


def main():
    out, pairs = sys.argv[1], sys.argv[2:]
    body = b""
    for pair in pairs:
        kind, path = pair.split("=", 1)
        if len(kind) != 4:
            raise SystemExit(f"bad icon type {kind!r}")
        with open(path, "rb") as f:
            png = f.read()
        body += kind.encode("ascii") + struct.pack(">I", 8 + len(png)) + png
    with open(out, "wb") as f:
        f.write(b"icns" + struct.pack(">I", 8 + len(body)) + body)


if __name__ == "__main__":
    main()
