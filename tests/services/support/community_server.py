#!/usr/bin/env python3
"""The loopback community service on 127.0.0.1, over the loopback HTTPS store.

Usage: community_server.py <folder for the certificates>
Everything store_server.py does (scripted answers first, the same commands), and in
addition, for requests nobody scripted:
  - POST /api/k6/community/<op>: the envelope must be a JSON object whose first members
    are product "kolvaren6", systemID, email and sig, with the test identity's sig
    ("sig-test"); else 401 {"message": "sign in"}. GET queries with a sig must carry it.
  - the upload state machine: "upload-reserve" gives an upload id; "upload-ticket" a
    signed address https://storage.test/community/incoming/<id>.zem with the checksum
    header; the PUT there must match the ticket's SHA-256 and its own checksum header
    (else 400 BadDigest), and after "keep <folder>" its body is saved there as
    <upload id>.zem;
    "upload-complete" gives "processing", and "status" for that kit answers "processing"
    for the number of polls set by "polls <k>" (default 1), then "live".
  - a PUT answer scripted for "/community/incoming/*" answers any upload address;
  - a scripted answer with "hold": true waits until the client hangs up and announces
    "closed <target>"; one with "gate": "<name>" waits until "open <name>".
  - after "catalog <kits> <collections>": GET catalog answers from that many generated
    kits (K001.., drums in turn, names "<Drum> <n>", dynamic groups n % 8 + 1) and
    collections (C01..), with drum, q (in the name), sort (top_rated, name, else the
    generated order), min_dyn/min_rr/min_art, page, per_page and group=collections; GET
    zem answers a generated kit's detail.
  - after "previews <folder>" and "served <folder> [<bytes a second>]": generated kits'
    previews and downloads (see got_answer).
Every request is announced as "request <json>" with its body text ("body") as well.
"""
import base64
import hashlib
import json
import os
import select
import sys
import threading
import urllib.parse

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import store_server as base  # noqa: E402
from version_server import lock, main, say, stopping  # noqa: E402

SIG = "sig-test"
PREFIX = "/api/k6/community/"
uploads = {}  # upload id -> {"sha256", "bytes", "put", "zem"}
shares = {}   # zem id -> polls left before live
settings = {"polls": 1, "next": 0, "content": "storage.test"}
gates = {}    # name -> threading.Event


def gate(name):
    with lock:
        return gates.setdefault(name, threading.Event())


