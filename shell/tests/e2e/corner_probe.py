"""Samples a few points of the screen as often as it can, to see what a window
shows in its first frames (ImageMagick's import takes a third of a second per
shot here, longer than a wrong frame lasts).

Usage: corner_probe.py LIMIT X,Y [X,Y ...]
Prints "ready" once it samples, then one line per change of any point,
"SECONDS RRGGBB RRGGBB ..." (seconds since the first sample, the points in
the order given), and "samples N" at the end. Stops when its standard input
ends, or after LIMIT seconds.

Run with the system's Python, which has the GTK bindings.
"""

import os
import select
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402


def main():
    limit = float(sys.argv[1])
    points = [tuple(int(v) for v in p.split(",")) for p in sys.argv[2:]]
    x0, y0 = min(x for x, _ in points), min(y for _, y in points)
    width, height = max(x for x, _ in points) - x0 + 1, max(y for _, y in points) - y0 + 1
    Gdk.init([])
    root = Gdk.get_default_root_window()
    stdin = sys.stdin.fileno()
    os.set_blocking(stdin, False)
    start = time.monotonic()
    print("ready", flush=True)
    last, samples = None, 0
    while time.monotonic() - start < limit:
        if select.select([stdin], [], [], 0)[0] and not os.read(stdin, 64):
            break
        shot = Gdk.pixbuf_get_from_window(root, x0, y0, width, height)
        if shot is None:
            continue
        data, stride, step = shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()
        now = []
        for x, y in points:
            i = (y - y0) * stride + (x - x0) * step
            now.append(data[i:i + 3].hex())
        samples += 1
        if now != last:
            print(f"{time.monotonic() - start:.3f} " + " ".join(now), flush=True)
            last = now
    print(f"samples {samples}", flush=True)


if __name__ == "__main__":
    main()
