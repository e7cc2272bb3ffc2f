#!/usr/bin/env python3
"""An envelope ingest endpoint on 127.0.0.1 for the telemetry tests, friendly or hostile.

Usage: ingest_server.py <public key> <folder for received envelopes>
Prints "port <n>" once it listens. Then reads commands on stdin, one a line:
  mode <name>   the answer from now on (replies "ok mode <name>"): a status number,
                "close" (hang up without an answer) or "hang" (never answer)
  count         replies "count <n>": envelopes received so far
Every POST is checked (path, the two headers, the body's length, the envelope's
layout and that the header's event_id is the event's), stored as <n>.env and
announced as "request <mode> <event id>" or "request bad <reason>" before it is
answered. End of stdin stops the server.
"""
import json
import os
import sys
from http.server import BaseHTTPRequestHandler

# The line protocol, its state and its loop are the version page server's (no bytecode
# is written next to it: tests never write into the source tree).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from version_server import lock, main, say, state, stopping  # noqa: E402

state["mode"] = "200"
KEY = sys.argv[1]
FOLDER = sys.argv[2]
AUTH = ("Sentry sentry_version=7, sentry_client=kolvaren6-telemetry/1.0, sentry_key=" + KEY)


def check_envelope(body):
    """The event id of a well-formed envelope, or raises ValueError."""
    first = body.index(b"\n")
    header = json.loads(body[:first])
    rest = body[first + 1:]
    item_end = rest.index(b"\n")
    if rest[:item_end] != b'{"type":"event"}':
        raise ValueError("item-header")
    rest = rest[item_end + 1:]
    event_end = rest.index(b"\n")
    event = json.loads(rest[:event_end])
    if header.get("event_id") != event.get("event_id") or len(event["event_id"]) != 32:
        raise ValueError("event-id")
    rest = rest[event_end + 1:]
    while rest:
        end = rest.index(b"\n")
        item = json.loads(rest[:end])
        length = item["length"]
        data = rest[end + 1:end + 1 + length]
        if item.get("type") != "attachment" or len(data) != length or rest[end + 1 + length:end + 2 + length] != b"\n":
            raise ValueError("attachment-length")
        rest = rest[end + 2 + length:]
    return event["event_id"]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        with lock:
            mode = state["mode"]
        length = int(self.headers.get("Content-Length", "-1"))
        body = self.rfile.read(length) if length >= 0 else b""
        problem = None
        if not self.path.startswith("/api/") or not self.path.endswith("/envelope/"):
            problem = "path"
        elif self.headers.get("Content-Type") != "application/x-sentry-envelope":
            problem = "content-type"
        elif self.headers.get("X-Sentry-Auth") != AUTH:
            problem = "auth"
        elif length < 0 or len(body) != length:
            problem = "length"
        event_id = ""
        if problem is None:
            try:
                event_id = check_envelope(body)
            except (ValueError, KeyError, TypeError):
                problem = "envelope"
        if problem is not None:
            say("request bad %s" % problem)
            return self.send_answer(400)
        with lock:
            state["count"] += 1
            n = state["count"]
        with open(os.path.join(FOLDER, "%d.env" % n), "wb") as f:
            f.write(body)
        say("request %s %s" % (mode, event_id))
        if mode == "hang":
            stopping.wait()
            return
        if mode == "close":
            self.close_connection = True
            return
        code = int(mode)
        extra = [("Location", "http://127.0.0.1:1/elsewhere")] if 300 <= code < 400 else []
        self.send_answer(code, extra)

    def send_answer(self, code, headers=()):
        body = b"ok\n" * 200  # more than a client reads
        try:
            self.send_response(code)
            self.send_header("Content-Length", str(len(body)))
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass


if __name__ == "__main__":
    main(Handler)
