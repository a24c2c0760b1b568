"""Drives the real application in end-to-end tests.

Each test gets its own Xvfb display and its own throwaway profile (HOME and
XDG directories), so tests can run side by side. Everything waits with a
deadline; nothing loops unbounded.
"""

import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time


def private_network(argv):
    """Runs this test program in network and process namespaces of its own.

    Tests that listen on the service's port 443 would collide when CTest runs
    them side by side; each gets a loopback of its own instead (plus the veth
    address and default route that WebKit's resolver and GLib's network
    monitor want, as scripts/hermetic.sh sets up). When the program ends, the
    kernel ends everything it started. Without the rights for it (outside
    scripts/hermetic.sh), the program runs where it is.
    """
    if os.environ.get("PELNOR_E2E_PRIVATE_NET") == "1":
        for args in (["ip", "link", "set", "lo", "up"],
                     ["ip", "link", "add", "nsa", "type", "veth", "peer", "name", "nsb"],
                     ["ip", "addr", "add", "198.18.0.1/32", "dev", "nsa"],
                     ["ip", "link", "set", "nsa", "up"], ["ip", "link", "set", "nsb", "up"],
                     ["ip", "route", "add", "default", "dev", "nsa"]):
            subprocess.run(args, check=True, timeout=10, capture_output=True)
        return
    unshare = ["unshare", "--net", "--pid", "--fork", "--kill-child", "--mount-proc"]
    try:
        probe = subprocess.run(unshare + ["true"], capture_output=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return
    if probe.returncode != 0:
        return
    os.environ["PELNOR_E2E_PRIVATE_NET"] = "1"
    os.execvp("unshare", unshare + ["--", sys.executable] + list(argv))


def wait_until(predicate, timeout, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def end_process(proc, grace=5):
    """Asks proc to end; kills it when it has not ended after grace seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(grace)


SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "fake_service.py")


class Service:
    """support/fake_service.py on 127.0.0.1 (where pelnor.ru resolves), port
    443 unless told otherwise, with a request log, a down file and a hold file
    of its own in directory. down is how a down service answers: "503", or
    "close" for a connection closed without an answer. It can be stopped and
    started again on the same port. With release_dir it serves that
    directory's files under /desktop/ (releases.pelnor.ru's manifest and
    packages)."""

    def __init__(self, directory, port=443, down="503", start=True, release_dir=None):
        self.port, self.down, self.release_dir = port, down, release_dir
        self.log_path = os.path.join(directory, "requests.jsonl")
        self.down_file = os.path.join(directory, "down")
        self.hold_file = os.path.join(directory, "hold")
        self.ready_file = os.path.join(directory, "service.ready")
        self.proc = None
        if start:
            self.start()

    def start(self):
        if os.path.exists(self.ready_file):
            os.unlink(self.ready_file)
        self.proc = subprocess.Popen(
            [sys.executable, SERVICE, "--port", str(self.port), "--log", self.log_path,
             "--down-file", self.down_file, "--hold-file", self.hold_file, "--ready-file", self.ready_file]
            + (["--release-dir", self.release_dir] if self.release_dir else []),
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            wait_until(lambda: os.path.exists(self.ready_file) or self.proc.poll() is not None, 15,
                       what="the service")
        except AssertionError:
            self.stop()
            raise
        if self.proc.poll() is not None:
            err = self.proc.stderr.read().decode(errors="replace")
            self.stop()
            raise RuntimeError("the service did not start: " + err)

    def stop(self):
        if self.proc:
            end_process(self.proc)
            self.proc.stderr.close()
        self.proc = None

    close = stop

    def requests(self):
        """Every request so far, oldest first (a line still being written is left out)."""
        try:
            with open(self.log_path, encoding="utf-8") as f:
                lines = f.read().split("\n")
        except FileNotFoundError:
            return []
        return [json.loads(line) for line in lines[:-1] if line]

    def reports(self, kind=None):
        """What the pages posted to /report, oldest first; each with its
        request under "_request"."""
        out = []
        for r in self.requests():
            if r["method"] == "POST" and r["path"] == "/report" and r.get("body"):
                body = json.loads(r["body"])
                if kind is None or body.get("kind") == kind:
                    body["_request"] = r
                    out.append(body)
        return out

    def set_down(self, down):
        if down:
            with open(self.down_file, "w", encoding="utf-8") as f:
                f.write(self.down)
        elif os.path.exists(self.down_file):
            os.unlink(self.down_file)

    def set_held(self, held):
        if held:
            open(self.hold_file, "w").close()
        elif os.path.exists(self.hold_file):
            os.unlink(self.hold_file)


class Display:
    """A private Xvfb server."""

    def __init__(self, width=1280, height=1024):
        # With -displayfd Xvfb takes a display number that no other server
        # holds (its lock file makes that atomic, also against tests starting
        # at the same moment) and writes it out once it is ready. -noreset: by
        # default the server resets when its last client goes, and a program
        # started during that reset (the next run right after one was
        # stopped) has its connection reset and cannot open the display.
        self.proc = None
        read_end, write_end = os.pipe()
        try:
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset", "-screen", "0",
                 f"{width}x{height}x24"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_end,))
        finally:
            os.close(write_end)
        try:
            number = b""
            deadline = time.monotonic() + 15
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise RuntimeError("Xvfb did not start within 15 s")
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise RuntimeError("Xvfb ended at start")
                number += chunk
        except BaseException:
            self.close()
            raise
        finally:
            os.close(read_end)
        self.name = ":" + number.decode().strip()

    def close(self):
        if self.proc:
            end_process(self.proc)


class Profile:
    """A throwaway user profile."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="pelnor-e2e-")
        self.env = {}
        for key, sub in [("HOME", "home"), ("XDG_DATA_HOME", "home/.local/share"),
                         ("XDG_CONFIG_HOME", "home/.config"), ("XDG_CACHE_HOME", "home/.cache"),
                         ("XDG_RUNTIME_DIR", "run")]:
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.env[key] = path

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class App:
    """One process of the application."""

    def __init__(self, exe, display, profile, extra_env=None):
        env = dict(os.environ)
        env.update(profile.env)
        env["DISPLAY"] = display.name
        env.pop("WAYLAND_DISPLAY", None)
        env["GDK_BACKEND"] = "x11"
        env.update(extra_env or {})
        self.env = env
        self.display = display
        self.started = time.monotonic()
        self.proc = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def x(self, *args, check=True):
        out = subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=20)
        if check and out.returncode != 0:
            return ""
        return out.stdout

    def visible_windows(self):
        out = self.x("xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid), check=False)
        return [int(w) for w in out.split()]

    def wait_for_windows(self, count, timeout=30):
        return wait_until(lambda: (w := self.visible_windows()) and len(w) >= count and w, timeout,
                          what=f"{count} visible window(s)")

    def geometry(self, wid):
        out = self.x("xwininfo", "-id", str(wid))
        fields = {}
        for line in out.splitlines():
            if ":" in line:
                k, v = line.split(":", 1)
                fields[k.strip()] = v.strip()
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                int(fields["Width"]), int(fields["Height"]))

    def prop(self, wid, name):
        return self.x("xprop", "-id", str(wid), name, check=False)

    def screenshot(self, path, wid="root"):
        args = ["import", "-window", str(wid), path]
        subprocess.run(args, env=self.env, check=True, capture_output=True, timeout=30)
        return path

    def pixel(self, png, x, y):
        out = subprocess.run(["convert", png, "-format", f"%[fx:int(255*p{{{x},{y}}}.r)],"
                              f"%[fx:int(255*p{{{x},{y}}}.g)],%[fx:int(255*p{{{x},{y}}}.b)]", "info:"],
                             capture_output=True, text=True, check=True, timeout=30).stdout
        return tuple(int(v) for v in out.strip().split(","))

    def wait(self, timeout=20):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        end_process(self.proc)
        # The web engine's helper processes hold the pipes a little longer,
        # much longer on a loaded machine.
        out, err = self.proc.communicate(timeout=30)
        return out.decode(errors="replace"), err.decode(errors="replace")
