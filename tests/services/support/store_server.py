#!/usr/bin/env python3
"""A loopback HTTPS store on 127.0.0.1 for the store and community tests, friendly or hostile.

Usage: store_server.py <folder for the certificates>
Makes a throw-away CA in the folder (ca.pem) with leaves for store.test, storage.test,
cdn.test and media.test, chosen by the name the client asks for; and, for the TLS
cases, an untrusted CA's leaves and a leaf for another name. Prints "port <n>" once it
listens. Then reads commands on stdin, one a line:
  answer <METHOD> <target> <json>   queues an answer for that method and target (the
                                    full target, else its path); replies "ok answer"
  clear                             drops every answer; replies "ok clear"
  cert good|untrusted|mismatch      the leaves served from now on; replies "ok cert <kind>"
  sync                              replies "ok sync" (every request before it was announced)
Every request is announced as "request <json>" (method, host, target, lower-cased headers,
body length and SHA-256) before it is answered. A request with no answer gets a 599.

An answer is a JSON object:
  status, headers ([[name, value], ...]), body (text, its code points as bytes),
  file (a path) or gen ({"size": n, "seed": s}: byte i is ((i % 1048583) * 7919 + s) >> 3
  & 255), range (serve Range requests as 206/416; otherwise the whole body as 200),
  noLength (no Content-Length), drip (bytes a second), closeAfter (bytes, then hang up),
  hang (never answer), drop (hang up without an answer), readBody (read the request body first; on by default for PUT/POST),
  times (how often it is given; the default is for ever).
End of stdin stops the server.
"""
import datetime
import hashlib
import json
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from version_server import QuietServer, lock, main, say, stopping  # noqa: E402

HOSTS = ["store.test", "storage.test", "cdn.test", "media.test"]
FOLDER = sys.argv[1]
PERIOD = 1048583
answers = {}  # (method, target) -> list of answers
tls = {"kind": "good"}


def make_certificates(folder):
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    now = datetime.datetime.now(datetime.timezone.utc)
    start, end = now - datetime.timedelta(days=1), now + datetime.timedelta(days=30)

    def name(text):
        return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])

    def save(path, key, cert):
        with open(path, "wb") as f:
            f.write(cert.public_bytes(serialization.Encoding.PEM))
            if key is not None:
                f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                          serialization.NoEncryption()))

    def authority(label):
        key = ec.generate_private_key(ec.SECP256R1())
        cert = (x509.CertificateBuilder().subject_name(name(label)).issuer_name(name(label))
                .public_key(key.public_key()).serial_number(x509.random_serial_number())
                .not_valid_before(start).not_valid_after(end)
                .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
                .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                                             content_commitment=False, key_encipherment=False,
                                             data_encipherment=False, key_agreement=False,
                                             encipher_only=False, decipher_only=False), critical=True)
                .sign(key, hashes.SHA256()))
        return key, cert

    def leaf(ca_key, ca_cert, host, path):
        key = ec.generate_private_key(ec.SECP256R1())
        cert = (x509.CertificateBuilder().subject_name(name(host)).issuer_name(ca_cert.subject)
                .public_key(key.public_key()).serial_number(x509.random_serial_number())
                .not_valid_before(start).not_valid_after(end)
                .add_extension(x509.SubjectAlternativeName([x509.DNSName(host)]), critical=False)
                .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
                .sign(ca_key, hashes.SHA256()))
        save(path, key, cert)

    good_key, good = authority("Kolvaren test store CA")
    bad_key, bad = authority("Untrusted test CA")
    save(os.path.join(folder, "ca.pem"), None, good)
    for host in HOSTS:
        leaf(good_key, good, host, os.path.join(folder, "good-%s.pem" % host))
        leaf(bad_key, bad, host, os.path.join(folder, "untrusted-%s.pem" % host))
    leaf(good_key, good, "wrong.test", os.path.join(folder, "mismatch.pem"))


def contexts(folder):
    made = {}
    for kind in ("good", "untrusted"):
        for host in HOSTS:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(os.path.join(folder, "%s-%s.pem" % (kind, host)))
            made[(kind, host)] = ctx
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(folder, "mismatch.pem"))
    made["mismatch"] = ctx
    return made


if not os.path.exists(os.path.join(FOLDER, "mismatch.pem")):
    make_certificates(FOLDER)
CONTEXTS = contexts(FOLDER)


def choose(sslobj, server_name, _ctx):
    with lock:
        kind = tls["kind"]
    if kind == "mismatch":
        sslobj.context = CONTEXTS["mismatch"]
    else:
        sslobj.context = CONTEXTS.get((kind, server_name), CONTEXTS[(kind, "store.test")])


FRONT = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
FRONT.load_cert_chain(os.path.join(FOLDER, "good-store.test.pem"))
FRONT.sni_callback = choose


class TlsServer(QuietServer):
    def get_request(self):
        sock, address = self.socket.accept()
        # The handshake runs in the handler's thread: a client that refuses the
        # certificate must not stall the accept loop.
        return FRONT.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError, ssl.SSLError, OSError)):
            super().handle_error(request, client_address)


GEN_CACHE = {}


def gen_block(seed):
    with lock:
        if seed not in GEN_CACHE:
            GEN_CACHE[seed] = bytes((((k * 7919) + seed) >> 3) & 255 for k in range(PERIOD)) * 2
        return GEN_CACHE[seed]


