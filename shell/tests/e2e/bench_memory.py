"""Memory of the running application beside two browsers showing the same page.

Run inside scripts/hermetic.sh (a benchmark, not a test):

    scripts/hermetic.sh python3 shell/tests/e2e/bench_memory.py BUILD/shell/src/pelnor \
        [--settle S] [--rounds N] [--only pelnor,minibrowser,chromium]

Pelnor, Debian's WebKitGTK MiniBrowser and Debian's Chromium in an app window
(--app) each show https://pelnor.ru/ of the HTTPS stand-in of the service, on
a display of their own with a throwaway profile, one after the other, N
rounds. SETTLE seconds after the page was shown (Pelnor: main window shown,
splash closed, the page's report received) the proportional set size (PSS,
from /proc/PID/smaps_rollup) of every process of the program's tree is read
three times a second apart and the sample of median total is kept. Beside it
the unique set size (USS, private pages), which does not depend on what else
runs on the machine: PSS divides a library's pages among every process that
maps it, other programs' included. USS still counts a library's pages that no
other process maps, so it too falls while other programs on the machine use
the same libraries; the private dirty pages (what the processes wrote
themselves) depend on nothing else that runs, and compare levers best on a
busy machine.

Pelnor is measured twice more in the same run: SETTLE seconds after one
outage of the service (the network overlay shown, then hidden once the
service is back and the page reloaded), and SETTLE seconds after the web
process of its own pages was killed (as a crash would end it).

The table gives the medians over the rounds, each program's processes (of
its last round) and the ratios of Pelnor's figures to MiniBrowser's and to
Chromium's.
"""

