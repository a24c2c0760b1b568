#!/usr/bin/env python3
"""Start-up time of the real application: process start -> splash window
mapped, and -> the launcher's loading panel painted (the #191919 panel with
the white brand text).

    shell/bench/startup.py [--runs N] BUILD/shell/src/pelnor

Re-runs itself inside scripts/hermetic.sh (its own network namespace, Xvfb
and D-Bus session). Every start gets a fresh profile. The service's address
accepts connections and never answers, so the launcher stays on its loading
screen while we look. Not a test: it prints figures, and fails only when the
window or the panel does not show within the time-out.
"""

import argparse
import array
import ctypes
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))

PANEL = (25, 25, 25)  # #191919
PANEL_POINTS = [(60, 60), (560, 560)]
# x, y, width, height: tight around "PELNOR", so that the heading of the
# offline screen, just above it, does not count.
BRAND_BOX = (240, 395, 140, 35)


class SilentService:
    """Accepts on 127.0.0.1:443 and never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 443))
        self.sock.listen(64)
        self.sock.settimeout(0.2)
        self.held = []
        self.lock = threading.Lock()
        self.stopping = False
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while not self.stopping:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            with self.lock:
                self.held.append(conn)

    def drop(self):
        with self.lock:
            for conn in self.held:
                conn.close()
            self.held.clear()

    def close(self):
        self.stopping = True
        self.thread.join(2)
        self.drop()
        self.sock.close()


class XImage(ctypes.Structure):
    # The leading members of Xlib's XImage, as far as they are read here.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


class Screen:
    """Reads a window's pixels through Xlib itself: a screenshot program
    takes a few hundred milliseconds a look on a busy machine."""

    Z_PIXMAP = 2
    ALL_PLANES = 0xFFFFFFFF
    ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)

    def __init__(self):
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XGetImage.restype = ctypes.POINTER(XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XSetErrorHandler.argtypes = [self.ERROR_HANDLER]
        self.x11 = x11
        # A window that is not viewable answers BadMatch; Xlib's default
        # handler would end this process.
        self.on_error = self.ERROR_HANDLER(lambda display, event: 0)
        x11.XSetErrorHandler(self.on_error)
        self.display = x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the X display")

    def close(self):
        self.x11.XCloseDisplay(self.display)

    def pixels(self, wid, x, y, width, height):
        """Rows of (r, g, b) of a rectangle of the window, or None while it cannot be read."""
        image = self.x11.XGetImage(self.display, wid, x, y, width, height, self.ALL_PLANES, self.Z_PIXMAP)
        self.x11.XSync(self.display, 0)
        if not image:
            return None
        im = image.contents
        try:
            if im.bits_per_pixel != 32:
                raise RuntimeError(f"{im.bits_per_pixel} bits a pixel: only 32 are read here")
            raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            values = array.array("I")
            assert values.itemsize == 4
            for row in range(im.height):
                start = row * im.bytes_per_line
                values.frombytes(raw[start:start + 4 * im.width])
            if (im.byte_order == 0) != (sys.byteorder == "little"):
                values.byteswap()
            shifts = [(m, (m & -m).bit_length() - 1) for m in (im.red_mask, im.green_mask, im.blue_mask)]
            flat = [tuple((v & m) >> s for m, s in shifts) for v in values]
            return [flat[row * im.width:(row + 1) * im.width] for row in range(im.height)]
        finally:
            self.x11.XFree(im.data)
            self.x11.XFree(image)


def panel_painted(screen, wid):
    for x, y in PANEL_POINTS:
        if screen.pixels(wid, x, y, 1, 1) != [[PANEL]]:
            return False
    brand = screen.pixels(wid, *BRAND_BOX)
    return brand is not None and max(r for line in brand for r, _, _ in line) > 200


def fresh_profile():
    root = tempfile.mkdtemp(prefix="pelnor-bench-")
    env = {}
    for key, sub in [("HOME", "home"), ("XDG_DATA_HOME", "home/.local/share"),
                     ("XDG_CONFIG_HOME", "home/.config"), ("XDG_CACHE_HOME", "home/.cache"),
                     ("XDG_RUNTIME_DIR", "run")]:
        path = os.path.join(root, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[key] = path
    return root, env


def visible_windows(pid, env):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                         env=env, capture_output=True, text=True, timeout=10)
    return [int(w) for w in out.stdout.split()]


def one_start(exe, screen, timeout):
    """Seconds from the start to the window mapped and to the panel painted,
    and how long each look took."""
    root, profile = fresh_profile()
    env = dict(os.environ)
    env.update(profile)
    env.pop("WAYLAND_DISPLAY", None)
    env["GDK_BACKEND"] = "x11"
    proc = None
    polls, looks = [], []
    try:
        started = time.monotonic()
        proc = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = started + timeout
        mapped = painted = wid = None
        while time.monotonic() < deadline and proc.poll() is None:
            before = time.monotonic()
            if wid is None:
                windows = visible_windows(proc.pid, env)
                now = time.monotonic()
                polls.append(now - before)
                if windows:
                    mapped, wid = now - started, windows[0]
                continue
            done = panel_painted(screen, wid)
            now = time.monotonic()
            looks.append(now - before)
            if done:
                painted = now - started
                break
            time.sleep(0.002)
        if proc.poll() is not None:
            err = proc.stderr.read().decode(errors="replace")
            raise RuntimeError(f"the application exited with {proc.returncode}: {err[-2000:]}")
        if mapped is None:
            raise RuntimeError(f"no visible window within {timeout} s")
        if painted is None:
            raise RuntimeError(f"no loading panel within {timeout} s of the start")
        return mapped, painted, polls, looks
    finally:
        if proc and proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(5)
        shutil.rmtree(root, ignore_errors=True)


def spread(values):
    ms = sorted(v * 1000 for v in values)
    q = statistics.quantiles(ms, n=4, method="inclusive") if len(ms) >= 2 else [ms[0]] * 3
    return (f"median {statistics.median(ms):7.1f} ms   min {ms[0]:7.1f}   max {ms[-1]:7.1f}   "
            f"quartiles {q[0]:.1f} / {q[2]:.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("exe", help="the application, e.g. build/shell/src/pelnor")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--timeout", type=float, default=30, help="seconds each start may take")
    args = parser.parse_args()
    exe = os.path.abspath(args.exe)
    if not os.access(exe, os.X_OK):
        sys.exit(f"not an executable: {exe}")

    if os.environ.get("PELNOR_HERMETIC") != "1":
        hermetic = os.path.join(ROOT, "scripts", "hermetic.sh")
        os.execv(hermetic, [hermetic, sys.executable, os.path.abspath(__file__), "--runs", str(args.runs),
                            "--timeout", str(args.timeout), exe])

    service = SilentService()
    screen = Screen()
    load_before = os.getloadavg()[0]
    mapped, painted, polls, looks = [], [], [], []
    try:
        for n in range(args.runs):
            m, p, q, s = one_start(exe, screen, args.timeout)
            service.drop()
            mapped.append(m)
            painted.append(p)
            polls.extend(q)
            looks.extend(s)
            print(f"start {n + 1:2}: window mapped {m * 1000:7.1f} ms, loading panel painted {p * 1000:7.1f} ms",
                  flush=True)
    finally:
        screen.close()
        service.close()

    print(f"\n{args.runs} cold starts of {exe} (load average {load_before:.1f} before, "
          f"{os.getloadavg()[0]:.1f} after, {os.cpu_count()} processors)")
    print(f"process start -> splash window mapped:  {spread(mapped)}")
    print(f"process start -> loading panel painted: {spread(painted)}")
    print(f"(each figure is late by up to one look: an xdotool search took {statistics.median(polls) * 1000:.0f} ms, "
          f"a look at the window's pixels {statistics.median(looks) * 1000:.1f} ms, medians)")


if __name__ == "__main__":
    main()
