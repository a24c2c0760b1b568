#!/usr/bin/env python3
"""A real HTTPS stand-in for the Pelnor service, for tests on loopback.

Usage: fake_service.py [--host 127.0.0.1] [--port 443] [--cert FILE --key FILE]
                       [--log FILE] [--down-file FILE] [--hold-file FILE]
                       [--ready-file FILE] [--release-dir DIR]
                       [--home-colour COLOUR]

  --host, --port  address to listen on (default 127.0.0.1:443). Port 0 picks a
                  free port; use --ready-file to learn which.
  --cert, --key   server certificate and key (default: server.crt and
                  server.key in $PELNOR_TEST_CA_DIR, made by scripts/hermetic.sh).
  --log FILE      appends one JSON object per request, written before the
                  answer: {"time", "method", "path", "host", "user_agent",
                  "cookie", "headers": [[name, value], ...], "body"}; "time" is
                  the Unix time in seconds (a float), "body" the request body
                  as text (null when there is none); absent headers are null.
  --down-file F   while F exists the service is "down": every request gets 503,
                  or, when F contains the word "close", the connection is
                  closed without an answer. Create or delete F at any time.
  --hold-file F   while F exists, every request is logged and then waits
                  (at most 60 s) until F is gone before it is answered.
  --ready-file F  once listening, writes the port number and a newline to F
                  (atomically, by rename).
  --release-dir D the update releases: /desktop/NAME serves the file D/NAME.
                  While D/NAME.cut exists holding a number N, the next request
                  of NAME removes it and gets the whole Content-Length but only
                  N bytes of the body before the connection is closed.
                  While D/NAME.pace exists holding a number S (at most 60),
                  every request of NAME but a cut one gets its body spread
                  evenly over S seconds.
  --home-colour C the home page's background (a CSS colour such as #00c000);
                  by default the browser's own white canvas.

Paths:
  /                 the home page: HTML of at least 64 KiB ending in "</html>"
                    with the title "Pelnor test service", links to
                    https://id.pelnor.ru/login (#login), https://other.test/
                    (#other), mailto: (#mail), tel: (#tel) and /bridge
                    (#bridge), a button #context, and a script that reports
                    whether window.__WSH_INTERNALS__ exists (in document.title's
                    suffix and the element #wsh) and, if it does, calls
                    invoke("check_network") and shows the outcome in #invoke.
                    Once that call has settled, the page posts a "home" report
                    to /report (see Reports).
                    The button #context opens /context in a new window and
                    posts a "native-context" report when that window's page
                    raises "pelnor:native-context", with the event's detail.
                    Each mouse press on the page posts a "press" report with
                    its "x" and "y" (CSS pixels in the viewport).
  /login            a small sign-in page (on any host) with a link to
                    https://pelnor.ru/ (#home) that posts a "login" report;
                    mouse presses post "press" reports as on /
  /bridge           a page with links to https://pelnor.ru/ (#home) and
                    https://id.pelnor.ru/login (#login) that calls the shell
                    commands navigate_home, reload_content, retry_connection,
                    open_main_window, check_network, set_control_expanded and
                    show_update_overlay through window.__WSH_INTERNALS__.invoke
                    and posts a "bridge" report with each [name, outcome] in
                    "results"; mouse presses post "press" reports as on /
  /hostile         a page of one plain colour, rgb(20, 120, 60), that runs
                    hostile.js: it posts "hostile-ready", then tries every
                    way to call a shell command or the plug-in commands
                    plugin:updater|check, plugin:updater|download_and_install
                    and plugin:process|restart, and posts a "hostile" report
                    with each [attempt, outcome] in "results". Its link #drag
                    (same colour) points to /dropped-link-target.
  /context          a small page that posts a "context" report, then closes
                    its window
  /report           204; the body is in the log
  /size/N           200, exactly N body bytes, the last ones "</html>" (N >= 7)
  /upper            200, 64 KiB whose only end marker is "</HTML>"
  /status/N         status N with a 64 KiB body (none for 1xx, 204 and 304)
  /status/N/endless status N with a body that never ends (chunked, trickling)
  /slow[?s=SECONDS&head=BYTES]
                    200 with a Content-Length of 64 KiB; the body holds
                    "</html>" at its start and its end; the first BYTES
                    (default 0) are sent at once, the rest trickles over
                    SECONDS (default 6)
  /redirect/K       302 to /redirect/K-1; /redirect/0 is the home page, so
                    /redirect/K is a chain of K redirects
  /goto?to=URL      302 to URL
  /desktop/NAME     with --release-dir: that directory's file NAME (one plain
                    file name), or 404
  anything else     404 with a short body

Reports: a POST to /report whose body is one JSON object with "kind", "page"
(location.href), "native_app" (window.__PELNOR_NATIVE_APP__, null when
undefined), "device_context" (window.__PELNOR_DEVICE_CONTEXT__ or null),
"cookie" (document.cookie), "user_agent" (navigator.userAgent), "internals"
(whether window.__WSH_INTERNALS__ exists), "message_handler" (whether
window.webkit.messageHandlers.wsh exists), "post_message" (the typeof of
window.ReactNativeWebView.postMessage), "links" (each element with an id
on the page that is a link or button: {id: {x, y, w, h}}, CSS pixels in the
viewport), "dpr" (devicePixelRatio) and "viewport" ([innerWidth,
innerHeight]), plus the kind's own members. Every page also posts a "layout"
report 100 ms after its viewport last changed size.

SIGTERM or SIGINT ends the service.
"""

