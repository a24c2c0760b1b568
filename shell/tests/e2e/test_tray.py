"""The tray icon and the application's lifecycle on the real application:
each test has its own D-Bus session (with a StatusNotifierWatcher of its
own, as a desktop's panel runs), display, profile and HTTPS stand-in of the
service, and acts as the panel and the window manager would."""

import os
import subprocess
import sys
import time
import unittest

try:
    import gi  # noqa: F401
except ImportError:
    # python3-gi belongs to Debian's interpreter, which may not be first on PATH.
    if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

import harness  # noqa: E402

harness.private_network(sys.argv)

import tray_host  # noqa: E402
import wm_close  # noqa: E402

EXE = os.environ.get("PELNOR_EXE") or sys.argv.pop(1)
ICON_PNG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "icons", "32x32.png")
MAIN_SIZE = (1040, 680)


def png_argb(path):
    """A PNG's pixels as ARGB bytes, as tray pixmaps carry them."""
    rgba = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], capture_output=True, check=True,
                          timeout=30).stdout
    return b"".join(bytes((rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2])) for i in range(0, len(rgba), 4))


def x_icon(app, wid):
    """The window's _NET_WM_ICON as (width, height, ARGB bytes in network order)."""
    out = app.x("xprop", "-notype", "-id", str(wid), "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON")
    values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
    width, height = values[0], values[1]
    pixels = values[2:2 + width * height]
    return width, height, b"".join(v.to_bytes(4, "big") for v in pixels)


@unittest.skipUnless(os.environ.get("PELNOR_TEST_CA_DIR"), "needs scripts/hermetic.sh (the service's names and CA)")
class TrayCase(unittest.TestCase):
    watcher_at_start = True
    host_at_start = True

    def setUp(self):
        self.profile = harness.Profile()
        self.addCleanup(self.profile.close)
        self.service = harness.Service(self.profile.root)
        self.addCleanup(self.service.close)
        self.display = harness.Display()
        self.addCleanup(self.display.close)
        self.bus = tray_host.SessionBus(self.profile.root)
        self.addCleanup(self.bus.close)
        self.watcher = None
        if self.watcher_at_start:
            self.start_watcher(self.host_at_start)

    def _failed(self):
        result = getattr(self._outcome, "result", None)
        return any(test is self for test, _ in getattr(result, "errors", []) + getattr(result, "failures", []))

    def _stop(self, app):
        _, err = app.stop()
        if self._failed():
            sys.stderr.write(f"--- application {app.proc.pid} stderr:\n{err}\n")

    def start_watcher(self, host=True):
        self.watcher = tray_host.Watcher(self.bus, self.profile.root, host)
        self.addCleanup(self.watcher.close)

    def launch(self, bus_address=None):
        # Left unset, GLib would start a session bus of its own (dbus-launch).
        app = harness.App(EXE, self.display, self.profile,
                          {"DBUS_SESSION_BUS_ADDRESS": bus_address or self.bus.address, "NO_AT_BRIDGE": "1"})
        self.addCleanup(self._stop, app)
        return app

    def is_viewable(self, app, wid):
        return "IsViewable" in app.x("xwininfo", "-id", str(wid), check=False)

    def main_window(self, app):
        """Waits until the launcher has handed over to the main window."""
        def only_main():
            windows = app.visible_windows()
            if len(windows) != 1:
                return None
            try:
                size = app.geometry(windows[0])[2:]
            except KeyError:  # the splash window went meanwhile
                return None
            return windows[0] if size == MAIN_SIZE else None
        return harness.wait_until(only_main, 45, interval=0.2, what="the main window alone")

    def item(self, app):
        """The application's item, once it has registered with the watcher
        and learnt whether a host shows it."""
        entries = harness.wait_until(lambda: self.watcher.registrations(), 20, what="the item's registration")
        self.assertEqual(len(entries), 1, entries)
        self.watcher.wait_until_asked_for_a_host(entries[0]["sender"])
        return tray_host.Item(self.bus, entries[0]["service"])

    def close_request(self, app, wid):
        self.assertIn("WM_DELETE_WINDOW", app.prop(wid, "WM_PROTOCOLS"))
        wm_close.send_close_request(app.display.name, wid)

    def assert_quits(self, app, wid):
        """A close request of the main window ends the application as the
        tray's quit item does: nothing could bring a hidden window back."""
        self.close_request(app, wid)
        self.assertEqual(app.wait(15), 0)

    def assert_hidden(self, app, wid):
        harness.wait_until(lambda: "IsUnMapped" in app.x("xwininfo", "-id", str(wid), check=False), 10,
                           what="the main window to be unmapped")
        self.assertIsNone(app.proc.poll(), "the close request ended the process")
        self.assertEqual(app.visible_windows(), [])

    def assert_shown(self, app, wid):
        harness.wait_until(lambda: self.is_viewable(app, wid), 10, what="the main window to be mapped again")
        self.assertEqual(app.visible_windows(), [wid])
        # Focus is left unchecked: without a window manager X may refuse
        # GTK's focus request, depending on event times.


