"""Stand-ins for what the runtime step talks to, made at test time.

- TestPki: a root CA, two code-signing certificates (one with the subject
  O=Microsoft Corporation, one of another publisher), a server certificate
  for localhost, and an untrusted localhost certificate; made with openssl.
- sign(): osslsigncode signs a copy of a Windows program.
- LoopbackServer: an HTTPS server on localhost only, whose answers the test
  sets per path. Every wait in it is bounded; stop() ends it and its
  handlers.
- trust_root(): adds the test root to LocalMachine Root inside a prefix.
"""
import http.server
import os
import socket
import ssl
import subprocess
import tempfile
import threading

HANG_LIMIT_S = 120  # no handler of the server waits longer than this


def _run(*cmd, cwd=None):
    subprocess.run(cmd, cwd=cwd, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)


class TestPki:
    MICROSOFT_SUBJECT = "/C=US/ST=Washington/L=Redmond/O=Microsoft Corporation/CN=Microsoft Corporation"
    OTHER_SUBJECT = "/C=GB/L=Leeds/O=Northwind Test Publisher/CN=Northwind Test Publisher"
    # Publishers that carry Microsoft's name where it is not their organisation.
    LOOKALIKE_SUBJECTS = {
        "marker_in_ou": "/C=GB/O=Evil Corp/OU=xO=Microsoft Corporation/CN=Evil Corp",
        "marker_in_cn": "/C=GB/O=Evil Corp/CN=xO=Microsoft Corporation",
        "longer_organisation": "/C=US/O=Microsoft Corporation Fake Ltd/CN=Microsoft Corporation",
    }

    # Publishers whose subject can only be written as DER: the organisation
    # "Microsoft Corporation" followed by a NUL of its own, in a BMPString.
    LOOKALIKE_NAMES = {
        "organisation_ends_in_nul": lambda: _name(
            ("2.5.4.6", 0x13, b"US"),
            ("2.5.4.10", 0x1e, "Microsoft Corporation\0".encode("utf-16-be")),
            ("2.5.4.3", 0x0c, b"Microsoft Corporation")),
    }

    def __init__(self, folder=None):
        self.dir = folder or tempfile.mkdtemp(prefix="tesserine-pki-")
        self._root("root", "/CN=Tesserine Test Root")
        self._leaf("microsoft", self.MICROSOFT_SUBJECT, "root",
                   "extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n")
        self._leaf("other", self.OTHER_SUBJECT, "root",
                   "extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n")
        for name, subject in self.LOOKALIKE_SUBJECTS.items():
            self._leaf(name, subject, "root",
                       "extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n")
        for name, subject in self.LOOKALIKE_NAMES.items():
            self._leaf(name, "/CN=placeholder", "root",
                       "extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n")
            self._rename(name, subject(), "root")
        self._leaf("server", "/CN=localhost", "root",
                   "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost\n")
        self._root("stranger", "/CN=Tesserine Untrusted Root")
        self._leaf("untrusted", "/CN=localhost", "stranger",
                   "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost\n")
        _run("openssl", "x509", "-in", self.path("root.crt"), "-outform", "der", "-out",
             self.path("root.der"))

    def path(self, name):
        return os.path.join(self.dir, name)

    def _root(self, name, subject):
        _run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
             "-keyout", self.path(name + ".key"), "-out", self.path(name + ".crt"),
             "-days", "30", "-subj", subject,
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def _leaf(self, name, subject, issuer, extensions):
        ext = self.path(name + ".ext")
        with open(ext, "w") as f:
            f.write("basicConstraints=CA:FALSE\n" + extensions)
        _run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-sha256",
             "-keyout", self.path(name + ".key"), "-out", self.path(name + ".csr"), "-subj", subject)
        _run("openssl", "x509", "-req", "-in", self.path(name + ".csr"), "-sha256",
             "-CA", self.path(issuer + ".crt"), "-CAkey", self.path(issuer + ".key"),
             "-CAcreateserial", "-days", "30", "-extfile", ext, "-out", self.path(name + ".crt"))

    def _rename(self, name, subject, issuer):
        """Gives the certificate `name` the DER `subject` and signs it again."""
        der = self.path(name + ".der")
        _run("openssl", "x509", "-in", self.path(name + ".crt"), "-outform", "der", "-out", der)
        (_, _, certificate), = _elements(open(der, "rb").read())
        (_, _, tbs), (_, algorithm, _), _ = _elements(certificate)
        fields = [whole for _, whole, _ in _elements(tbs)]
        fields[5] = subject  # version, serial, algorithm, issuer, validity, subject, ...
        tbs = _der(0x30, b"".join(fields))
        with open(self.path(name + ".tbs"), "wb") as f:
            f.write(tbs)
        _run("openssl", "dgst", "-sha256", "-sign", self.path(issuer + ".key"),
             "-out", self.path(name + ".sig"), self.path(name + ".tbs"))
        signature = open(self.path(name + ".sig"), "rb").read()
        with open(der, "wb") as f:
            f.write(_der(0x30, tbs + algorithm + _der(0x03, b"\0" + signature)))
        _run("openssl", "x509", "-inform", "der", "-in", der, "-out", self.path(name + ".crt"))

    def sign(self, source, target, signer):
        """Signs a copy of `source` as `target` with the certificate `signer`."""
        if os.path.exists(target):
            os.remove(target)
        _run("osslsigncode", "sign", "-certs", self.path(signer + ".crt"),
             "-key", self.path(signer + ".key"), "-h", "sha256", "-in", source, "-out", target)
        return target


def _der(tag, content):
    """One DER element."""
    size = len(content)
    if size < 0x80:
        return bytes([tag, size]) + content
    digits = size.to_bytes((size.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(digits)]) + digits + content


