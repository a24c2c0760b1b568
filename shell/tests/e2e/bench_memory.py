"""Memory of the running application beside Debian's WebKitGTK MiniBrowser.

Run inside scripts/hermetic.sh (not a test):

    scripts/hermetic.sh python3 shell/tests/e2e/bench_memory.py BUILD/shell/src/pelnor \
        [--settle S] [--rounds N]

Both programs show https://pelnor.ru/ of the HTTPS stand-in of the service on
a display of their own with a throwaway profile. The figure is the
proportional set size (PSS, from /proc/PID/smaps_rollup) summed over the
program and every process below it (the web, network and other helper
processes), taken after the page has loaded and SETTLE seconds have passed
(the application: with the main window shown and the splash window
closed); the sample of median PSS of five, one second apart. Beside it the
unique set size (USS, the private pages), which does not depend on what
else runs on the machine: PSS shares a library's pages among every process
that maps it, other programs' included. The programs take turns, N rounds,
and the medians of the rounds are reported.
"""

import argparse
import os
import shutil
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


def memory_kib(pid):
    """(PSS, USS) of one process in KiB; USS is its private pages alone."""
    fields = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup", encoding="utf-8") as f:
            for line in f:
                name, _, rest = line.partition(":")
                if name in ("Pss", "Private_Clean", "Private_Dirty"):
                    fields[name] = int(rest.split()[0])
    except OSError:
        pass
    return fields.get("Pss", 0), fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return "?"


def measure(root, samples=5):
    """The sample of median PSS: {"pss", "uss", "parts": {pid: (name, PSS, USS)}}."""
    taken = []
    for i in range(samples):
        if i:
            time.sleep(1)
        parts = {pid: (comm(pid), *memory_kib(pid)) for pid in process_tree(root)}
        taken.append({"pss": sum(p[1] for p in parts.values()), "uss": sum(p[2] for p in parts.values()),
                      "parts": parts})
    taken.sort(key=lambda t: t["pss"])
    return taken[len(taken) // 2]


def program_env(display, profile):
    env = dict(os.environ, **profile.env, DISPLAY=display.name, GDK_BACKEND="x11")
    env.pop("WAYLAND_DISPLAY", None)
    return env


def run_pelnor(exe, service, settle):
    """The application with its main window on the home page, the splash closed."""
    display, profile = harness.Display(), harness.Profile()
    started = time.time()
    app = harness.App(exe, display, profile)
    try:
        harness.wait_until(lambda: road.windows_of_size(app, (1040, 680), viewable=True), 60, what="the main window")
        harness.wait_until(lambda: not road.windows_of_size(app, (620, 620)), 20, what="the splash closed")
        harness.wait_until(lambda: [r for r in service.reports("home") if r["_request"]["time"] > started],
                           30, what="the home page")
        time.sleep(settle)
        return measure(app.proc.pid)
    finally:
        app.stop()
        display.close()
        profile.close()


def run_minibrowser(service, settle):
    display, profile = harness.Display(), harness.Profile()
    started = time.time()
    browser = subprocess.Popen([MINIBROWSER, HOME], env=program_env(display, profile), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        harness.wait_until(lambda: [r for r in service.reports("home") if r["_request"]["time"] > started], 60,
                           what="MiniBrowser on the home page")
        time.sleep(settle)
        return measure(browser.pid)
    finally:
        browser.terminate()
        try:
            browser.wait(5)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait(5)
        display.close()
        profile.close()


def mib(kib):
    return f"{kib / 1024:.1f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("exe")
    ap.add_argument("--settle", type=float, default=15.0)
    ap.add_argument("--rounds", type=int, default=2, help="each program this many times, taking turns")
    opts = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="pelnor-bench-")
    service = road.Service(tmp)
    runs = {"Pelnor": [], "MiniBrowser": []}
    try:
        for _ in range(opts.rounds):
            runs["Pelnor"].append(run_pelnor(opts.exe, service, opts.settle))
            runs["MiniBrowser"].append(run_minibrowser(service, opts.settle))
    finally:
        service.close()
        shutil.rmtree(tmp, ignore_errors=True)

    summary = {}
    for title, taken in runs.items():
        pss = statistics.median(t["pss"] for t in taken)
        uss = statistics.median(t["uss"] for t in taken)
        summary[title] = (pss, uss)
        print(f"{title}: PSS {mib(pss)} MiB, USS {mib(uss)} MiB (median of {len(taken)} runs; "
              f"PSS of each: {', '.join(mib(t['pss']) for t in taken)})")
        for pid, (name, p, u) in sorted(taken[-1]["parts"].items(), key=lambda kv: -kv[1][1]):
            print(f"    {name:<18} PSS {mib(p):>7} MiB  USS {mib(u):>7} MiB")
    print(f"ratio Pelnor / MiniBrowser: PSS {summary['Pelnor'][0] / summary['MiniBrowser'][0]:.2f}, "
          f"USS {summary['Pelnor'][1] / summary['MiniBrowser'][1]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
