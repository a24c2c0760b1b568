"""Memory of the running application beside Debian's WebKitGTK MiniBrowser.

Run inside scripts/hermetic.sh (not a test):

    scripts/hermetic.sh python3 shell/tests/e2e/bench_memory.py BUILD/shell/src/pelnor [--settle S]

Both programs show https://pelnor.ru/ of the HTTPS stand-in of the service on
a display of their own with a throwaway profile. The figure is the
proportional set size (PSS, from /proc/PID/smaps_rollup) summed over the
program and every process below it (the web, network and other helper
processes), taken after the page has loaded and SETTLE seconds have passed
(the application: with the main window shown and the splash window
closed); the median of five samples one second apart.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import harness
import road

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
HOME = "https://pelnor.ru/"


def children_by_parent():
    tree = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name is in parentheses and may hold blanks.
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        tree.setdefault(ppid, []).append(int(name))
    return tree


def process_tree(root):
    tree = children_by_parent()
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(tree.get(pid, []))
    return out


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup", encoding="utf-8") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return "?"


def measure(root, samples=5):
    totals, last = [], {}
    for i in range(samples):
        if i:
            time.sleep(1)
        last = {pid: (comm(pid), pss_kib(pid)) for pid in process_tree(root)}
        totals.append(sum(kib for _, kib in last.values()))
    return statistics.median(totals), last


def show(title, total, parts):
    print(f"{title}: {total / 1024:.1f} MiB PSS")
    for pid, (name, kib) in sorted(parts.items(), key=lambda p: -p[1][1]):
        print(f"    {name:<24} {pid:>7}  {kib / 1024:8.1f} MiB")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("exe")
    ap.add_argument("--settle", type=float, default=15.0)
    opts = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="pelnor-bench-")
    service = road.Service(tmp)
    results = {}
    try:
        # The application, to its main window on the home page.
        display, profile = harness.Display(), harness.Profile()
        app = harness.App(opts.exe, display, profile)
        try:
            harness.wait_until(lambda: road.windows_of_size(app, (1040, 680), viewable=True), 60,
                               what="the main window")
            harness.wait_until(lambda: not road.windows_of_size(app, (620, 620)), 20, what="the splash closed")
            harness.wait_until(lambda: [r for r in service.reports("home")
                                        if r["user_agent"] == "PelnorDesktop/1.0"], 30, what="the home page")
            time.sleep(opts.settle)
            results["Pelnor"] = measure(app.proc.pid)
        finally:
            app.stop()
            display.close()
            profile.close()

        # MiniBrowser on the same page, in the same way.
        display, profile = harness.Display(), harness.Profile()
        seen = len(service.reports("home"))
        env = dict(os.environ, **profile.env, DISPLAY=display.name, GDK_BACKEND="x11")
        env.pop("WAYLAND_DISPLAY", None)
        browser = subprocess.Popen([MINIBROWSER, HOME], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            harness.wait_until(lambda: len(service.reports("home")) > seen, 60, what="MiniBrowser on the home page")
            time.sleep(opts.settle)
            results["MiniBrowser"] = measure(browser.pid)
        finally:
            browser.terminate()
            try:
                browser.wait(5)
            except subprocess.TimeoutExpired:
                browser.kill()
                browser.wait(5)
            display.close()
            profile.close()
    finally:
        service.close()

    for title, (total, parts) in results.items():
        show(title, total, parts)
    ratio = results["Pelnor"][0] / results["MiniBrowser"][0]
    print(f"ratio Pelnor / MiniBrowser: {ratio:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
