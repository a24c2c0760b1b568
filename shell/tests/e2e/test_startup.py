"""A cold start shows only the splash window with the launcher's loading
panel; a second launch hands over and exits 0."""

import os
import socket
import subprocess
import sys
import tempfile
import unittest

import harness

EXE = os.environ.get("PELNOR_EXE") or sys.argv.pop(1)


def max_channel(png, crop, channel="r"):
    out = subprocess.run(["convert", png, "-crop", crop, "+repage", "-format", f"%[fx:int(255*maxima.{channel})]",
                          "info:"], capture_output=True, text=True, check=True, timeout=30).stdout
    return int(out.strip())


class Startup(unittest.TestCase):
    def setUp(self):
        # The service's address accepts connections and never answers, so the
        # launcher's check waits for its 4 s time-out on the loading screen.
        self.silent = socket.socket()
        self.silent.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            self.silent.bind(("127.0.0.1", 443))
            self.silent.listen(16)
        except OSError:
            self.silent.close()
            self.silent = None
        self.display = harness.Display()
        self.profile = harness.Profile()
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.stop()
        self.display.close()
        self.profile.close()
        if self.silent:
            self.silent.close()

    def launch(self):
        app = harness.App(EXE, self.display, self.profile)
        self.apps.append(app)
        return app

    def test_cold_start_shows_only_the_splash(self):
        app = self.launch()
        [wid] = app.wait_for_windows(1)
        x, y, w, h = app.geometry(wid)
        self.assertEqual((w, h), (620, 620))
        # Centred on the 1280x1024 screen.
        self.assertLessEqual(abs(x - (1280 - 620) // 2), 1)
        self.assertLessEqual(abs(y - (1024 - 620) // 2), 1)
        self.assertIn('"Pelnor"', app.prop(wid, "WM_NAME"))
        # Undecorated: the Motif hints ask for no decorations.
        hints = app.prop(wid, "_MOTIF_WM_HINTS")
        self.assertIn("0x2, 0x0, 0x0", hints)
        # Transparent window: a 32-bit visual.
        self.assertIn("32", app.x("xwininfo", "-id", str(wid)).split("Depth:")[1].split()[0])

        shot = os.path.join(tempfile.gettempdir(), f"pelnor-splash-{os.getpid()}.png")
        # The pre-rendered panel paints quickly; wait for the brand's white text.
        def brand_drawn():
            app.screenshot(shot, wid)
            return max_channel(shot, "300x60+160+380") > 200
        harness.wait_until(brand_drawn, 20, interval=0.3, what="the brand text")
        self.assertEqual(app.pixel(shot, 60, 60), (25, 25, 25))      # the #191919 panel
        self.assertEqual(app.pixel(shot, 560, 560), (25, 25, 25))
        self.assertEqual(len(app.visible_windows()), 1)
        if os.environ.get("PELNOR_SCREENSHOT_DIR"):
            os.replace(shot, os.path.join(os.environ["PELNOR_SCREENSHOT_DIR"], "splash.png"))

    def test_second_launch_hands_over_and_exits_zero(self):
        first = self.launch()
        first.wait_for_windows(1)
        second = self.launch()
        self.assertEqual(second.wait(20), 0)
        self.assertEqual(second.visible_windows(), [])
        self.assertIsNone(first.proc.poll())
        self.assertEqual(len(first.visible_windows()), 1)


if __name__ == "__main__":
    unittest.main()
