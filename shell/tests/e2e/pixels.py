"""Screenshots as plain RGB pixels, for colour probes.

A shot is taken once (ImageMagick's import, as a binary PPM) and then read
in memory, so a test can look at many points of the same frame. The whole
screen is taken and cut to the box asked for: import given a window that
has just gone away waits for someone to pick another with the mouse.
"""

import subprocess


def _ppm(data):
    """(width, height, rgb bytes) of a binary PPM with 8-bit samples."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(f"not an 8-bit binary PPM: {fields!r}")
    width, height = int(fields[1]), int(fields[2])
    rgb = data[pos + 1:pos + 1 + 3 * width * height]
    if len(rgb) != 3 * width * height:
        raise ValueError("PPM shorter than its header says")
    return width, height, rgb


class Shot:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def crop(self, x, y, w, h):
        if x < 0 or y < 0 or x + w > self.width or y + h > self.height:
            raise ValueError(f"box {(x, y, w, h)} outside the {self.width}x{self.height} shot")
        rows = (self.rgb[3 * ((y + r) * self.width + x):3 * ((y + r) * self.width + x + w)] for r in range(h))
        return Shot(w, h, b"".join(rows))

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])

    def pixels(self, x, y, w, h):
        for yy in range(max(0, y), min(self.height, y + h)):
            row = 3 * yy * self.width
            for xx in range(max(0, x), min(self.width, x + w)):
                i = row + 3 * xx
                yield self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    def count(self, box, predicate):
        """How many pixels of the box (x, y, w, h) satisfy predicate(r, g, b)."""
        return sum(1 for p in self.pixels(*box) if predicate(*p))

    def is_colour(self, x, y, colour, tolerance=2):
        return all(abs(a - b) <= tolerance for a, b in zip(self.pixel(x, y), colour))

    def save(self, path):
        """Writes the shot as PNG (or whatever the suffix names)."""
        header = f"P6\n{self.width} {self.height}\n255\n".encode()
        subprocess.run(["convert", "ppm:-", path], input=header + self.rgb, check=True,
                       capture_output=True, timeout=30)
        return path


def grab(env, box=None):
    """The screen of env's DISPLAY as it is now, or the box (x, y, w, h) of it."""
    out = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=env,
                         capture_output=True, check=True, timeout=30).stdout
    shot = Shot(*_ppm(out))
    return shot.crop(*box) if box else shot


def hex_colour(text):
    """"#121212" -> (18, 18, 18)."""
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))
