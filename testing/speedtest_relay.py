#!/usr/bin/env python3
"""Stand-in speed-test relay for the front end's speed test and server pings, on 127.0.0.1.

Prints "LISTENING <port>" as its first line.

HEAD or GET /speedtest/ping.txt answers a small text file.
GET /speedtest/250mb.bin sends 250 MB (262144000 bytes) of zeros.
POST /speedtest/null reads and drops the request body, then answers 200 with no body.
POST /api/speedtest records its JSON body as a reported result.
OPTIONS on any of these paths answers a CORS preflight.

Answers carry CORS headers only for requests whose Origin is the allowed origin (--origin,
"halvane-app://localhost" by default); a preflight from any other origin is answered 403.

--rate-mbit N limits the bytes sent by downloads and the bytes read from uploads, each
direction on its own and shared by all connections, to N megabits (10^6 bits) per second;
0 (the default) does not limit.

With --tls-cert and --tls-key (PEM files) it speaks HTTPS instead of HTTP.

GET /_requests lists every request except these look-ups, oldest first:
{"method", "path", "origin"}; GET /_results lists the reported results.
"""

import argparse
import json
import signal
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DOWNLOAD_SIZE = 250 * 1024 * 1024
BLOCK = 64 * 1024
BURST = 4 * BLOCK
PATHS = ("/speedtest/ping.txt", "/speedtest/250mb.bin", "/speedtest/null", "/api/speedtest")
# The request headers of the front end's API calls (the result report).
ALLOWED_HEADERS = ("Content-Type, x-app-id, x-request-id, x-device, x-os, x-os-version, x-native-version, x-version, "
                   "x-id, x-name, x-agent, x-auth-token")


class TokenBucket:
    """At most `rate` bytes a second over time. Up to BURST bytes may go at once, so that a
    sender that was woken late catches up instead of losing the time."""

    def __init__(self, bytes_per_second):
        self.rate = bytes_per_second
        self.lock = threading.Lock()
        self.next_free = time.monotonic()

    def take(self, count):
        if self.rate <= 0:
            return
        with self.lock:
            now = time.monotonic()
            start = max(self.next_free, now - BURST / self.rate)
            self.next_free = start + count / self.rate
            wait = self.next_free - now
        if wait > 0:
            time.sleep(wait)


def make_handler(origin, download, upload, log, results, lock):
    zeros = bytes(BLOCK)

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        disable_nagle_algorithm = True
        rbufsize = 4 * BLOCK

        def log_message(self, format, *args):  # noqa: A002 - the base class's name
            pass

        def route(self):
            return self.path.split("?", 1)[0]

        def record(self):
            with lock:
                log.append({"method": self.command, "path": self.path, "origin": self.headers.get("Origin")})

        def cors(self):
            if self.headers.get("Origin") == origin:
                self.send_header("Access-Control-Allow-Origin", origin)
                self.send_header("Vary", "Origin")

        def answer(self, status, body=b"", content_type="text/plain", head=False):
            self.send_response(status)
            self.cors()
            self.send_header("Content-Type", content_type)
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if body and not head:
                self.wfile.write(body)

        def send_json(self, value):
            self.answer(200, json.dumps(value).encode(), "application/json")

        def read_body(self, bucket, keep):
            remaining = int(self.headers.get("Content-Length", "0") or 0)
            kept = []
            while remaining > 0:
                part = self.rfile.read1(min(BLOCK, remaining))
                if not part:
                    break
                bucket.take(len(part))
                if keep:
                    kept.append(part)
                remaining -= len(part)
            return b"".join(kept)

        def do_OPTIONS(self):  # noqa: N802 - the base class's name
            self.record()
            if self.route() not in PATHS or self.headers.get("Origin") != origin:
                self.answer(403 if self.route() in PATHS else 404)
                return
            self.send_response(204)
            self.cors()
            self.send_header("Access-Control-Allow-Methods", "GET, HEAD, POST, OPTIONS")
            self.send_header("Access-Control-Allow-Headers", ALLOWED_HEADERS)
            self.send_header("Access-Control-Max-Age", "600")
            self.send_header("Content-Length", "0")
            self.end_headers()

        def do_HEAD(self):  # noqa: N802 - the base class's name
            self.record()
            if self.route() == "/speedtest/ping.txt":
                self.answer(200, b"pong\n", head=True)
            else:
                self.answer(404, head=True)

        def do_GET(self):  # noqa: N802 - the base class's name
            if self.path in ("/_requests", "/_results"):
                with lock:
                    self.send_json(list(log if self.path == "/_requests" else results))
                return
            self.record()
            route = self.route()
            if route == "/speedtest/ping.txt":
                self.answer(200, b"pong\n")
            elif route == "/speedtest/250mb.bin":
                self.send_download()
            else:
                self.answer(404)

        def send_download(self):
            self.send_response(200)
            self.cors()
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Length", str(DOWNLOAD_SIZE))
            self.end_headers()
            sent = 0
            try:
                while sent < DOWNLOAD_SIZE:
                    count = min(BLOCK, DOWNLOAD_SIZE - sent)
                    download.take(count)
                    self.wfile.write(zeros[:count])
                    sent += count
            except OSError:  # the reader went away (a stopped test); TLS reports it as an SSLError
                self.close_connection = True

        def do_POST(self):  # noqa: N802 - the base class's name
            self.record()
            route = self.route()
            if route == "/speedtest/null":
                self.read_body(upload, keep=False)
                self.answer(200)
            elif route == "/api/speedtest":
                body = self.read_body(TokenBucket(0), keep=True)
                try:
                    result = json.loads(body or b"null")
                except ValueError:
                    self.answer(400)
                    return
                with lock:
                    results.append(result)
                self.send_json({"success": True})
            else:
                self.answer(404)

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--origin", default="halvane-app://localhost")
    parser.add_argument("--rate-mbit", type=float, default=0.0)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()
    rate = args.rate_mbit * 1e6 / 8
    log, results, lock = [], [], threading.Lock()
    handler = make_handler(args.origin, TokenBucket(rate), TokenBucket(rate), log, results, lock)
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(f"LISTENING {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
