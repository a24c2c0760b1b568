"""Transparent webviews show what lies below them from their first frame.

In several starts against the HTTPS stand-in, whose home page is green, the
corners of the 48 x 48 control webview at the main window's bottom-right
corner are sampled from before the main window appears until a while after
the page is drawn. Wherever the page shows just beside a corner, the corner
shows it too: never black, never the window's #191919 background. Half of
the starts run the application on one CPU, where the page's frames come
late and one pass repaints only the control.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import harness

harness.private_network(sys.argv)

import pixels  # noqa: E402
import road  # noqa: E402

EXE = os.environ.get("PELNOR_EXE") or sys.argv.pop(1)
HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE = os.path.join(HERE, "..", "support", "fake_service.py")
PROBE = os.path.join(HERE, "corner_probe.py")

STARTS = 4  # every other one on one CPU
WATCH = 3.0  # seconds of samples once the page is drawn
SCREEN = (1280, 1024)
MAIN = (1040, 680)
SIDE, MARGIN = 48, 12
PAGE = "00c000"


def control_points():
    """The control's corners, a point just outside each, and its centre, on
    the screen of a main window centred on SCREEN."""
    x, y = (SCREEN[0] - MAIN[0]) // 2, (SCREEN[1] - MAIN[1]) // 2
    left, top = x + MAIN[0] - SIDE - MARGIN, y + MAIN[1] - SIDE - MARGIN
    right, bottom = left + SIDE - 1, top + SIDE - 1
    corners = [(left, top), (right, top), (left, bottom), (right, bottom)]
    beside = [(cx - 3 if cx == left else cx + 3, cy) for cx, cy in corners]
    return (x, y), corners, beside, (left + SIDE // 2, top + SIDE // 2)


class ControlTransparency(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="pelnor-transparency-")
        ready = os.path.join(cls.tmp, "ready")
        cls.service = subprocess.Popen(
            [sys.executable, SERVICE, "--port", "443", "--ready-file", ready, "--home-colour", "#" + PAGE],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        harness.wait_until(lambda: os.path.exists(ready) or cls.service.poll() is not None, 10,
                           what="the service")

    @classmethod
    def tearDownClass(cls):
        harness.end_process(cls.service)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def one_start(self, cpu):
        """The probe's samples of one start: (seconds, [colour per point])."""
        origin, corners, beside, centre = control_points()
        points = corners + beside + [centre]
        display = harness.Display(*SCREEN)
        profile = harness.Profile()
        app = harness.App(EXE, display, profile)
        probe = None
        try:
            if cpu is not None:
                # Before it starts its threads and web processes, which inherit it.
                os.sched_setaffinity(app.proc.pid, {cpu})
            probe = subprocess.Popen(["/usr/bin/python3", PROBE, "90"] + [f"{x},{y}" for x, y in points],
                                     env=app.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            self.assertEqual(probe.stdout.readline().strip(), "ready")
            main = road.shown_main_window(app, MAIN)
            self.assertEqual(app.geometry(main)[:2], origin, "the main window is not where the probe looks")
            page = pixels.hex_colour(PAGE)
            harness.wait_until(lambda: all(pixels.grab(app.env).pixel(*p) == page for p in beside), 45,
                               interval=0.2, what="the page beside the control")
            time.sleep(WATCH)
            out, _ = probe.communicate(timeout=30)
        finally:
            if probe and probe.poll() is None:
                harness.end_process(probe)
            app.stop()
            display.close()
            profile.close()
        samples = []
        for line in out.splitlines():
            fields = line.split()
            if len(fields) == len(points) + 1:
                samples.append((float(fields[0]), fields[1:]))
        self.assertTrue(samples, f"no samples: {out!r}")
        return samples

    def test_corners_show_the_page_below_in_every_start(self):
        cpus = sorted(os.sched_getaffinity(0))
        for start in range(STARTS):
            cpu = cpus[-1] if start % 2 else None
            with self.subTest(start=start, one_cpu=cpu is not None):
                samples = self.one_start(cpu)
                for seconds, colours in samples:
                    corners, beside = colours[0:4], colours[4:8]
                    for i, (corner, below) in enumerate(zip(corners, beside)):
                        if below == PAGE:
                            self.assertEqual(corner, PAGE,
                                             f"at {seconds:.3f} s corner {i} shows #{corner} over the page")
                _, last = samples[-1]
                self.assertEqual(last[0:8], [PAGE] * 8, "the page below and through the control's corners")
                self.assertNotEqual(last[8], PAGE, "the control's capsule is drawn")


if __name__ == "__main__":
    unittest.main()
