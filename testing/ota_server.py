#!/usr/bin/env python3
"""Stand-in update host for the program's front-end updates, on 127.0.0.1.

Prints "LISTENING <port>" as its first line. Signs with the RSA key file given by
--key (openssl dgst -sha256, PKCS #1 v1.5). Reads its script, the JSON file named
by --script, at every request:

  {"manifest": {"status": 200, "kind": "manifest" | "directive" | "both",
                "manifest": {...} or "manifest_text": "<exact body>",
                "directive": {...} (default {"type": "noUpdateAvailable"}),
                "boundary": "abc123", "content_type": "<replaces the header>",
                "line_end": "\\r\\n" or "\\n", "sign_suffix": "<bytes added before signing>",
                "unsigned": false},
   "assets": {"dir": "<folder>", "delay_ms": 0, "missing": [names], "wrong": [names],
              "drop": [names]}}

GET /api/manifest answers a multipart/mixed body: the signed "manifest" part, the
signed "directive" part, or both (manifest first). "sign_suffix" signs other
bytes than those sent; "unsigned" leaves out the "expo-signature" header.
GET /assets/<name> answers the file <name> of the assets folder after
"delay_ms": 404 for "missing", other bytes for "wrong", and for "drop" the head
with a longer Content-Length and half the body before the connection is closed.
GET /_requests lists the manifest requests received, oldest first: {"path",
"headers": [[name, value], ...] in the order received}.
GET /_stats gives {"asset_requests", "peak"}: asset requests served and the most
that were open at once.
"""

import argparse
import base64
import json
import os
import signal
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def sign(key, data):
    signed = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key], input=data,
                            capture_output=True, check=True)
    return base64.b64encode(signed.stdout).decode()


def make_handler(script_path, key, state):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, format, *args):  # noqa: A002 - the base class's name
            pass

        def script(self):
            # Read again only when the test replaced the file.
            info = os.stat(script_path)
            stamp = (info.st_ino, info.st_mtime_ns)
            with state["lock"]:
                if state.get("stamp") != stamp:
                    with open(script_path, encoding="utf-8") as source:
                        state["script"], state["stamp"] = json.load(source), stamp
                return state["script"]

        def send(self, status, content_type, body):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):  # noqa: N802 - the base class's name
            if self.path == "/_requests":
                with state["lock"]:
                    self.send(200, "application/json", json.dumps(state["requests"]).encode())
            elif self.path == "/_stats":
                with state["lock"]:
                    stats = {"asset_requests": state["asset_requests"], "peak": state["peak"]}
                self.send(200, "application/json", json.dumps(stats).encode())
            elif self.path.startswith("/api/manifest"):
                with state["lock"]:
                    state["requests"].append({"path": self.path, "headers": [list(h) for h in self.headers.items()]})
                self.manifest(self.script().get("manifest", {}))
            elif self.path.startswith("/assets/"):
                with state["lock"]:
                    state["open"] += 1
                    state["peak"] = max(state["peak"], state["open"])
                try:
                    self.asset(self.script().get("assets", {}), self.path[len("/assets/"):].split("?")[0])
                finally:
                    with state["lock"]:
                        state["open"] -= 1
                        state["asset_requests"] += 1
            else:
                self.send(404, "text/plain", b"Not Found")

        def part(self, answer, name, body, end):
            headers = ["Content-Type: application/json", f'Content-Disposition: form-data; name="{name}"']
            if not answer.get("unsigned", False):
                signature = sign(key, body + answer.get("sign_suffix", "").encode())
                headers.append(f'expo-signature: sig="{signature}", keyid="main", alg="rsa-v1_5-sha256"')
            return end.join(h.encode() for h in headers) + end + end + body + end

        def manifest(self, answer):
            boundary = answer.get("boundary", "halvane-boundary")
            end = answer.get("line_end", "\r\n").encode()
            kind = answer.get("kind", "manifest")
            parts = []
            if kind in ("manifest", "both"):
                text = answer.get("manifest_text")
                body = text.encode() if text is not None else json.dumps(answer.get("manifest", {}), separators=(",", ":")).encode()
                parts.append(self.part(answer, "manifest", body, end))
            if kind in ("directive", "both"):
                body = json.dumps(answer.get("directive", {"type": "noUpdateAvailable"}), separators=(",", ":")).encode()
                parts.append(self.part(answer, "directive", body, end))
            delimiter = b"--" + boundary.encode()
            body = b"".join(delimiter + end + part for part in parts) + delimiter + b"--" + end
            content_type = answer.get("content_type", f"multipart/mixed; boundary={boundary}")
            self.send(answer.get("status", 200), content_type, body)

        def asset(self, answer, name):
            time.sleep(answer.get("delay_ms", 0) / 1000.0)
            if name in answer.get("missing", []) or "/" in name or name.startswith("."):
                self.send(404, "text/plain", b"Not Found")
                return
            with open(f"{answer['dir']}/{name}", "rb") as source:
                data = source.read()
            if name in answer.get("wrong", []):
                data = b"not " + data
            if name in answer.get("drop", []):
                self.send_response(200)
                self.send_header("Content-Length", str(len(data) + 1000))
                self.end_headers()
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                self.close_connection = True
                return
            self.send(200, "application/octet-stream", data)

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--script", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    state = {"lock": threading.Lock(), "requests": [], "open": 0, "peak": 0, "asset_requests": 0}
    server = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.script, args.key, state))
    server.daemon_threads = True
    server.request_queue_size = 64
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(f"LISTENING {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