class Handler(base.Handler):
    def serve(self, method):
        spec = base.take_answer(method, self.path)
        if spec is None and method == "PUT" and self.path.startswith("/community/incoming/"):
            spec = base.take_answer(method, "/community/incoming/*")  # any upload address
        length = int(self.headers.get("Content-Length", "0") or "0") if method in ("POST", "PUT") else 0
        body, digest, left = bytearray(), hashlib.sha256(), length
        while left > 0:
            data = self.rfile.read(min(65536, left))
            if not data:
                break
            digest.update(data)
            if method == "POST" or (method == "PUT" and settings.get("keep")):
                body += data
            left -= len(data)
        host = (self.headers.get("Host") or "").split(":")[0]
        say("request " + json.dumps({
            "method": method, "host": host, "target": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "length": length - left, "sha256": digest.hexdigest(),
            "body": body.decode("latin-1") if method == "POST" else ""}, separators=(",", ":")))
        if spec is not None:
            if spec.get("gate"):
                gate(spec["gate"]).wait()
            if spec.get("hold"):
                return self.hold()
            if spec.get("hang"):
                stopping.wait()
                return
            if spec.get("drop"):
                self.close_connection = True
                self.request.shutdown(2)
                return
            return self.answer(spec)
        if got_answer(self, method, bytes(body)):
            return
        if self.path.startswith(PREFIX):
            return self.service(method, self.path[len(PREFIX):], bytes(body))
        if method == "PUT" and self.path.startswith("/community/incoming/"):
            return self.put(self.path[len("/community/incoming/"):], digest, length - left, bytes(body))
        self.send_plain(599, b'{"message":"no answer scripted"}')

    def hold(self):
        while not stopping.is_set():
            ready, _, _ = select.select([self.request], [], [], 0.05)
            if ready:
                try:
                    if not self.request.recv(1):
                        break
                except OSError:
                    break
        say("closed " + self.path)
        self.close_connection = True

    def reply(self, code, obj):
        self.send_plain(code, json.dumps(obj).encode())

    def service(self, method, op, body):
        query = ""
        if "?" in op:
            op, query = op.split("?", 1)
        if method == "GET":
            if "sig=" in query and ("sig=" + SIG) not in query.split("&"):
                return self.reply(401, {"message": "sign in"})
            if op == "catalog" and catalogue["kits"]:
                return self.reply(200, catalog_page(query))
            if op == "zem" and catalogue["kits"]:
                args = dict(p.split("=", 1) for p in query.split("&") if "=" in p)
                for k in catalogue["kits"]:
                    if k["id"] == args.get("id"):
                        zem = dict(k, description="Generated kit %s." % k["id"], articulations=[])
                        return self.reply(200, {"status": "success", "zem": zem})
            return self.reply(404, {"message": "not found"})
        try:
            envelope = json.loads(body.decode("utf-8"))
            keys = list(envelope.keys())[:4]
        except (ValueError, AttributeError):
            return self.reply(400, {"message": "bad envelope"})
        if keys != ["product", "systemID", "email", "sig"] or envelope.get("product") != "kolvaren6":
            return self.reply(400, {"message": "bad envelope"})
        if envelope.get("sig") != SIG:
            return self.reply(401, {"message": "sign in"})
        with lock:
            if op == "upload-reserve":
                settings["next"] += 1
                upload = "%032x" % (0xabc0000 + settings["next"])
                zem = envelope.get("zem_id") or "Z%d" % settings["next"]
                uploads[upload] = {"zem": zem}
                answer = {"status": "success", "upload_id": upload, "zem_id": zem, "handle": "tester",
                          "version": 1}
            elif op == "upload-ticket":
                u = uploads.get(envelope.get("upload_id"))
                if u is None:
                    return self.reply(409, {"message": "reservation expired"})
                u["sha256"], u["bytes"] = envelope.get("sha256"), envelope.get("bytes")
                checksum = base64.b64encode(bytes.fromhex(u["sha256"])).decode()
                answer = {"status": "success", "upload_id": envelope["upload_id"],
                          "put_url": "https://%s/community/incoming/%s.zem" % (settings["content"], envelope["upload_id"]),
                          "put_method": "PUT",
                          "put_headers": {"x-amz-checksum-sha256": checksum,
                                          "Content-Length": str(u["bytes"])}}
            elif op == "upload-complete":
                u = uploads.get(envelope.get("upload_id"))
                if u is None or not u.get("put"):
                    return self.reply(409, {"message": "not ticketed"})
                shares[u["zem"]] = settings["polls"]
                answer = {"status": "success", "zem_id": u["zem"], "version": 1, "state": "processing"}
            elif op == "status" and envelope.get("zem_id") in shares:
                zem = envelope["zem_id"]
                state = "processing" if shares[zem] > 0 else "live"
                shares[zem] -= 1
                answer = {"status": "success", "zem_id": zem, "state": state, "version": 1,
                          "live_version": 1 if state == "live" else 0}
            else:
                return self.reply(404, {"message": "not found"})
        self.reply(200, answer)

    def put(self, name, digest, length, body):
        upload = name[:-4] if name.endswith(".zem") else ""
        sha256 = digest.hexdigest()
        header = self.headers.get("x-amz-checksum-sha256")
        with lock:
            u = uploads.get(upload)
            good = u is not None and u.get("sha256") == sha256 and u.get("bytes") == length
            if header is not None and header != base64.b64encode(digest.digest()).decode():
                good = False
            if good:
                u["put"] = True
                if settings.get("keep"):
                    with open(os.path.join(settings["keep"], upload + ".zem"), "wb") as f:
                        f.write(body)
        if u is None:
            return self.send_plain(403, b"<Error><Code>AccessDenied</Code></Error>")
        if not good:
            return self.send_plain(400, b"<Error><Code>BadDigest</Code></Error>")
        self.send_plain(200, b"")


