"""A profile that 1.0.3 used, started by 1.0.4: the first request to the
service carries each identity cookie once, with 1.0.4's values.

1.0.3 kept each identity cookie twice, a host-only copy that the window
shell set and a domain copy that the page's script set. The profile is
written as it left it: its installation id, and its cookie store with both
copies and some other cookies of the service, which stay as they are.
"""

import os
import sqlite3
import sys
import time
import unittest

import harness

harness.private_network(sys.argv)

import road  # noqa: E402

EXE = os.environ.get("PELNOR_EXE") or sys.argv.pop(1)

SCREEN = (1280, 1024)
DATA_DIR = "com.pelnor.desktop"
INSTALLATION_ID = "plnr-desktop-1700000000000-4242"
# The cookie store's table as WebKitGTK writes it (libsoup's); a host with a
# leading dot is a domain cookie's, one without a host-only cookie's.
SCHEMA = ("CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT, host TEXT, path TEXT, "
          "expiry INTEGER, lastAccessed INTEGER, isSecure INTEGER, isHttpOnly INTEGER, sameSite INTEGER)")
LAX = 1


def identity_cookies(version):
    return [("pelnor_native_app", "1"), ("pelnor_client", "pelnor-desktop-app"), ("pelnor_platform", "macos"),
            ("pelnor_installation_id", INSTALLATION_ID), ("pelnor_app_version", version)]


# (name, value, host, path) of cookies that are no copy the old version left:
# another name, another host. (Not another path: libsoup's store removes
# from disk every row of a name and host when it replaces one of them.)
OTHERS = [("session", "s1", "pelnor.ru", "/"),
          ("pelnor_app_version", "kept", "id.pelnor.ru", "/")]


def cookie_pairs(header):
    return [tuple(part.strip().split("=", 1)) for part in (header or "").split(";") if part.strip()]


class OldProfile(unittest.TestCase):
    def setUp(self):
        self.setting = road.Setting("pelnor-old-profile-", SCREEN)
        self.app = None
        data = os.path.join(self.setting.profile.env["XDG_DATA_HOME"], DATA_DIR)
        os.makedirs(os.path.join(data, "webview"), mode=0o700)
        with open(os.path.join(data, "installation-id"), "w", encoding="utf-8") as f:
            f.write(INSTALLATION_ID)
        self.store = os.path.join(data, "webview", "cookies.sqlite")
        expiry = int(time.time()) + 30 * 86400
        rows = [(n, v, host, "/", expiry, 1, 0, LAX)
                for n, v in identity_cookies("1.0.3") for host in ("pelnor.ru", ".pelnor.ru")]
        rows += [(n, v, host, path, expiry, 1, 0, LAX) for n, v, host, path in OTHERS]
        db = sqlite3.connect(self.store)
        try:
            db.execute(SCHEMA)
            db.executemany("INSERT INTO moz_cookies VALUES (NULL, ?, ?, ?, ?, ?, NULL, ?, ?, ?)", rows)
            db.commit()
        finally:
            db.close()

    def tearDown(self):
        if self.app:
            self.app.stop()
        self.setting.close()

    def test_first_request_carries_each_identity_cookie_once_with_the_new_version(self):
        service = self.setting.service
        self.app = harness.App(EXE, self.setting.display, self.setting.profile)
        first = harness.wait_until(
            lambda: [r for r in service.requests() if r["user_agent"] is not None and r["host"] == "pelnor.ru"],
            60, what="the content webview's first request")[0]
        self.assertEqual(sorted(cookie_pairs(first["cookie"])), sorted(identity_cookies("1.0.4") + [("session", "s1")]),
                         first["cookie"])

        self.app.stop()
        self.app = None
        db = sqlite3.connect(self.store)
        try:
            rows = db.execute("SELECT name, value, host, path FROM moz_cookies").fetchall()
        finally:
            db.close()
        self.assertEqual(sorted(rows), sorted([(n, v, ".pelnor.ru", "/") for n, v in identity_cookies("1.0.4")] + OTHERS))


if __name__ == "__main__":
    unittest.main()