import argparse
import ctypes
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import harness
import road

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
CHROMIUM = "/usr/bin/chromium"
HOME = "https://pelnor.ru/"
APP_PAGE_ADDRESS = "pelnor-app://localhost/sidebar-toggle"
MAIN, SPLASH = (1040, 680), (620, 620)
OVERLAY_BUTTON = (32, 32, 32)  # "Повторить" on the network overlay
PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """Helpers that daemonize (Chromium's crash handler) stay below us, so
    they count to the program that started them."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def stat_of(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            stat = f.read()
    except OSError:
        return None
    # The command name is in parentheses and may hold blanks.
    rest = stat[stat.rindex(")") + 2:].split()
    return rest[0], int(rest[1])  # state, parent


def children_by_parent():
    tree = {}
    for name in os.listdir("/proc"):
        if name.isdigit() and (st := stat_of(name)):
            tree.setdefault(st[1], []).append(int(name))
    return tree


def descendants(root, tree):
    out, todo = [], list(tree.get(root, []))
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(tree.get(pid, []))
    return out


def reap_orphans(known):
    """Orphans that ended below us would stay zombies: collect them (only
    those no Popen waits for)."""
    for pid in children_by_parent().get(os.getpid(), []):
        if pid not in known and (st := stat_of(pid)) and st[0] == "Z":
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass


def memory_kib(pid):
    """(PSS, USS, private dirty) of one process in KiB."""
    fields = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup", encoding="utf-8") as f:
            for line in f:
                name, _, rest = line.partition(":")
                if name in ("Pss", "Private_Clean", "Private_Dirty"):
                    fields[name] = int(rest.split()[0])
    except OSError:
        return None
    return (fields.get("Pss", 0), fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0),
            fields.get("Private_Dirty", 0))


def memory_holds(pid, text):
    """Whether the process's heap holds text, in Latin-1 or in UTF-16 (the
    engine's two ways of keeping a string). Only mostly resident anonymous
    mappings are read: reading the engine's large reservations would make
    their pages count to the process."""
    needles = (text.encode("latin-1"), text.encode("utf-16-le"))
    regions, head = [], None
    with open(f"/proc/{pid}/smaps", encoding="utf-8") as smaps:
        for line in smaps:
            fields = line.split()
            if not fields[0].endswith(":"):
                name = fields[5] if len(fields) > 5 else ""
                head = None
                if "w" in fields[1] and (not name or name == "[heap]"):
                    start, end = (int(v, 16) for v in fields[0].split("-"))
                    head = (start, end)
            elif fields[0] == "Rss:" and head and int(fields[1]) * 1024 * 2 >= head[1] - head[0]:
                regions.append(head)
    with open(f"/proc/{pid}/mem", "rb", 0) as mem:
        for start, end in regions:
            try:
                mem.seek(start)
                chunk = mem.read(end - start)
            except (OSError, ValueError, OverflowError):
                continue
            if any(n in chunk for n in needles):
                return True
    return False


def name_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            raw = f.read().rstrip(b"\0")
        # Chromium writes its command line over argv as one text.
        argv = raw.split(b"\0") if b"\0" in raw else raw.split(b" ")
        name = os.path.basename(argv[0].decode(errors="replace"))
        # WebKit's helpers are numbered in the order they were made.
        if name.startswith("WebKit") and len(argv) > 1 and argv[1].isdigit():
            name += " #" + argv[1].decode()
        # Chromium's processes are all "chromium": tell them by --type.
        for arg in argv[1:]:
            if arg.startswith(b"--type="):
                name += " " + arg[7:].decode(errors="replace")
        return name or "?"
    except OSError:
        return "?"


class Tree:
    """The processes a program started: everything below us but the service
    and the displays (whose pids are in `outside`)."""

    def __init__(self, outside):
        self.outside = outside

    def pids(self):
        tree = children_by_parent()
        skip = set()
        for pid in self.outside():
            skip.add(pid)
            skip.update(descendants(pid, tree))
        return [p for p in descendants(os.getpid(), tree) if p not in skip]

    def sample(self):
        parts = {}
        for pid in self.pids():
            m = memory_kib(pid)
            if m and (m[0] or m[1]):  # zombies and kernel-less leftovers hold nothing
                parts[pid] = (name_of(pid), *m)
        return {"pss": sum(p[1] for p in parts.values()), "uss": sum(p[2] for p in parts.values()),
                "dirty": sum(p[3] for p in parts.values()), "parts": parts}

    def measure(self, samples=3):
        taken = []
        for i in range(samples):
            if i:
                time.sleep(1)
            taken.append(self.sample())
        taken.sort(key=lambda t: t["pss"])
        return taken[len(taken) // 2]


def home_report_since(service, t):
    return [r for r in service.reports("home") if r["_request"]["time"] > t]


class Run:
    """One program on a display and profile of its own."""

    def __init__(self, bench, argv, env_extra=None):
        self.bench = bench
        self.display, self.profile = harness.Display(), harness.Profile()
        bench.displays.append(self.display)
        env = dict(os.environ, **self.profile.env, DISPLAY=self.display.name, GDK_BACKEND="x11")
        env.pop("WAYLAND_DISPLAY", None)
        env.update(env_extra or {})
        self.env = env
        self.stderr_path = os.path.join(self.profile.root, "stderr.txt")
        self.started = time.time()
        with open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=err)

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def close(self):
        tree = self.bench.tree.pids()
        harness.end_process(self.proc)
        # What the program left behind below us (its helpers) ends with it.
        for pid in tree:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 10
        while self.bench.tree.pids() and time.monotonic() < deadline:
            reap_orphans({self.proc.pid})
            time.sleep(0.1)
        self.bench.displays.remove(self.display)
        self.display.close()
        self.profile.close()


class Windows(harness.App):
    """The X helpers of harness.App for a program that Run started."""

    def __init__(self, run):  # pylint: disable=super-init-not-called
        self.env, self.proc, self.display = run.env, run.proc, run.display


class Bench:
    def __init__(self, exe, settle, tmp):
        self.exe, self.settle = exe, settle
        self.service = harness.Service(tmp)
        self.displays = []
        self.tree = Tree(lambda: [self.service.proc.pid] + [d.proc.pid for d in self.displays if d.proc])

    def close(self):
        self.service.close()

    def settled(self):
        time.sleep(self.settle)
        return self.tree.measure()

    # Pelnor: shown, after one outage, after its pages' web process ended.
    def pelnor(self):
        run = Run(self, [self.exe])
        app = Windows(run)
        try:
            main = road.shown_main_window(app, MAIN, 90)
            harness.wait_until(lambda: not road.windows_of_size(app, SPLASH), 20, what="the splash closed")
            harness.wait_until(lambda: home_report_since(self.service, run.started), 30, what="the home page")
            out = {"Pelnor": self.settled()}

            shot = os.path.join(run.profile.root, "shot.png")
            def retry_button():
                app.screenshot(shot, main)
                return road.color_box(shot, OVERLAY_BUTTON)
            self.service.set_down(True)
            try:
                harness.wait_until(retry_button, 30, interval=0.3, what="the network overlay")
            finally:
                self.service.set_down(False)
            back = time.time()
            harness.wait_until(lambda: home_report_since(self.service, back), 30, what="the page reloaded")
            harness.wait_until(lambda: retry_button() is None, 20, interval=0.3, what="the overlay hidden")
            out["Pelnor after one outage"] = self.settled()

            victim = self.app_pages_process(run)
            before = run.stderr()
            os.kill(victim, signal.SIGKILL)
            harness.wait_until(lambda: "ended" in run.stderr()[len(before):], 20, what="the app noticing")
            time.sleep(1)  # every webview of that process says so
            ended = run.stderr()[len(before):]
            if '"content"' in ended or '"network-overlay"' not in ended:
                raise RuntimeError(f"killed the wrong web process (pid {victim}): {ended.strip()}")
            out["Pelnor after its pages' web process ended"] = self.settled()
            return out
        finally:
            run.close()

    @staticmethod
    def app_pages_process(run):
        """The web process of the app pages: of the two, the one whose memory
        holds their address (the order WebKit made them in depends on when
        the content webview's process was replaced, and either may be the
        smaller)."""
        holders, procs = [], 0
        for pid in descendants(run.proc.pid, children_by_parent()):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    argv = f.read().split(b"\0")
            except OSError:
                continue
            if os.path.basename(argv[0]) == b"WebKitWebProcess":
                procs += 1
                if memory_holds(pid, APP_PAGE_ADDRESS):
                    holders.append(pid)
        if procs != 2 or len(holders) != 1:
            raise RuntimeError(f"expected two web processes, one with the app pages; found {procs}, {len(holders)}")
        return holders[0]

    def browser(self, title, argv):
        run = Run(self, argv)
        try:
            harness.wait_until(lambda: home_report_since(self.service, run.started), 60,
                               what=f"{title} on the home page")
            return {title: self.settled()}
        finally:
            run.close()

    def minibrowser(self):
        return self.browser("MiniBrowser", [MINIBROWSER, f"--geometry={MAIN[0]}x{MAIN[1]}", HOME])

    def chromium(self):
        profile = tempfile.mkdtemp(prefix="pelnor-bench-chromium-")
        try:
            # Chromium trusts its own certificate store, not the system's
            # bundle the test CA is in; as root it runs only unsandboxed.
            argv = [CHROMIUM, f"--app={HOME}", f"--user-data-dir={profile}", f"--window-size={MAIN[0]},{MAIN[1]}",
                    "--no-first-run", "--no-default-browser-check", "--password-store=basic",
                    "--ignore-certificate-errors"]
            if os.geteuid() == 0:
                argv.append("--no-sandbox")
            return self.browser("Chromium --app", argv)
        finally:
            shutil.rmtree(profile, ignore_errors=True)


def mib(kib):
    return f"{kib / 1024:.1f}"


KINDS = ("pss", "uss", "dirty")


def print_table(runs):
    summary = {title: [statistics.median(t[k] for t in taken) for k in KINDS] for title, taken in runs.items()}
    mini, chrome = summary.get("MiniBrowser"), summary.get("Chromium --app")
    head = f"{'':<44} {'procs':>5} {'PSS MiB':>8} {'USS MiB':>8} {'Dirty':>6}"
    if mini:
        head += f" {'PSS/Mini':>9} {'USS/Mini':>9} {'Dty/Mini':>9}"
    if chrome:
        head += f" {'PSS/Chr':>8} {'USS/Chr':>8} {'Dty/Chr':>8}"
    print(head)
    for title, taken in runs.items():
        pss, uss, dirty = summary[title]
        line = f"{title:<44} {len(taken[-1]['parts']):>5} {mib(pss):>8} {mib(uss):>8} {mib(dirty):>6}"
        for base, width in ((mini, 9), (chrome, 8)):
            if base:
                line += "".join(f" {v / b:>{width}.2f}" for v, b in zip((pss, uss, dirty), base))
        print(line)
        for pid, (name, p, u, d) in sorted(taken[-1]["parts"].items(), key=lambda kv: -kv[1][1]):
            print(f"    {name[:38]:<40} {mib(p):>8} {mib(u):>8} {mib(d):>6}")
    print("PSS of each round (MiB): " + "; ".join(
        f"{title}: {', '.join(mib(t['pss']) for t in taken)}" for title, taken in runs.items()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("exe")
    ap.add_argument("--settle", type=float, default=10.0, help="seconds after the page was shown")
    ap.add_argument("--rounds", type=int, default=3, help="each program this many times, taking turns")
    ap.add_argument("--only", default="pelnor,minibrowser,chromium")
    opts = ap.parse_args()
    if os.environ.get("PELNOR_HERMETIC") != "1":
        print("run it inside scripts/hermetic.sh", file=sys.stderr)
        return 2
    become_subreaper()

    tmp = tempfile.mkdtemp(prefix="pelnor-bench-")
    bench = Bench(opts.exe, opts.settle, tmp)
    runs = {}
    try:
        for _ in range(opts.rounds):
            for which in opts.only.split(","):
                for title, taken in getattr(bench, which)().items():
                    runs.setdefault(title, []).append(taken)
    finally:
        bench.close()
        shutil.rmtree(tmp, ignore_errors=True)
    order = ["Pelnor", "MiniBrowser", "Chromium --app", "Pelnor after one outage",
             "Pelnor after its pages' web process ended"]
    print_table({t: runs[t] for t in order if t in runs})
    return 0


if __name__ == "__main__":
    sys.exit(main())