catalogue = {"kits": [], "collections": []}
DRUMS = ["kick", "snare", "hh", "tom", "cymbal", "other"]


def make_catalogue(kits, collections):
    catalogue["kits"] = [{
        "kind": "zem", "id": "K%03d" % n, "name": "%s %d" % (DRUMS[n % 6].capitalize(), n), "drum": DRUMS[n % 6],
        "handle": "maker%d" % (n % 5), "version": 1, "likes": n * 3, "gets": n * 17, "created": 1700000000 + n,
        "updated": 1700000000 + n,
        "stats": {"samples": 10 + n, "articulations": n % 4 + 1, "dynamic_groups": n % 8 + 1,
                  "round_robins": n % 3 + 1, "size_bytes": 400000 * n, "rate": 44100, "bits": 24},
        "rating": {"count": n % 7, "avg": round((n * 37 % 50) / 10.0, 2) if n % 7 else 0}}
        for n in range(1, kits + 1)]
    catalogue["collections"] = [{
        "kind": "collection", "id": "C%02d" % n, "name": "Collection %d" % n, "handle": "curator%d" % n,
        "drum": DRUMS[n % 6], "count": n + 2, "status": "live"} for n in range(1, collections + 1)]


def catalog_page(query):
    args = dict(p.split("=", 1) for p in query.split("&") if "=" in p)
    page = int(args.get("page", "1"))
    per = int(args.get("per_page", "40"))
    if args.get("group") == "collections":
        rows = catalogue["collections"]
    else:
        rows = catalogue["kits"]
        if "ids" in args:
            wanted = args["ids"].split(",")
            rows = [k for k in rows if k["id"] in wanted]
            # Asked by id (at most 100, nothing else sent): every known one in one answer.
            per = int(args.get("per_page", str(max(len(wanted), 1))))
        if args.get("drum"):
            rows = [k for k in rows if k["drum"] == args["drum"]]
        if args.get("q"):
            words = urllib.parse.unquote_plus(args["q"]).lower().split()
            rows = [k for k in rows if all(w in k["name"].lower() for w in words)]
        for key, stat in (("min_dyn", "dynamic_groups"), ("min_rr", "round_robins"), ("min_art", "articulations")):
            if args.get(key):
                rows = [k for k in rows if k["stats"][stat] >= int(args[key])]
        if args.get("sort") == "top_rated":
            rows = sorted(rows, key=lambda k: -k["rating"]["avg"])
        elif args.get("sort") == "name":
            rows = sorted(rows, key=lambda k: k["name"])
    chunk = rows[(page - 1) * per:page * per]
    return {"status": "success", "items": chunk, "total": len(rows), "page": page, "per_page": per,
            "sort": args.get("sort", "trending"), "group": args.get("group", "")}


def command(words, line):
    if words[0] == "open" and len(words) == 2:
        gate(words[1]).set()
        say("ok open")
    elif words[0] == "polls" and len(words) == 2:
        with lock:
            settings["polls"] = int(words[1])
        say("ok polls")
    elif words[0] == "catalog" and len(words) == 3:
        with lock:
            make_catalogue(int(words[1]), int(words[2]))
        say("ok catalog")
    elif words[0] == "content" and len(words) == 2:
        # The upload host as the client is set to name it (a port, for a client that
        # reaches the hosts by name rather than through a port mapping).
        with lock:
            settings["content"] = words[1]
        say("ok content")
    elif words[0] == "keep" and len(words) == 2:
        with lock:
            settings["keep"] = words[1]
        say("ok keep")
    elif got_command(words):
        pass
    elif words[0] == "clear":
        with lock:
            uploads.clear()
            shares.clear()
            gates.clear()
        base.command(words, line)
    else:
        base.command(words, line)


