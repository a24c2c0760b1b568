"""What a desktop's panel does with a tray icon, on a D-Bus session of the
test's own: a bus daemon, a minimal StatusNotifierWatcher (run as
`tray_host.py watcher ADDRESS LOG [nohost]`) and the calls a host makes on
the watcher, the item and its dbusmenu.

Uses Gio through python3-gi.
"""

import json
import os
import subprocess
import sys
import time

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

import harness  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
ITEM_PATH = "/StatusNotifierItem"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"

# No service directories: nothing on this bus is started on demand.
_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={path}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class SessionBus:
    """A dbus-daemon of this test alone, and a connection to it."""

    def __init__(self, root):
        path = os.path.join(root, "bus")
        config = os.path.join(root, "bus.conf")
        with open(config, "w") as f:
            f.write(_BUS_CONFIG.format(path=path))
        self.address = f"unix:path={path}"
        self.proc = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        harness.wait_until(lambda: os.path.exists(path) or self.proc.poll() is not None, 10, what="dbus-daemon")
        if self.proc.poll() is not None:
            raise RuntimeError("dbus-daemon did not start")
        self.conn = Gio.DBusConnection.new_for_address_sync(
            self.address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def call(self, dest, path, iface, method, params=None, reply=None, timeout_ms=5000):
        value = self.conn.call_sync(dest, path, iface, method, params,
                                    GLib.VariantType(reply) if reply else None,
                                    Gio.DBusCallFlags.NONE, timeout_ms, None)
        return value.unpack() if value is not None else None

    def bus_call(self, method, params=None, reply=None):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, params,
                         reply)

    def has_owner(self, name):
        return self.bus_call("NameHasOwner", GLib.Variant("(s)", (name,)), "(b)")[0]

    def pid_of(self, name):
        return self.bus_call("GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")[0]

    def names(self):
        return self.bus_call("ListNames", None, "(as)")[0]

    def close(self):
        try:
            self.conn.close_sync(None)
        except GLib.Error:
            pass
        harness.end_process(self.proc)


class Watcher:
    """The watcher program below, in a process of its own; with host False
    one that no host has registered with yet."""

    def __init__(self, bus, root, host=True):
        self.bus = bus
        self.log = os.path.join(root, f"watcher-{time.monotonic_ns()}.log")
        open(self.log, "w").close()
        argv = [sys.executable, os.path.abspath(__file__), "watcher", bus.address, self.log]
        self.proc = subprocess.Popen(argv + ([] if host else ["nohost"]),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        harness.wait_until(lambda: any(e["event"] == "owned" for e in self.entries()) or self.proc.poll() is not None,
                           10, what="the watcher to own its name")
        if self.proc.poll() is not None:
            raise RuntimeError("watcher failed: " + self.proc.stderr.read().decode(errors="replace"))

    def entries(self):
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def registrations(self):
        return [e for e in self.entries() if e["event"] == "registered"]

    def wait_until_asked_for_a_host(self, sender):
        """Until sender has read IsStatusNotifierHostRegistered, and a moment
        for the answer to reach it."""
        harness.wait_until(lambda: any(e["event"] == "property" and e["sender"] == sender and
                                       e["name"] == "IsStatusNotifierHostRegistered" for e in self.entries()),
                           20, what=f"{sender} to ask for a host")
        time.sleep(0.5)

    def register_host(self):
        """What a panel's host does when it starts: the watcher then tells
        the items."""
        self.bus.call(WATCHER_NAME, "/StatusNotifierWatcher", WATCHER_NAME, "RegisterStatusNotifierHost",
                      GLib.Variant("(s)", (self.bus.conn.get_unique_name(),)))
        # The watcher's signal and a close request reach the application by
        # different roads: let the signal arrive first.
        time.sleep(1)

    def close(self):
        harness.end_process(self.proc)
        self.proc.stderr.close()


class Item:
    """A registered StatusNotifierItem, seen from the host's side."""

    def __init__(self, bus, name):
        self.bus, self.name = bus, name

    def properties(self):
        return self.bus.call(self.name, ITEM_PATH, "org.freedesktop.DBus.Properties", "GetAll",
                             GLib.Variant("(s)", (ITEM_IFACE,)), "(a{sv})")[0]

    def call(self, method, x=0, y=0):
        """Activate, SecondaryActivate or ContextMenu at a point on the screen."""
        self.bus.call(self.name, ITEM_PATH, ITEM_IFACE, method, GLib.Variant("(ii)", (x, y)))

    def activate(self, x=0, y=0):
        self.call("Activate", x, y)

    def menu_path(self):
        return self.properties()["Menu"]

    def layout(self):
        """The menu's entries under the root, as (id, properties) pairs."""
        _, (_, _, children) = self.bus.call(self.name, self.menu_path(), MENU_IFACE, "GetLayout",
                                            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return [(child_id, props) for child_id, props, _ in children]

    def click(self, entry_id, expect_reply=True):
        """Chooses a menu entry. Without expect_reply nothing waits for the
        answer, which an entry that ends the item's process may never send."""
        params = GLib.Variant("(isvu)", (entry_id, "clicked", GLib.Variant("i", 0), 0))
        if expect_reply:
            self.bus.call(self.name, self.menu_path(), MENU_IFACE, "Event", params)
            return
        message = Gio.DBusMessage.new_method_call(self.name, self.menu_path(), MENU_IFACE, "Event")
        message.set_body(params)
        message.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
        self.bus.conn.send_message(message, Gio.DBusSendMessageFlags.NONE)
        self.bus.conn.flush_sync(None)

    def click_label(self, label, expect_reply=True):
        [entry_id] = [i for i, p in self.layout() if p.get("label") == label]
        self.click(entry_id, expect_reply)


# ---- The watcher program.

_WATCHER_XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>"""


def _watcher_main(address, log_path, host):
    log = open(log_path, "a", buffering=1)

    def note(**entry):
        log.write(json.dumps(entry) + "\n")

    conn = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    items = []
    hosts = [True] if host else []

    def on_call(connection, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            items.append(service)
            note(event="registered", sender=sender, service=service)
            connection.emit_signal(None, "/StatusNotifierWatcher", WATCHER_NAME, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (service,)))
        elif method == "RegisterStatusNotifierHost":
            hosts.append(params.unpack()[0])
            note(event="host", sender=sender)
            connection.emit_signal(None, "/StatusNotifierWatcher", WATCHER_NAME, "StatusNotifierHostRegistered",
                                   None)
        invocation.return_value(None)

    def on_property(connection, sender, path, iface, name):
        note(event="property", sender=sender, name=name)
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", bool(hosts))
        return GLib.Variant("i", 0)

    info = Gio.DBusNodeInfo.new_for_xml(_WATCHER_XML)
    conn.register_object("/StatusNotifierWatcher", info.interfaces[0], on_call, on_property, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(conn, WATCHER_NAME, Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: note(event="owned"), lambda *_: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, lambda: loop.quit() or False)
    loop.run()


if __name__ == "__main__" and len(sys.argv) in (4, 5) and sys.argv[1] == "watcher":
    _watcher_main(sys.argv[2], sys.argv[3], sys.argv[4:] != ["nohost"])
