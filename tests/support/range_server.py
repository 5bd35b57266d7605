#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""An HTTP/1.1 file server on 127.0.0.1 for the tests that fetch images from
a URL: single byte ranges, entity tags and If-Range as a careful server
serves them, keep-alive, and at most one fault of its own at a time.

    range_server.py ROOT LOG [FAULT [CERT KEY]]

With CERT and KEY (PEM files) it speaks HTTPS. It binds a port the kernel chooses, prints "port N" on standard output and
then serves the files under ROOT. Every request is one line in LOG:
"conn=C path=P range=R if_range=I status=S sent=B", so a test can count
connections, requests and body bytes. The faults:

    drop:N        each connection closes after N body bytes
    stall:N       the first connection sends N body bytes, then nothing
    busy:K        the first K requests get 503
    noranges      every request gets the whole file (200)
    badrange      a 206 whose Content-Range and bytes begin one byte late
    overlong      a 206 that carries 16 bytes more than asked
    encoded       a 206 marked Content-Encoding: gzip
    replace:K     after K answers of 206 the file is replaced (new bytes,
                  new tag)
    redirect      /NAME answers 302 to /real/NAME, which serves NAME
    redirect-file every request answers 302 to a file:// URL
    redirect-plain every request answers 302 to the same file over plain
                  http (the downgrade an https run must refuse)
    error         every request gets a 404 page
"""

import hashlib
import http.server
import os
import ssl
import sys
import threading
import time

ROOT, LOG = sys.argv[1], sys.argv[2]
FAULT = sys.argv[3] if len(sys.argv) > 3 else "none"
KIND, _, ARG = FAULT.partition(":")
ARG = int(ARG) if ARG else 0

lock = threading.Lock()
state = {"conns": 0, "requests": 0, "partials": 0, "stalled": False}


def log(line):
    with lock, open(LOG, "a") as f:
        f.write(line + "\n")


def etag_of(data):
    return '"' + hashlib.sha256(data).hexdigest()[:16] + '"'


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        with lock:
            state["conns"] += 1
            self.conn = state["conns"]
        self.sent_here = 0

    def log_message(self, *args):
        pass

    def finish_line(self, status, sent):
        log("conn=%d path=%s range=%s if_range=%s status=%d sent=%d" % (
            self.conn, self.path, self.headers.get("Range", "-"),
            self.headers.get("If-Range", "-"), status, sent))

    def plain(self, status, body, extra=()):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.finish_line(status, len(body))
        self.end_headers()
        self.wfile.write(body)

    def send_body(self, status, data):
        """Logs the request, then sends data, or as much of it as the fault
        allows: the line is in the log before the client can have the
        answer, so a test that reads the log after a fetch sees it."""
        part, then = data, None
        if KIND == "drop" and self.sent_here + len(data) > ARG:
            part, then = data[: max(0, ARG - self.sent_here)], "close"
        elif KIND == "stall" and self.conn == 1 and self.sent_here + len(data) > ARG:
            part, then = data[: max(0, ARG - self.sent_here)], "stall"
        self.finish_line(status, len(part))
        self.wfile.write(part)
        self.wfile.flush()
        self.sent_here += len(part)
        if then == "close":
            self.close_connection = True
            self.connection.shutdown(2)
        elif then == "stall":
            time.sleep(600)  # until the client gives up and the test ends

    def do_GET(self):
        with lock:
            state["requests"] += 1
            request_number = state["requests"]
        if KIND == "busy" and request_number <= ARG:
            return self.plain(503, b"<html>busy</html>")
        if KIND == "error":
            return self.plain(404, b"<html><body>Not Found</body></html>")
        if KIND == "redirect-file":
            return self.plain(302, b"", [("Location", "file:///etc/passwd")])
        if KIND == "redirect-plain":
            location = "http://127.0.0.1:%d%s" % (self.server.server_address[1], self.path)
            return self.plain(302, b"", [("Location", location)])
        name = self.path.lstrip("/")
        if KIND == "redirect":
            if not name.startswith("real/"):
                return self.plain(302, b"", [("Location", "/real/" + name)])
            name = name[len("real/"):]
        path = os.path.join(ROOT, name)
        if "/" in name or not os.path.isfile(path):
            return self.plain(404, b"<html>no such file</html>")
        with open(path, "rb") as f:
            data = f.read()
        tag = etag_of(data)
        asked = self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        ranged = asked is not None and KIND != "noranges" and (if_range is None or if_range == tag)
        first = last = 0
        if ranged:
            wanted = asked.strip()
            ok = wanted.startswith("bytes=") and "," not in wanted
            if ok:
                a, _, b = wanted[len("bytes="):].partition("-")
                ok = a.isdigit() and (b.isdigit() or b == "")
            if ok:
                first = int(a)
                last = min(int(b) if b else len(data) - 1, len(data) - 1)
                ok = first <= last
            if not ok:
                return self.plain(416, b"", [("Content-Range", "bytes */%d" % len(data))])
        if not ranged:
            self.send_response(200)
            self.send_header("ETag", tag)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.send_body(200, data)
            return
        shift = 1 if KIND == "badrange" else 0
        part = data[first + shift: last + 1 + shift]
        length = len(part)
        if KIND == "overlong":
            part = data[first: last + 17]  # 16 bytes beyond what it names
        self.send_response(206)
        self.send_header("ETag", tag)
        self.send_header("Accept-Ranges", "bytes")
        if KIND == "encoded":
            self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Range", "bytes %d-%d/%d" % (first + shift, first + shift + length - 1, len(data)))
        self.send_header("Content-Length", str(len(part)))
        self.end_headers()
        self.send_body(206, part)
        if KIND == "replace":
            with lock:
                state["partials"] += 1
                replace_now = state["partials"] == ARG
            if replace_now:
                with open(path + ".new", "wb") as f:
                    f.write(bytes(b ^ 0x5A for b in data))
                os.replace(path + ".new", path)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
if len(sys.argv) > 5:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[4], sys.argv[5])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