# Served downloads: "serve <id> <version> <file>" answers the next download POST with the
# kit's address under /community/live/<id>/v<version>/, the file's SHA-256 and size, and
# that address's GET with the file.
def serve_download(words, line):
    kit, version, path = words[1], int(words[2]), line.split(None, 3)[3].rstrip("\r\n")
    name = os.path.basename(path)
    key = "/community/live/%s/v%d/%s" % (kit, version, name)
    with open(path, "rb") as f:
        data = f.read()
    body = {"status": "success", "id": kit, "version": version, "url": "https://storage.test" + key,
            "sha256": hashlib.sha256(data).hexdigest(), "size": len(data), "file": name}
    with lock:
        base.answers.setdefault(("GET", key), []).append({"file": path, "range": True})
        base.answers.setdefault(("POST", PREFIX + "download"), []).append({"status": 200, "body": json.dumps(body)})
    say("ok serve")


def with_downloads(before):
    def run(words, line):
        if words[0] == "serve" and len(words) >= 4:
            serve_download(words, line)
        else:
            before(words, line)
    return run


command = with_downloads(command)


# Getting a generated kit. After "previews <folder>" a generated kit's detail has one
# articulation "Center" whose soft, medium and hard previews are
# https://cdn.test/community-preview/<id>/center/<level>.flac, served from
# <folder>/<level>.flac. After "served <folder>" a download of a generated kit whose
# <folder>/<id>.zem exists answers its signed address
# https://storage.test/community/live/<id>/v1/<id>.zem, served from that file with ranges
# ("served <folder> <bytes a second>" drips it).
getting = {"previews": None, "served": None, "drip": None}


def got_command(words):
    if words[0] in ("previews", "served") and len(words) in (2, 3):
        with lock:
            getting[words[0]] = words[1]
            if words[0] == "served":
                getting["drip"] = int(words[2]) if len(words) == 3 else None
        say("ok " + words[0])
        return True
    return False


def got_answer(handler, method, body):
    path = handler.path.split("?", 1)[0]
    with lock:
        previews, served = getting["previews"], getting["served"]
        kits = {k["id"]: k for k in catalogue["kits"]}
    if previews and method == "GET" and path == PREFIX + "zem":
        query = handler.path.split("?", 1)[1] if "?" in handler.path else ""
        args = dict(p.split("=", 1) for p in query.split("&") if "=" in p)
        kit = kits.get(args.get("id"))
        if kit is None:
            return False
        clips = [{"level": level, "url": "https://cdn.test/community-preview/%s/center/%s.flac" % (kit["id"], level)}
                 for level in ("soft", "medium", "hard")]
        art = {"index": 0, "name": "Center", "dynamic_groups": kit["stats"]["dynamic_groups"],
               "round_robins": kit["stats"]["round_robins"], "samples": kit["stats"]["samples"], "previews": clips}
        zem = dict(kit, description="Generated kit %s." % kit["id"], articulations=[art])
        handler.reply(200, {"status": "success", "zem": zem})
        return True
    if previews and method == "GET" and path.startswith("/community-preview/"):
        clip = os.path.join(previews, path.rsplit("/", 1)[1])
        if not os.path.isfile(clip):
            return False
        handler.answer({"file": clip})
        return True
    if served and method == "POST" and path == PREFIX + "download":
        try:
            envelope = json.loads(body.decode("utf-8"))
            kit = envelope.get("id")
        except (ValueError, AttributeError):
            return False
        if envelope.get("sig") != SIG:
            return False  # the service's own envelope check answers
        zem = os.path.join(served, "%s.zem" % kit)
        if kit not in kits or not os.path.isfile(zem):
            return False
        with open(zem, "rb") as f:
            sha = hashlib.sha256(f.read()).hexdigest()
        handler.reply(200, {"status": "success", "id": kit, "version": 1,
                            "url": "https://storage.test/community/live/%s/v1/%s.zem" % (kit, kit),
                            "sha256": sha, "size": os.path.getsize(zem), "folder": "", "file": "%s.zem" % kit})
        return True
    if served and method == "GET" and path.startswith("/community/live/"):
        zem = os.path.join(served, path.rsplit("/", 1)[1])
        if not os.path.isfile(zem):
            return False
        spec = {"file": zem, "range": True}
        if getting["drip"]:
            spec["drip"] = getting["drip"]
        handler.answer(spec)
        return True
    return False


if __name__ == "__main__":
    main(Handler, base.TlsServer, command)