class Tray(TrayCase):
    def test_item_carries_the_icon_tooltip_and_menu(self):
        app = self.launch()
        wid = self.main_window(app)
        item = self.item(app)
        self.assertRegex(item.name, rf"^org\.kde\.StatusNotifierItem-{app.proc.pid}-\d+$")
        self.assertEqual(self.bus.pid_of(item.name), app.proc.pid)
        props = item.properties()
        self.assertEqual(props["Id"], "pelnor-tray")
        self.assertEqual(props["Status"], "Active")
        self.assertEqual(props["ToolTip"][2], "Pelnor")
        self.assertFalse(props["ItemIsMenu"], "a left click must not open the menu")
        self.assertEqual(props["IconName"], "")
        # The window icon's pixels, as in the source image and as GTK put
        # them on the main window.
        [(width, height, argb)] = props["IconPixmap"]
        self.assertEqual((width, height), (32, 32))
        self.assertEqual(bytes(argb), png_argb(ICON_PNG))
        self.assertEqual(x_icon(app, wid), (32, 32, bytes(argb)))

        entries = item.layout()
        self.assertEqual(len(entries), 3)
        (open_id, open_props), (_, separator), (quit_id, quit_props) = entries
        self.assertEqual(open_props["label"], "Открыть Pelnor")
        self.assertEqual(separator.get("type"), "separator")
        self.assertNotIn("label", separator)
        self.assertEqual(quit_props["label"], "Выйти")
        for props in (open_props, quit_props):
            self.assertTrue(props.get("enabled", True))
            self.assertTrue(props.get("visible", True))
            self.assertNotIn("shortcut", props)
        self.assertNotEqual(open_id, quit_id)

    def test_close_request_hides_the_icon_and_menu_show_and_quit_ends_with_zero(self):
        app = self.launch()
        wid = self.main_window(app)
        item = self.item(app)
        self.close_request(app, wid)
        self.assert_hidden(app, wid)
        self.assertTrue(self.bus.has_owner(item.name), "the tray icon went with the window")
        # A right click (the host shows the menu) and a middle click show nothing.
        item.call("ContextMenu", 10, 10)
        item.call("SecondaryActivate", 10, 10)
        time.sleep(1)
        self.assertIn("IsUnMapped", app.x("xwininfo", "-id", str(wid)))
        item.activate(10, 10)
        self.assert_shown(app, wid)
        self.close_request(app, wid)
        self.assert_hidden(app, wid)
        item.click_label("Открыть Pelnor")
        self.assert_shown(app, wid)
        # The window vetoes close requests, yet the quit item ends the process.
        item.click_label("Выйти", expect_reply=False)
        self.assertEqual(app.wait(15), 0)
        self.assertFalse(self.bus.has_owner(item.name))

    def test_second_launch_shows_the_hidden_window(self):
        first = self.launch()
        wid = self.main_window(first)
        self.item(first)
        self.close_request(first, wid)
        self.assert_hidden(first, wid)
        second = self.launch()
        self.assertEqual(second.wait(20), 0)
        self.assert_shown(first, wid)
        self.assertEqual(second.visible_windows(), [])
        # The second process put no icon of its own in the tray.
        self.assertEqual(len(self.watcher.registrations()), 1)


class NoWatcher(TrayCase):
    """No panel that shows tray icons, or not even a session bus: the
    application runs all the same, and closing its window quits it."""

    watcher_at_start = False

    def test_without_a_watcher_closing_quits(self):
        app = self.launch()
        self.assert_quits(app, self.main_window(app))

    def test_without_a_session_bus_closing_quits(self):
        app = self.launch("unix:path=" + os.path.join(self.profile.root, "no-bus"))
        self.assert_quits(app, self.main_window(app))

    def test_closing_hides_once_a_panel_starts(self):
        app = self.launch()
        wid = self.main_window(app)
        self.start_watcher()
        item = self.item(app)
        self.assertEqual(self.bus.pid_of(item.name), app.proc.pid)
        self.close_request(app, wid)
        self.assert_hidden(app, wid)
        item.activate()
        self.assert_shown(app, wid)


class NoHost(TrayCase):
    """A watcher with no host yet (a panel that does not draw tray icons):
    the item registers, yet nothing shows it."""

    host_at_start = False

    def test_closing_quits(self):
        app = self.launch()
        wid = self.main_window(app)
        self.item(app)
        self.assert_quits(app, wid)

    def test_closing_hides_once_a_host_registers(self):
        app = self.launch()
        wid = self.main_window(app)
        item = self.item(app)
        self.watcher.register_host()
        self.close_request(app, wid)
        self.assert_hidden(app, wid)
        item.activate()
        self.assert_shown(app, wid)


if __name__ == "__main__":
    unittest.main()