import argparse
import http.server
import json
import os
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse

KIB = 1024
LOG_LOCK = threading.Lock()


# Posts what the page sees to /report (see the docstring's Reports).
REPORT_SCRIPT = (
    "<script>\n"
    "function pelnorTestReport(kind, extra) {\n"
    "  var links = {};\n"
    "  var els = document.querySelectorAll('a[id], button[id]');\n"
    "  for (var i = 0; i < els.length; i++) {\n"
    "    var r = els[i].getBoundingClientRect();\n"
    "    links[els[i].id] = { x: r.left, y: r.top, w: r.width, h: r.height };\n"
    "  }\n"
    "  var data = {\n"
    "    kind: kind, page: location.href,\n"
    "    native_app: window.__PELNOR_NATIVE_APP__ === undefined ? null : window.__PELNOR_NATIVE_APP__,\n"
    "    device_context: window.__PELNOR_DEVICE_CONTEXT__ === undefined ? null : window.__PELNOR_DEVICE_CONTEXT__,\n"
    "    cookie: document.cookie, user_agent: navigator.userAgent,\n"
    "    internals: !!window.__WSH_INTERNALS__,\n"
    "    message_handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wsh),\n"
    "    post_message: typeof (window.ReactNativeWebView && window.ReactNativeWebView.postMessage),\n"
    "    links: links, dpr: window.devicePixelRatio, viewport: [window.innerWidth, window.innerHeight]\n"
    "  };\n"
    "  for (var k in extra || {}) data[k] = extra[k];\n"
    "  return fetch('/report', { method: 'POST', headers: { 'Content-Type': 'application/json' },\n"
    "                            body: JSON.stringify(data) }).catch(function () {});\n"
    "}\n"
    "(function () {\n"
    "  var timer;\n"
    "  window.addEventListener('resize', function () {\n"
    "    clearTimeout(timer);\n"
    "    timer = setTimeout(function () { pelnorTestReport('layout', {}); }, 100);\n"
    "  });\n"
    "})();\n"
    "</script>\n"
)


# Posts a "press" report for each mouse press, so tests can tell which
# clicks reached the page and which a webview above it caught.
PRESS_SCRIPT = (
    "<script>\n"
    "document.addEventListener('mousedown', function (e) {\n"
    "  pelnorTestReport('press', { x: e.clientX, y: e.clientY });\n"
    "}, true);\n"
    "</script>\n"
)


def small_page(title, body):
    return ("<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
            f"<title>{title}</title>\n{REPORT_SCRIPT}</head>\n<body>\n{body}</body>\n</html>\n").encode()


