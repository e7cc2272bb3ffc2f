#!/usr/bin/env python3
"""Seed inputs for the store and community fuzz targets, written into <out>/<target>/:
the answers the store and community tests script (their JSON literals), hostile heads and
bodies, community records, and pack archives with hostile names, links, lying sizes and a
bomb. The committed corpora are these seeds merged by the fuzzers (-merge=1).

Usage: seed_corpus.py <repository> <out>
"""
import hashlib
import io
import json
import os
import re
import struct
import sys
import zipfile

repo, out = sys.argv[1], sys.argv[2]
tests = os.path.join(repo, "tests")


def put(target, name, data):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def literals(path):
    text = open(path, encoding="utf-8").read()
    found = []
    for m in re.finditer(r'R"\((\{.*?)\)"', text, re.S):
        body = m.group(1)
        try:
            json.loads(body)
            found.append(body)
        except ValueError:
            found.append(body)  # a partial literal the test completes: kept as a truncation
    return found


def answer(status, body="", headers=()):
    return "%s\n%s\n%s" % (status, "".join("%s: %s\n" % h for h in headers), body)


def script(*answers):
    return "\n==\n".join(answers)


# ---- store answers: op byte, argument byte, then the script ----
store = literals(os.path.join(tests, "services", "store", "StoreBackendTest.cpp"))
sha = "ab" * 32
manifest = {"packId": "pack1", "folder": "Kicks", "version": "3",
            "files": [{"name": "Kick.zem", "bytes": 40, "sha256": sha}], "install_to": "morph"}
included = {"packId": "included-library", "folder": "Zem Files", "version": "2",
            "files": [{"name": "Lib.zip", "bytes": 1, "sha256": sha}],
            "installedFiles": [{"relativePath": "Sub/New.zem", "bytes": 272, "sha256": sha,
                                "previousVersions": [{"bytes": 100, "sha256": "cd" * 32}]}]}
catalog = {"packs": [{"packId": "pack1", "title": "Kicks", "publisher": "Us", "badge": "new", "meta": "3 kits",
                      "bytes": 9007199254740991, "drum": "kick", "sealed": True, "installTo": "morph"}],
           "libraries": [{"libraryId": "lib1", "title": "Lib", "highlights": ["a"], "drums": ["kick"],
                          "categories": ["rock"], "zemCount": 3, "sampleCount": 9, "bytes": 10, "included": True,
                          "isNew": False, "downloadable": True, "artUrl": "https://content.test/a.png"}]}
detail = {"library": dict(catalog["libraries"][0], description="d",
                          zems=[{"zemId": "z1", "name": "Z", "drum": "kick", "meta": "m",
                                 "previewUrl": "https://content.test/p.flac"}],
                          demos=[{"id": "d1", "group": "g", "title": "t", "url": "https://content.test/d.flac"}])}
bodies = store + [json.dumps(x) for x in (manifest, included, catalog, detail)] + [
    '{"packs":[],"packs":{}}', '{"a":' * 13 + "1" + "}" * 13, '{"bytes":1e400}', '{"message":"\xff\xfe"}',
    '{"packId":"pack1","files":[{"name":"../x","bytes":1,"sha256":"%s"}]}' % sha, '{"message":"busy"}']
n = 0
for op in range(5):
    for body in bodies:
        for status in ("200", "503"):
            put("store_answer", "s%04d" % n, bytes([op, 0]) + script(answer(status, body), answer("200", body)).encode())
            n += 1
redirect = answer("302", "", [("Location", "https://content.test/packs/Kick.zem")])
for resume, head, body in [
        (0, [("Content-Length", "40")], "k" * 40), (0, [("Content-Length", "40")], "k" * 41),
        (0, [("Content-Length", "39")], "k" * 20), (1, [("Content-Range", "bytes 10-39/40")], "k" * 30),
        (1, [("Content-Range", "bytes 0-39/40")], "k" * 40), (1, [("Content-Range", "bytes 10-39/41")], "k" * 30),
        (0, [("Content-Encoding", "gzip")], "k" * 40), (0, [], "k" * 5000)]:
    for status in ("200", "206"):
        put("store_answer", "s%04d" % n, bytes([5, resume]) + script(redirect, answer(status, body, head)).encode())
        n += 1
put("store_answer", "s%04d" % n, bytes([5, 0]) + script(answer("302", "", [("Location", "https://evil.test:8443/x")])).encode())

# ---- community answers ----
community = literals(os.path.join(tests, "services", "community", "CommunityClientTest.cpp"))
n = 0
for body in community:
    wrapped = [body]
    if not body.startswith('{"status"'):
        wrapped.append('{"status":"success","items":[%s],"zem":%s,"item":%s}' % (body, body, body))
    for text in wrapped:
        for op in range(20):
            put("community_answer", "c%05d" % n, bytes([op, 1]) + script(answer("200", text)).encode())
            n += 1
for op in range(20):
    put("community_answer", "c%05d" % n, bytes([op, 0]) + script(answer("401", '{"message":"sign in"}')).encode())
    n += 1
put("community_answer", "c%05d" % n, bytes([19, 0]) + script(answer("200", "k" * 40, [("Content-Length", "40")])).encode())


# ---- community records: canonical CBOR maps ----
def head(major, value):
    if value < 24:
        return bytes([major << 5 | value])
    for size, code in ((1, 24), (2, 25), (4, 26), (8, 27)):
        if value < 1 << (8 * size):
            return bytes([major << 5 | code]) + value.to_bytes(size, "big")


