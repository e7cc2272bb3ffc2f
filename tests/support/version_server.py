#!/usr/bin/env python3
"""The version page on 127.0.0.1 for the update check's tests, friendly or hostile.

Prints "port <n>" once it listens. Then reads commands on stdin, one a line:
  mode <name>   the answer from now on (replies "ok mode <name>")
  count         replies "count <n>": requests for /kolvaren6version so far
Every request is announced as "request <path> <mode>" before it is answered.
End of stdin (the test ended or died) stops the server.
"""
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGE = "/kolvaren6version"
MIB = 1048576

lock = threading.Lock()
state = {"mode": "newer", "count": 0}
stopping = threading.Event()


def say(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


# mode: (status code, body, extra headers)
def answer(mode, port):
    bodies = {
        "newer": (200, b"Kolvaren 6 release notes\nCurrent version: 6.0.14\n"),
        "same": (200, b"Kolvaren 6 release notes\nCurrent version: 6.0.13\n"),
        "glued": (200, b"Kolvaren 6\nCurrent version:6.0.14"),
        "padded": (200, b"Current version: \t\r\n 6.0.13.1 (stable)\n"),
        "empty": (200, b""),
        "lower": (200, b"Kolvaren 6\ncurrent version: 6.0.14\n"),
        "letter": (200, b"Kolvaren 6\nCurrent version: v6.0.14\n"),
        "short": (200, b"6.0.14 is out"),
        "marker-only": (200, b"Current version:"),
        "marker-digit": (200, b"Current version:7"),
        "not-found": (404, b"Not here. Current version: 6.0.14\n"),
        "big-late": (200, b"x" * MIB + b"Current version: 6.0.14\n" + b"x" * (2 * MIB - MIB - 24)),
        "big-early": (200, b"Current version: 6.0.14\n" + b"x" * (2 * MIB - 24)),
    }
    if mode == "redirect":
        return 302, b"Moved. Current version: 6.0.15\n", [("Location", "http://127.0.0.1:%d/moved" % port)]
    code, body = bodies[mode]
    return code, body, []


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with lock:
            mode = state["mode"]
            if self.path == PAGE:
                state["count"] += 1
        say("request %s %s" % (self.path, mode))
        if self.path != PAGE:
            return self.send_answer(200, b"Current version: 6.0.99\n", [])
        if mode == "stall":
            stopping.wait()
            return
        if mode == "drip":
            return self.drip()
        code, body, headers = answer(mode, self.server.server_address[1])
        self.send_answer(code, body, headers)

    def send_answer(self, code, body, headers):
        self.send_response(code)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    # One byte every 1/101 s: just above the slowest rate a client keeps a transfer for.
    def drip(self):
        body = b"Current version: 6.0.14\n" + b"x" * (MIB - 24)
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.flush()
            start = time.monotonic()
            for i in range(len(body)):
                if stopping.is_set():
                    return
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                delay = start + (i + 1) / 101.0 - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
        except (BrokenPipeError, ConnectionResetError):
            pass


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True

    # A client that hung up (cancelled checks do) is no error of the server's.
    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
            super().handle_error(request, client_address)


# Also the loop of the other test servers of this line protocol, with their handler,
# their server class and their own commands (a function of the words of a line that
# returns False for a line it does not know).
def main(handler=None, server_class=None, command=None):
    server = (server_class or QuietServer)(("127.0.0.1", 0), handler or Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    say("port %d" % server.server_address[1])
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "mode" and len(words) == 2:
            with lock:
                state["mode"] = words[1]
            say("ok mode %s" % words[1])
        elif words[0] == "count":
            with lock:
                n = state["count"]
            say("count %d" % n)
        elif command is not None:
            command(words, line)
    stopping.set()
    os._exit(0)


if __name__ == "__main__":
    main()