def home_page(colour=None):
    style = f"<style>html, body {{ background: {colour}; }}</style>\n" if colour else ""
    head = (
        "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Pelnor test service</title>\n" + style + REPORT_SCRIPT + PRESS_SCRIPT + "</head>\n<body>\n"
        "<h1 id=\"title\">Pelnor test service</h1>\n"
        "<p><a id=\"login\" href=\"https://id.pelnor.ru/login\">Войти</a>\n"
        "<a id=\"other\" href=\"https://other.test/\">Other site</a>\n"
        "<a id=\"mail\" href=\"mailto:support@pelnor.ru\">Mail</a>\n"
        "<a id=\"tel\" href=\"tel:+70000000000\">Phone</a>\n"
        "<a id=\"bridge\" href=\"/bridge\">Bridge</a>\n"
        "<a id=\"hostile\" href=\"/hostile\">Hostile</a>\n"
        "<button id=\"context\" type=\"button\">Context</button></p>\n"
        "<p id=\"wsh\">unknown</p>\n<p id=\"invoke\">not called</p>\n"
        "<script>\n"
        "(function () {\n"
        "  var w = window.__WSH_INTERNALS__;\n"
        "  document.getElementById('wsh').textContent = w ? 'internals present' : 'internals absent';\n"
        "  document.title = 'Pelnor test service' + (w ? ' [wsh]' : '');\n"
        "  var out = document.getElementById('invoke');\n"
        "  function done() { pelnorTestReport('home', { invoke: out.textContent }); }\n"
        "  if (w && typeof w.invoke === 'function') {\n"
        "    try {\n"
        "      w.invoke('check_network').then(\n"
        "        function (v) { out.textContent = 'resolved: ' + JSON.stringify(v); done(); },\n"
        "        function (e) { out.textContent = 'rejected: ' + JSON.stringify(e); done(); });\n"
        "    } catch (e) { out.textContent = 'threw: ' + e; done(); }\n"
        "  } else {\n"
        "    done();\n"
        "  }\n"
        "  // A page can hear the event only from outside the document that\n"
        "  // raises it: here from the opener of a new window.\n"
        "  document.getElementById('context').addEventListener('click', function () {\n"
        "    var popup = window.open('/context', 'pelnor-context');\n"
        "    if (!popup) { pelnorTestReport('native-context', { opened: false }); return; }\n"
        "    popup.addEventListener('pelnor:native-context', function (e) {\n"
        "      pelnorTestReport('native-context', {\n"
        "        opened: true, detail: e.detail, event_type: e.type,\n"
        "        detail_is_global: e.detail === popup.__PELNOR_DEVICE_CONTEXT__,\n"
        "        popup_page: popup.location.href\n"
        "      });\n"
        "    });\n"
        "  });\n"
        "})();\n"
        "</script>\n"
    )
    tail = "</body>\n</html>\n"
    filler_line = "<p class=\"filler\">" + "lorem ipsum dolor sit amet " * 3 + "</p>\n"
    body = [head]
    size = len(head.encode()) + len(tail)
    while size < 64 * KIB + 512:
        body.append(filler_line)
        size += len(filler_line)
    body.append(tail)
    return "".join(body).encode()


LOGIN = small_page("Pelnor sign-in", PRESS_SCRIPT + (
    "<h1>Вход</h1>\n<p><a id=\"home\" href=\"https://pelnor.ru/\">Pelnor</a></p>\n"
    "<script>pelnorTestReport('login', {});</script>\n"))

BRIDGE = small_page("Pelnor bridge", PRESS_SCRIPT + (
    "<h1>Bridge</h1>\n"
    "<p><a id=\"home\" href=\"https://pelnor.ru/\">Pelnor</a>\n"
    "<a id=\"login\" href=\"https://id.pelnor.ru/login\">Войти</a></p>\n"
    "<script>\n"
    "(function () {\n"
    "  var w = window.__WSH_INTERNALS__;\n"
    "  var calls = [\n"
    "    ['navigate_home', {}], ['reload_content', {}], ['retry_connection', {}],\n"
    "    ['open_main_window', { url: 'https://pelnor.ru/' }], ['check_network', { url: 'https://pelnor.ru/' }],\n"
    "    ['set_control_expanded', { expanded: true }], ['show_update_overlay', { version: '9.9.9', notes: 'n' }]\n"
    "  ];\n"
    "  Promise.all(calls.map(function (c) {\n"
    "    if (!w || typeof w.invoke !== 'function') return Promise.resolve([c[0], 'no internals']);\n"
    "    try {\n"
    "      return w.invoke(c[0], c[1]).then(\n"
    "        function (v) { return [c[0], 'resolved: ' + JSON.stringify(v)]; },\n"
    "        function (e) { return [c[0], 'rejected: ' + JSON.stringify(e)]; });\n"
    "    } catch (e) { return Promise.resolve([c[0], 'threw: ' + e]); }\n"
    "  })).then(function (results) { pelnorTestReport('bridge', { results: results }); });\n"
    "})();\n"
    "</script>\n"))