def text(s):
    b = s.encode()
    return head(3, len(b)) + b


def cmap(pairs):
    return head(5, len(pairs)) + b"".join(head(0, k) + v for k, v in pairs)


for i, pairs in enumerate([
        [(1, text("Ab1")), (2, text("sam")), (3, head(0, 2)), (4, head(0, 1700000000))],
        [(1, text("Ab1")), (2, text("sam"))],
        [(1, text("Ab1")), (2, text("s\u00e4m")), (3, head(0, 1)), (4, head(0, 0)), (9, text("kept"))],
        [(1, text("a-b")), (2, text("sam"))],
        [(1, text("Ab1")), (2, text(" sam"))],
        [(2, text("sam")), (1, text("Ab1"))],
        [(1, text("Ab1")), (2, text("sam")), (3, head(0, 0))]]):
    put("community_record", "r%02d" % i, cmap(pairs))

# ---- pack archives ----
kit = open(os.path.join(tests, "format", "golden", "empty-kit.zem"), "rb").read()
# A second kit that verifies, with samples: the format corpus's seed of that name.
kit2 = open(os.path.join(tests, "format", "fuzz", "corpus", "open", "samples"), "rb").read()


def zipped(members, patch=None):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        for m in members:
            name, data = m[0], m[1]
            info = zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0))
            info.compress_type = m[2] if len(m) > 2 else zipfile.ZIP_STORED
            info.external_attr = (m[3] if len(m) > 3 else 0o100644) << 16
            z.writestr(info, data)
    data = b.getvalue()
    return patch(data) if patch else data


def lying(data):
    at = data.rfind(b"PK\x01\x02")
    return data[:at + 24] + struct.pack("<I", 100000) + data[at + 28:]


D = zipfile.ZIP_DEFLATED
packs = {
    "kits": [("Kick.zem", kit), ("Snare.zem", kit2, D)],
    "parent": [("../Kick.zem", kit)], "absolute": [("/tmp/Kick.zem", kit)], "backslash": [("..\\Kick.zem", kit)],
    "subfolder": [("Sub/", b"", 0, 0o40755), ("Sub/Kick.zem", kit)], "duplicate": [("Kick.zem", kit), ("Kick.zem", kit2)],
    "case": [("Kick.zem", kit), ("kick.zem", kit2)], "link": [("Tom.zem", b"../outside/Tom.zem", 0, 0o120777)],
    "notakit": [("Noise.zem", b"n" * 300)], "bomb": [("Bomb.zem", b"\0" * 4000000, D)],
    "dot": [("./Kick.zem", kit)], "nul": [("Ki\0ck.zem", kit)],
}
for name, members in packs.items():
    put("pack_archive", "p-" + name, b"\0" + zipped(members))
put("pack_archive", "p-lying", b"\0" + zipped([("Kick.zem", kit)], lying))
put("pack_archive", "p-short", b"\0" + zipped([("Kick.zem", kit)])[:200])


def with_manifest(m, archive):
    t = json.dumps(m, separators=(",", ":")).encode()
    return b"\1" + struct.pack("<H", len(t)) + t + archive


def inventory(paths):
    return {"packId": "included-library", "folder": "Zem Files", "version": "1",
            "files": [{"name": "Lib.zip", "bytes": 1, "sha256": sha}],
            "installedFiles": [{"relativePath": p, "bytes": len(d), "sha256": hashlib.sha256(d).hexdigest()}
                               for p, d in paths]}


put("pack_archive", "i-new", with_manifest(inventory([("Sub/New.zem", kit)]),
                                           zipped([("Zem Files/", b"", 0, 0o40755), ("Zem Files/Sub/New.zem", kit, D)])))
put("pack_archive", "i-two", with_manifest(inventory([("A.zem", kit), ("B.zem", kit2)]),
                                           zipped([("Zem Files/A.zem", kit), ("Zem Files/B.zem", kit2)])))
put("pack_archive", "i-parent", with_manifest(inventory([("A.zem", kit)]), zipped([("Zem Files/../A.zem", kit)])))
put("pack_archive", "i-wrongsum", with_manifest(inventory([("A.zem", kit2)]), zipped([("Zem Files/A.zem", kit)])))
put("pack_archive", "i-link", with_manifest(inventory([("A.zem", kit)]),
                                            zipped([("Zem Files/A.zem", b"/etc/passwd", 0, 0o120777)])))


def with_prior(m, prior, archive):
    t = json.dumps(m, separators=(",", ":")).encode()
    return b"\3" + struct.pack("<H", len(t)) + t + struct.pack("<H", len(prior)) + prior + archive


update = inventory([("A.zem", kit2)])
update["installedFiles"][0]["previousVersions"] = [{"bytes": len(kit), "sha256": hashlib.sha256(kit).hexdigest()}]
put("pack_archive", "u-update", with_prior(update, kit, zipped([("Zem Files/A.zem", kit2)])))
put("pack_archive", "u-edited", with_prior(update, kit[:-1] + b"x", zipped([("Zem Files/A.zem", kit2)])))
put("pack_archive", "u-notes", with_prior(update, b"my notes", zipped([("Zem Files/A.zem", kit2)])))
put("pack_archive", "u-current", with_prior(update, kit2, zipped([("Zem Files/A.zem", kit2)])))