class Source:
    """Bytes of an answer body from an offset, never all held."""

    def __init__(self, spec):
        self.file = spec.get("file")
        self.gen = spec.get("gen")
        self.text = spec.get("body", "").encode("latin-1")
        if self.file:
            self.size = os.path.getsize(self.file)
        elif self.gen:
            self.size = int(self.gen["size"])
        else:
            self.size = len(self.text)

    def chunks(self, start, piece=65536):
        at = start
        if self.file:
            with open(self.file, "rb") as f:
                f.seek(start)
                while at < self.size:
                    data = f.read(min(piece, self.size - at))
                    if not data:
                        return
                    at += len(data)
                    yield data
        elif self.gen:
            block = gen_block(int(self.gen.get("seed", 0)))
            while at < self.size:
                n = min(piece, self.size - at)
                k = at % PERIOD
                yield block[k:k + n]
                at += n
        else:
            while at < self.size:
                yield self.text[at:at + piece]
                at += piece


def take_answer(method, target):
    path = target.split("?", 1)[0]
    with lock:
        for key in ((method, target), (method, path)):
            queue = answers.get(key)
            if queue:
                spec = queue[0]
                if "times" in spec:
                    spec["times"] -= 1
                    if spec["times"] <= 0:
                        queue.pop(0)
                return spec
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        try:
            self.request.do_handshake()
        except (ssl.SSLError, OSError):
            self.request.close()
            raise ConnectionResetError("handshake refused")
        super().setup()

    def do_GET(self):
        self.serve("GET")

    def do_POST(self):
        self.serve("POST")

    def do_PUT(self):
        self.serve("PUT")

    def serve(self, method):
        spec = take_answer(method, self.path)
        body = b""
        reads = method in ("PUT", "POST") if spec is None else spec.get("readBody", method in ("PUT", "POST"))
        if reads:
            length = int(self.headers.get("Content-Length", "0") or "0")
            digest = hashlib.sha256()
            left = length
            while left > 0:
                data = self.rfile.read(min(65536, left))
                if not data:
                    break
                digest.update(data)
                left -= len(data)
            body_length, body_digest = length - left, digest.hexdigest()
        else:
            body_length, body_digest = 0, hashlib.sha256(body).hexdigest()
        host = (self.headers.get("Host") or "").split(":")[0]
        say("request " + json.dumps({
            "method": method, "host": host, "target": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "length": body_length, "sha256": body_digest}, separators=(",", ":")))
        if spec is None:
            return self.send_plain(599, b'{"message":"no answer scripted"}')
        if spec.get("hang"):
            stopping.wait()
            return
        if spec.get("drop"):
            self.close_connection = True
            self.request.shutdown(socket.SHUT_RDWR)
            return
        self.answer(spec)

    def send_plain(self, code, body):
        try:
            self.send_response(code)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except OSError:
            pass

    def answer(self, spec):
        source = Source(spec)
        status = int(spec.get("status", 200))
        start = 0
        extra = []
        if spec.get("range"):
            wanted = self.headers.get("Range", "")
            if wanted.startswith("bytes=") and wanted.endswith("-"):
                start = int(wanted[6:-1])
                if start >= source.size:
                    return self.send_plain(416, b"")
                status = 206
                extra.append(("Content-Range", "bytes %d-%d/%d" % (start, source.size - 1, source.size)))
        headers = [tuple(h) for h in spec.get("headers", [])]
        names = {h[0].lower() for h in headers}
        if not spec.get("noLength") and "content-length" not in names:
            extra.append(("Content-Length", str(source.size - start)))
        try:
            self.send_response(status)
            for name, value in extra:
                if name.lower() not in names:
                    self.send_header(name, value)
            for name, value in headers:
                self.send_header(name, value)
            if spec.get("noLength"):
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            self.wfile.flush()
            self.stream(source, start, spec)
        except OSError:
            self.close_connection = True

    def stream(self, source, start, spec):
        drip = spec.get("drip")
        close_after = spec.get("closeAfter")
        sent = 0
        began = time.monotonic()
        for chunk in source.chunks(start, 1 if drip else 65536):
            if stopping.is_set():
                return
            if close_after is not None and sent + len(chunk) > close_after:
                chunk = chunk[:close_after - sent]
                if chunk:
                    self.wfile.write(chunk)
                    self.wfile.flush()
                self.close_connection = True
                self.request.shutdown(socket.SHUT_RDWR)
                return
            self.wfile.write(chunk)
            sent += len(chunk)
            if drip:
                self.wfile.flush()
                delay = began + sent / float(drip) - time.monotonic()
                if delay > 0 and stopping.wait(delay):
                    return
        self.wfile.flush()


def command(words, line):
    if words[0] == "answer" and len(words) >= 4:
        rest = line.split(None, 3)[3]
        spec = json.loads(rest)
        with lock:
            answers.setdefault((words[1], words[2]), []).append(spec)
        say("ok answer")
    elif words[0] == "clear":
        with lock:
            answers.clear()
        say("ok clear")
    elif words[0] == "cert" and len(words) == 2:
        with lock:
            tls["kind"] = words[1]
        say("ok cert %s" % words[1])
    elif words[0] == "sync":
        say("ok sync")


if __name__ == "__main__":
    main(Handler, TlsServer, command)
