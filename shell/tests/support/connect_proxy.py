"""A loopback HTTP proxy that tunnels CONNECT requests, for tests.

    connect_proxy.py --ready-file FILE --log FILE [--to PORT]

Writes its port to the ready file once it listens and appends each CONNECT
target ("host:port") to the log, one a line. With --to every tunnel leads
to 127.0.0.1:PORT whatever the target, so the proxy can be the only road to
a service that the target's address does not reach. Anything but CONNECT
gets 405. Every socket has a time-out; the proxy ends on SIGTERM.
"""

import argparse
import os
import signal
import socket
import socketserver
import threading

TIMEOUT = 30


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        self.connection.settimeout(TIMEOUT)
        line = self.rfile.readline(8192).decode("latin-1")
        while True:  # the rest of the request head
            header = self.rfile.readline(8192)
            if header in (b"\r\n", b"\n", b""):
                break
        parts = line.split()
        if len(parts) != 3 or parts[0] != "CONNECT":
            self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        target = parts[1]
        with self.server.lock:
            with open(self.server.log, "a") as f:
                f.write(target + "\n")
        host, _, port = target.rpartition(":")
        if self.server.to:
            host, port = "127.0.0.1", self.server.to
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=TIMEOUT)
        except (OSError, ValueError):
            self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        with upstream:
            other = threading.Thread(target=pipe, args=(upstream, self.connection), daemon=True)
            other.start()
            pipe(self.connection, upstream)
            other.join(TIMEOUT)


def pipe(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ready-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--to", type=int, default=0)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.lock = threading.Lock()
    server.log = args.log
    server.to = args.to
    open(args.log, "a").close()
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    tmp = args.ready_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, args.ready_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
