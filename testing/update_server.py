#!/usr/bin/env python3
"""Stand-in update host for the program's application updates, on 127.0.0.1.

Prints "LISTENING <port>" as its first line. Reads its script, the JSON file
named by --script, at every request, so a test can change the answers between
calls:

  {"check": {"status": 200, "release": {...}},
   "package": {"status": 200, "file": "<path>", "content_length": true,
               "chunk": 4096, "delay_ms": 0}}

GET /releases/... (the update endpoint) answers "check": the release as JSON
with status 200, or an empty answer with any other status (204: no update).
GET /package answers "package": the file's bytes in chunks of "chunk" bytes,
"delay_ms" apart, with a Content-Length unless "content_length" is false (then
the body ends when the connection closes); another status sends no body.
GET /_requests lists every other request received, oldest first:
{"method", "path", "headers"}.
"""

import argparse
import json
import signal
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def make_handler(script_path, requests, lock):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, format, *args):  # noqa: A002 - the base class's name
            pass

        def script(self):
            with open(script_path, encoding="utf-8") as source:
                return json.load(source)

        def empty(self, status):
            self.send_response(status)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def send_json(self, status, value):
            body = json.dumps(value).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):  # noqa: N802 - the base class's name
            if self.path == "/_requests":
                with lock:
                    self.send_json(200, list(requests))
                return
            with lock:
                requests.append({"method": "GET", "path": self.path, "headers": dict(self.headers.items())})
            script = self.script()
            if self.path.startswith("/releases/"):
                check = script.get("check", {"status": 204})
                status = check.get("status", 200)
                if status == 200:
                    self.send_json(200, check["release"])
                else:
                    self.empty(status)
            elif self.path == "/package":
                self.package(script.get("package", {}))
            else:
                self.empty(404)

        def package(self, answer):
            status = answer.get("status", 200)
            if status != 200:
                self.empty(status)
                return
            with open(answer["file"], "rb") as source:
                data = source.read()
            chunk = max(1, answer.get("chunk", 4096))
            delay = answer.get("delay_ms", 0) / 1000.0
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if answer.get("content_length", True):
                self.send_header("Content-Length", str(len(data)))
            else:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            for start in range(0, len(data), chunk):
                if start and delay:
                    time.sleep(delay)
                self.wfile.write(data[start:start + chunk])
                self.wfile.flush()

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--script", required=True)
    args = parser.parse_args()
    requests, lock = [], threading.Lock()
    server = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.script, requests, lock))
    server.daemon_threads = True
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(f"LISTENING {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