def _elements(data):
    """The DER elements in `data`, one after another, as (tag, whole, content)."""
    found, at = [], 0
    while at < len(data):
        start, tag, size = at, data[at], data[at + 1]
        at += 2
        if size & 0x80:
            count = size & 0x7f
            size = int.from_bytes(data[at:at + count], "big")
            at += count
        found.append((tag, data[start:at + size], data[at:at + size]))
        at += size
    return found


def _oid(dotted):
    numbers = [int(n) for n in dotted.split(".")]
    body = bytearray([40 * numbers[0] + numbers[1]])
    for n in numbers[2:]:
        chunk = [n & 0x7f]
        while n > 0x7f:
            n >>= 7
            chunk.insert(0, 0x80 | (n & 0x7f))
        body += bytes(chunk)
    return _der(0x06, bytes(body))


def _name(*attributes):
    """A DER name of one attribute per relative name: (oid, string tag, value bytes)."""
    return _der(0x30, b"".join(_der(0x31, _der(0x30, _oid(oid) + _der(tag, value)))
                               for oid, tag, value in attributes))


def tamper(source, target):
    """A copy of a signed program with one byte of its code changed."""
    data = bytearray(open(source, "rb").read())
    data[len(data) // 3] ^= 0x01
    with open(target, "wb") as f:
        f.write(data)
    return target


def trust_root(prefix, trust_exe, pki):
    result = prefix.run(trust_exe, prefix.windows_path(pki.path("root.der")), timeout=120)
    if result.returncode != 0:
        raise RuntimeError(f"trust_root failed: {result.returncode} {result.stderr!r}")


class LoopbackServer:
    """HTTPS on localhost. answers[path] is one of:
      ("file", bytes)               200 with Content-Length
      ("chunked", bytes)            200, chunked, no Content-Length
      ("status", code)              that status, empty body
      ("redirect", location)        302 to location
      ("drop", bytes, announced)    Content-Length `announced`, sends bytes, closes
      ("stall", bytes, announced)   Content-Length `announced`, sends bytes, then waits
      ("silent",)                   reads the request, never answers
      ("pause", bytes, seconds)     Content-Length of bytes, sends half, waits
                                    `seconds`, sends the rest
      ("gate", bytes, event)        the same, but waits until the test sets `event`
      ("trickle", bytes, rate)      Content-Length of bytes, sent at `rate` bytes a
                                    second in four pieces a second
    Unknown paths get 404. requests[path] counts the GETs per path.
    """

    def __init__(self, cert, key, port=0):
        self.answers = {}
        self.requests = {}
        self._stop = threading.Event()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                owner.requests[self.path] = owner.requests.get(self.path, 0) + 1
                answer = owner.answers.get(self.path, ("status", 404))
                kind = answer[0]
                if kind == "file":
                    self._head(200, length=len(answer[1]))
                    self.wfile.write(answer[1])
                elif kind == "chunked":
                    self._head(200, chunked=True)
                    body = answer[1]
                    for i in range(0, len(body), 40000):
                        part = body[i:i + 40000]
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                    self.wfile.write(b"0\r\n\r\n")
                elif kind == "status":
                    self._head(answer[1], length=0)
                elif kind == "redirect":
                    self.send_response(302)
                    self.send_header("Location", answer[1])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif kind == "drop":
                    self._head(200, length=answer[2])
                    self.wfile.write(answer[1])
                    self.wfile.flush()
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                elif kind == "stall":
                    self._head(200, length=answer[2])
                    self.wfile.write(answer[1])
                    self.wfile.flush()
                    owner._stop.wait(HANG_LIMIT_S)
                    self.close_connection = True
                elif kind == "pause":
                    body, half = answer[1], len(answer[1]) // 2
                    self._head(200, length=len(body))
                    self.wfile.write(body[:half])
                    self.wfile.flush()
                    owner._stop.wait(min(answer[2], HANG_LIMIT_S))
                    self.wfile.write(body[half:])
                elif kind == "gate":
                    body, half = answer[1], len(answer[1]) // 2
                    self._head(200, length=len(body))
                    self.wfile.write(body[:half])
                    self.wfile.flush()
                    answer[2].wait(HANG_LIMIT_S)
                    self.wfile.write(body[half:])
                elif kind == "trickle":
                    body, piece = answer[1], max(1, answer[2] // 4)
                    self._head(200, length=len(body))
                    for i in range(0, len(body), piece):
                        if owner._stop.wait(0.25):
                            break
                        self.wfile.write(body[i:i + piece])
                        self.wfile.flush()
                elif kind == "silent":
                    owner._stop.wait(HANG_LIMIT_S)
                    self.close_connection = True

            def _head(self, code, length=None, chunked=False):
                self.send_response(code)
                if chunked:
                    self.send_header("Transfer-Encoding", "chunked")
                else:
                    self.send_header("Content-Length", str(length))
                self.end_headers()

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True

            def get_request(self):
                sock, address = self.socket.accept()
                sock.settimeout(HANG_LIMIT_S)
                try:
                    return context.wrap_socket(sock, server_side=True), address
                except (ssl.SSLError, OSError):
                    sock.close()
                    raise

            def handle_error(self, request, client_address):
                pass  # dropped and refused connections are part of the tests

        self.server = Server(("localhost", port), Handler)
        self.port = self.server.server_address[1]
        self._thread = threading.Thread(target=self.server.serve_forever,
                                        kwargs={"poll_interval": 0.2}, daemon=True)
        self._thread.start()

    def origin(self):
        return f"https://localhost:{self.port}"

    def stop(self):
        self._stop.set()
        self.server.shutdown()
        self.server.server_close()
        self._thread.join(timeout=30)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