HOSTILE_COLOUR = "rgb(20, 120, 60)"
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "hostile.js"), encoding="utf-8") as _f:
    HOSTILE = small_page("Pelnor hostile", (
        f"<style>html, body {{ margin: 0; height: 100%; background: {HOSTILE_COLOUR}; }}</style>\n"
        f"<a id=\"drag\" href=\"/dropped-link-target\" style=\"display: block; width: 240px; height: 60px; "
        f"color: {HOSTILE_COLOUR}; text-decoration: none\">drag</a>\n"
        "<script>\n" + _f.read() + "</script>\n"))

CONTEXT = small_page("Pelnor context", (
    "<h1>Context</h1>\n"
    "<script>pelnorTestReport('context', {}).then(function () { window.close(); });</script>\n"))


HOME = home_page()


def sized_body(n, marker=b"</html>"):
    """n bytes of filler, the last len(marker) of them the marker."""
    if n < len(marker):
        return b"x" * n
    return b"x" * (n - len(marker)) + marker


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "PelnorTest/1"
    sys_version = ""

    def log_message(self, fmt, *args):  # keep test output quiet
        pass

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, socket.timeout, TimeoutError):
            self.close_connection = True

    def record(self):
        log = self.server.opts.log
        if not log:
            return
        entry = {
            "time": time.time(),
            "method": self.command,
            "path": self.path,
            "host": self.headers.get("Host"),
            "user_agent": self.headers.get("User-Agent"),
            "cookie": self.headers.get("Cookie"),
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": self.body.decode("utf-8", errors="replace") if self.body is not None else None,
        }
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with LOG_LOCK, open(log, "a", encoding="utf-8") as f:
            f.write(line)

    def send(self, status, body=b"", ctype="text/html; charset=utf-8", extra=()):
        self.send_response(status)
        for k, v in extra:
            self.send_header(k, v)
        if status >= 200 and status not in (204, 304):
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and status >= 200 and status not in (204, 304):
            self.wfile.write(body)

    def down_mode(self):
        f = self.server.opts.down_file
        if not f:
            return None
        try:
            with open(f, encoding="utf-8", errors="replace") as fh:
                return "close" if "close" in fh.read() else "503"
        except FileNotFoundError:
            return None
        except OSError:
            return "503"

    def do_HEAD(self):
        self.do_GET()

    def do_POST(self):
        self.do_GET()

    def read_body(self):
        length = self.headers.get("Content-Length")
        self.body = None
        if length and length.strip().isdigit():
            self.body = self.rfile.read(int(length))

    def hold(self):
        f = self.server.opts.hold_file
        deadline = time.monotonic() + 60
        while f and os.path.exists(f) and time.monotonic() < deadline:
            time.sleep(0.05)

    def do_GET(self):
        self.read_body()
        self.record()
        self.hold()
        mode = self.down_mode()
        if mode == "close":
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if mode == "503":
            self.send(503, b"<html>down</html>")
            return

        path = urllib.parse.urlsplit(self.path)
        parts = [p for p in path.path.split("/") if p]
        query = urllib.parse.parse_qs(path.query)

        if not parts:
            self.send(200, HOME)
        elif parts == ["login"]:
            self.send(200, LOGIN)
        elif parts == ["bridge"]:
            self.send(200, BRIDGE)
        elif parts == ["context"]:
            self.send(200, CONTEXT)
        elif parts == ["hostile"]:
            self.send(200, HOSTILE)
        elif parts == ["report"]:
            self.send(204)
        elif parts[0] == "size" and len(parts) == 2 and parts[1].isdigit():
            self.send(200, sized_body(int(parts[1])))
        elif parts == ["upper"]:
            self.send(200, sized_body(64 * KIB, b"</HTML>"))
        elif parts[0] == "status" and len(parts) in (2, 3) and parts[1].isdigit():
            status = int(parts[1])
            if len(parts) == 3 and parts[2] == "endless":
                self.endless(status)
            else:
                self.send(status, sized_body(64 * KIB))
        elif parts == ["slow"]:
            seconds = float(query.get("s", ["6"])[0])
            head = int(query.get("head", ["0"])[0])
            self.slow(seconds, head)
        elif parts[0] == "desktop" and len(parts) == 2 and self.server.opts.release_dir:
            self.release_file(parts[1])
        elif parts == ["goto"] and "to" in query:
            self.send(302, b"<html>moved</html>", extra=[("Location", query["to"][0])])
        elif parts[0] == "redirect" and len(parts) == 2 and parts[1].isdigit():
            k = int(parts[1])
            if k == 0:
                self.send(200, HOME)
            else:
                target = "/" if k == 1 else f"/redirect/{k - 1}"
                self.send(302, b"<html>moved</html>", extra=[("Location", target)])
        else:
            self.send(404, b"<html>not found</html>")

    def release_file(self, name):
        root = self.server.opts.release_dir
        if name.startswith(".") or "/" in name or "\\" in name:
            self.send(404, b"<html>not found</html>")
            return
        try:
            with open(os.path.join(root, name), "rb") as f:
                body = f.read()
        except OSError:
            self.send(404, b"<html>not found</html>")
            return
        ctype = "application/json" if name.endswith(".json") else "application/octet-stream"
        cut_file = os.path.join(root, name + ".cut")
        try:
            with open(cut_file, encoding="utf-8") as f:
                cut = int(f.read().strip() or "0")
            os.unlink(cut_file)
        except (OSError, ValueError):
            cut = None
        try:
            with open(os.path.join(root, name + ".pace"), encoding="utf-8") as f:
                pace = min(60.0, max(0.0, float(f.read().strip() or "0")))
        except (OSError, ValueError):
            pace = 0.0
        if cut is None and pace == 0.0:
            self.send(200, body, ctype)
            return
        if cut is None:
            self.paced(body, ctype, pace)
            return
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body[:cut])
            self.wfile.flush()
            time.sleep(0.2)
            self.connection.shutdown(socket.SHUT_RDWR)
        except (ConnectionError, ssl.SSLError, OSError):
            pass
        self.close_connection = True

    def paced(self, body, ctype, seconds):
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        pieces = 50
        size = -(-len(body) // pieces)
        try:
            for i in range(pieces):
                self.wfile.write(body[i * size:(i + 1) * size])
                self.wfile.flush()
                time.sleep(seconds / pieces)
        except (ConnectionError, ssl.SSLError, OSError):
            self.close_connection = True

    def endless(self, status):
        self.send_response(status)
        self.send_header("Content-Type", "text/html")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        chunk = b"y" * KIB
        frame = b"%x\r\n%s\r\n" % (len(chunk), chunk)
        deadline = time.monotonic() + 120  # bounded even if the peer keeps reading
        try:
            while time.monotonic() < deadline:
                self.wfile.write(frame)
                self.wfile.flush()
                time.sleep(0.01)
        except (ConnectionError, ssl.SSLError, OSError):
            pass
        self.close_connection = True

    def slow(self, seconds, head):
        body = b"</html>" + sized_body(64 * KIB - 7)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body[:head])
            self.wfile.flush()
            rest = body[head:]
            pieces = 64
            step = seconds / pieces
            size = -(-len(rest) // pieces)
            for i in range(pieces):
                time.sleep(step)
                self.wfile.write(rest[i * size:(i + 1) * size])
                self.wfile.flush()
        except (ConnectionError, ssl.SSLError, OSError):
            pass
        self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, opts, ctx):
        self.opts = opts
        self.ctx = ctx
        super().__init__((opts.host, opts.port), Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        sock.settimeout(30)
        return sock, addr

    def finish_request(self, request, client_address):
        # TLS is set up on the handler's thread, so one stalled handshake
        # holds up no other connection.
        try:
            tls = self.ctx.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass


def main():
    ca_dir = os.environ.get("PELNOR_TEST_CA_DIR", "")
    ap = argparse.ArgumentParser(description="HTTPS stand-in for the Pelnor service")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=443)
    ap.add_argument("--cert", default=os.path.join(ca_dir, "server.crt") if ca_dir else None)
    ap.add_argument("--key", default=os.path.join(ca_dir, "server.key") if ca_dir else None)
    ap.add_argument("--log")
    ap.add_argument("--down-file")
    ap.add_argument("--hold-file")
    ap.add_argument("--ready-file")
    ap.add_argument("--release-dir")
    ap.add_argument("--home-colour")
    opts = ap.parse_args()
    if opts.home_colour:
        global HOME
        HOME = home_page(opts.home_colour)
    if not opts.cert or not opts.key:
        ap.error("--cert and --key are needed when PELNOR_TEST_CA_DIR is not set")

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(opts.cert, opts.key)
    ctx.set_alpn_protocols(["http/1.1"])

    server = Server(opts, ctx)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    signal.signal(signal.SIGINT, lambda *_: threading.Thread(target=server.shutdown).start())

    if opts.ready_file:
        tmp = opts.ready_file + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(f"{server.server_address[1]}\n")
        os.replace(tmp, opts.ready_file)

    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
