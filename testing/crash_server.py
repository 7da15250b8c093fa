#!/usr/bin/env python3
"""Stand-in crash-report service: receives Sentry-protocol envelopes on 127.0.0.1.

Prints "LISTENING <port>" as its first line. POST /api/<project>/envelope/
stores the envelope when its X-Sentry-Auth key matches --key and answers
{"id": <event id>}. GET /reports lists the stored event payloads, GET
/envelopes the whole stored records (request path and headers, envelope header,
item header, payload). A request in absolute form (as sent through an HTTP
proxy) is accepted too and recorded with "proxied": true. Ends cleanly on SIGTERM
or SIGINT.
"""

import argparse
import json
import re
import signal
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

ENVELOPE_PATH = re.compile(r"^/api/([^/]+)/envelope/?$")
AUTH_KEY = re.compile(r"sentry_key=([^,\s]+)")


class Store:
    def __init__(self, out_path):
        self.lock = threading.Lock()
        self.records = []
        self.out_path = out_path

    def add(self, record):
        with self.lock:
            self.records.append(record)
            if self.out_path:
                with open(self.out_path, "a", encoding="utf-8") as out:
                    out.write(json.dumps(record) + "\n")

    def snapshot(self):
        with self.lock:
            return list(self.records)


def parse_envelope(body):
    """Returns (header, item header, payload) of a one-item envelope."""
    header_line, rest = body.split(b"\n", 1)
    item_line, rest = rest.split(b"\n", 1)
    header = json.loads(header_line)
    item_header = json.loads(item_line)
    length = item_header.get("length")
    payload_bytes = rest[:length] if length is not None else rest.split(b"\n", 1)[0]
    if length is not None and len(payload_bytes) != length:
        raise ValueError("payload shorter than its length")
    return header, item_header, json.loads(payload_bytes)


def make_handler(store, key):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, format, *args):  # noqa: A002 - the base class's name
            pass

        def reply(self, status, document):
            body = json.dumps(document).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if self.path == "/reports":
                self.reply(200, [record["payload"] for record in store.snapshot()])
            elif self.path == "/envelopes":
                self.reply(200, store.snapshot())
            else:
                self.reply(404, {"detail": "not found"})

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            proxied = not self.path.startswith("/")
            path = urlsplit(self.path).path if proxied else self.path
            match = ENVELOPE_PATH.match(path)
            if not match:
                self.reply(404, {"detail": "not found"})
                return
            auth = self.headers.get("X-Sentry-Auth", "")
            found = AUTH_KEY.search(auth)
            if not found or (key is not None and found.group(1) != key):
                self.reply(401, {"detail": "bad sentry_key"})
                return
            try:
                header, item_header, payload = parse_envelope(body)
            except (ValueError, json.JSONDecodeError) as error:
                self.reply(400, {"detail": "bad envelope: %s" % error})
                return
            store.add({
                "project": match.group(1),
                "path": path,
                "proxied": proxied,
                "auth": auth,
                "content_type": self.headers.get("Content-Type", ""),
                "header": header,
                "item_header": item_header,
                "payload": payload,
            })
            self.reply(200, {"id": header.get("event_id")})

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--key", help="the public key that X-Sentry-Auth must carry (any when absent)")
    parser.add_argument("--out", help="a JSONL file that receives each stored envelope as well")
    args = parser.parse_args()

    # SIGTERM and SIGINT are taken by the main thread alone, synchronously: blocked here, before
    # any thread starts, so no handler ever interrupts a thread in the middle of a lock operation.
    stop_signals = {signal.SIGTERM, signal.SIGINT}
    signal.pthread_sigmask(signal.SIG_BLOCK, stop_signals)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(Store(args.out), args.key))
    server.daemon_threads = True
    serving = threading.Thread(target=server.serve_forever)
    serving.start()
    print("LISTENING %d" % server.server_address[1], flush=True)
    signal.sigwait(stop_signals)
    server.shutdown()
    serving.join()
    server.server_close()


if __name__ == "__main__":
    main()
