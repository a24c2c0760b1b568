"""Helpers for end-to-end tests of the main road: a recording default URL
handler, and looks at the application's top-level windows."""

import os
import shutil
import subprocess
import sys
import tempfile

import harness


class Setting:
    """What a run of the application needs around it: a scratch directory,
    the service, a display, a profile whose default handler of web, mail and
    telephone links records what it is given (in .opened)."""

    def __init__(self, prefix, screen):
        self.tmp = tempfile.mkdtemp(prefix=prefix)
        self.service = self.display = self.profile = None
        try:
            self.service = harness.Service(self.tmp)
            self.display = harness.Display(*screen)
            self.profile = harness.Profile()
            self.opened = record_default_handler(self.profile, ["http", "https", "mailto", "tel"])
        except BaseException:
            self.close()
            raise

    def close(self):
        for part in (self.display, self.service, self.profile):
            if part:
                part.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


def record_default_handler(profile, schemes):
    """Makes a throwaway program the profile's default handler of the URL
    schemes; each URL it is given becomes one line of the file returned."""
    record = os.path.join(profile.root, "opened-urls.txt")
    tool = os.path.join(profile.root, "record-opened-url.py")
    with open(tool, "w", encoding="utf-8") as f:
        f.write("import sys\nwith open(sys.argv[1], 'a', encoding='utf-8') as f:\n"
                "    for url in sys.argv[2:]:\n        f.write(url + '\\n')\n")
    apps = os.path.join(profile.env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    mime = "".join(f"x-scheme-handler/{s};" for s in schemes)
    with open(os.path.join(apps, "pelnor-test-opener.desktop"), "w", encoding="utf-8") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test opener\nNoDisplay=true\n"
                f"Exec={sys.executable} {tool} {record} %u\nMimeType={mime}\n")
    with open(os.path.join(profile.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w", encoding="utf-8") as f:
        f.write("[Default Applications]\n")
        for s in schemes:
            f.write(f"x-scheme-handler/{s}=pelnor-test-opener.desktop\n")
    return record


def opened_urls(record):
    try:
        with open(record, encoding="utf-8") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def windows(app):
    """The process's top-level windows, mapped or not."""
    out = app.x("xdotool", "search", "--pid", str(app.proc.pid), check=False)
    return [int(w) for w in out.split()]


def map_state(app, wid):
    """"IsViewable", "IsUnMapped" or "IsUnviewable"; "" once the window is gone."""
    for line in app.x("xwininfo", "-id", str(wid), check=False).splitlines():
        if "Map State:" in line:
            return line.split(":", 1)[1].strip()
    return ""


def windows_of_size(app, size, viewable=None):
    """The process's top-level windows of this size; with viewable True or
    False only those shown or not shown."""
    found = []
    for wid in windows(app):
        try:
            _, _, w, h = app.geometry(wid)
        except (KeyError, ValueError):
            continue  # gone meanwhile
        if (w, h) != tuple(size):
            continue
        if viewable is not None and (map_state(app, wid) == "IsViewable") != viewable:
            continue
        found.append(wid)
    return found


def shown_main_window(app, size, timeout=60):
    """The one top-level window of this size, once it is shown."""
    [main] = harness.wait_until(lambda: windows_of_size(app, size, viewable=True), timeout,
                                what="the main window shown")
    return main


def click(app, x, y):
    app.x("xdotool", "mousemove", "--sync", str(int(x)), str(int(y)), "click", "1")


def element_rect(service, page, element_id, timeout=10):
    """The rectangle and devicePixelRatio of an element of a service page, as
    the page's latest report gave them."""
    def rect():
        for rep in reversed(service.reports()):
            if rep["page"] == page and element_id in rep.get("links", {}):
                return rep["links"][element_id], rep["dpr"]
        return None
    return harness.wait_until(rect, timeout, what=f"the position of #{element_id} on {page}")


def click_element(app, service, window, page, element_id, timeout=10):
    """Clicks an element of the content webview's page in the window."""
    (r, dpr) = element_rect(service, page, element_id, timeout)
    ox, oy, _, _ = app.geometry(window)
    click(app, ox + (r["x"] + r["w"] / 2) * dpr, oy + (r["y"] + r["h"] / 2) * dpr)


def color_box(png, rgb, crop=None):
    """(x, y, w, h) of the pixels of exactly this colour, after an erosion
    that drops thin runs (anti-aliased text), or None when there are none."""
    r, g, b = rgb
    args = ["convert", png]
    if crop:
        args += ["-crop", "%dx%d+%d+%d" % crop, "+repage"]
    args += ["-fill", "black", "+opaque", f"rgb({r},{g},{b})", "-fill", "white", "-opaque", f"rgb({r},{g},{b})",
             "-morphology", "Erode", "Square:2", "-format", "%@", "info:"]
    out = subprocess.run(args, capture_output=True, text=True, check=True, timeout=30).stdout.strip()
    # "WxH+X+Y"; an all-black image trims to 0x0 or to the whole image with a warning.
    try:
        size, x, y = out.split("+")
        w, h = (int(v) for v in size.split("x"))
    except ValueError:
        return None
    if w <= 0 or h <= 0:
        return None
    return (int(x) - 2, int(y) - 2, w + 4, h + 4)
