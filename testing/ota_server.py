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
GET /_stats gives {"asset_requests", "peak", "asset_connections"}: asset requests
served, the most that were open at once, and the connections that carried them.

One thread serves every connection (asyncio), with HTTP/1.1 keep-alive, so a delay holds
only its own request and many requests at once cost the host next to nothing.
"""

import argparse
import asyncio
import base64
import json
import os
import signal

REASONS = {200: "OK", 404: "Not Found", 500: "Internal Server Error"}


class Host:
    def __init__(self, script_path, key):
        self.script_path = script_path
        self.key = key
        self.script_stamp = None
        self.script_value = {}
        self.requests = []
        self.open = 0
        self.peak = 0
        self.asset_requests = 0
        self.asset_connections = 0

    def script(self):
        # Read again only when the test replaced the file.
        info = os.stat(self.script_path)
        stamp = (info.st_ino, info.st_mtime_ns)
        if self.script_stamp != stamp:
            with open(self.script_path, encoding="utf-8") as source:
                self.script_value, self.script_stamp = json.load(source), stamp
        return self.script_value

    async def sign(self, data):
        process = await asyncio.create_subprocess_exec(
            "openssl", "dgst", "-sha256", "-sign", self.key,
            stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE)
        signed, _ = await process.communicate(data)
        if process.returncode != 0:
            raise RuntimeError("openssl dgst failed")
        return base64.b64encode(signed).decode()

    async def serve(self, reader, writer):
        try:
            connection = {"assets": False}
            while await self.exchange(reader, writer, connection):
                pass
        except (ConnectionError, asyncio.IncompleteReadError, ValueError):
            pass
        finally:
            writer.close()

    async def exchange(self, reader, writer, connection):
        """Answers one request; whether the connection stays open for the next."""
        line = await reader.readline()
        if not line:
            return False
        _method, path, version = line.decode("latin-1").rstrip("\r\n").split(" ", 2)
        headers = []
        while True:
            field = await reader.readline()
            if field in (b"\r\n", b"\n", b""):
                break
            name, _, value = field.decode("latin-1").rstrip("\r\n").partition(":")
            headers.append([name, value.strip(" \t")])
        length = next((int(v) for n, v in headers if n.lower() == "content-length"), 0)
        if length:
            await reader.readexactly(length)
        keep = version == "HTTP/1.1" and not any(
            n.lower() == "connection" and v.lower() == "close" for n, v in headers)
        return await self.route(path, headers, writer, connection) and keep

    async def send(self, writer, status, content_type, body):
        head = (f"HTTP/1.1 {status} {REASONS.get(status, 'Status')}\r\nContent-Type: {content_type}\r\n"
                f"Content-Length: {len(body)}\r\n\r\n")
        writer.write(head.encode() + body)
        await writer.drain()
        return True

    async def route(self, path, headers, writer, connection):
        if path == "/_requests":
            return await self.send(writer, 200, "application/json", json.dumps(self.requests).encode())
        if path == "/_stats":
            stats = {"asset_requests": self.asset_requests, "peak": self.peak,
                     "asset_connections": self.asset_connections}
            return await self.send(writer, 200, "application/json", json.dumps(stats).encode())
        if path.startswith("/api/manifest"):
            self.requests.append({"path": path, "headers": headers})
            return await self.manifest(writer, self.script().get("manifest", {}))
        if path.startswith("/assets/"):
            if not connection["assets"]:
                connection["assets"] = True
                self.asset_connections += 1
            self.open += 1
            self.peak = max(self.peak, self.open)
            try:
                return await self.asset(writer, self.script().get("assets", {}), path[len("/assets/"):].split("?")[0])
            finally:
                self.open -= 1
                self.asset_requests += 1
        return await self.send(writer, 404, "text/plain", b"Not Found")

    async def part(self, answer, name, body, end):
        headers = ["Content-Type: application/json", f'Content-Disposition: form-data; name="{name}"']
        if not answer.get("unsigned", False):
            signature = await self.sign(body + answer.get("sign_suffix", "").encode())
            headers.append(f'expo-signature: sig="{signature}", keyid="main", alg="rsa-v1_5-sha256"')
        return end.join(h.encode() for h in headers) + end + end + body + end

    async def manifest(self, writer, answer):
        boundary = answer.get("boundary", "halvane-boundary")
        end = answer.get("line_end", "\r\n").encode()
        kind = answer.get("kind", "manifest")
        parts = []
        if kind in ("manifest", "both"):
            text = answer.get("manifest_text")
            body = text.encode() if text is not None else json.dumps(answer.get("manifest", {}), separators=(",", ":")).encode()
            parts.append(await self.part(answer, "manifest", body, end))
        if kind in ("directive", "both"):
            body = json.dumps(answer.get("directive", {"type": "noUpdateAvailable"}), separators=(",", ":")).encode()
            parts.append(await self.part(answer, "directive", body, end))
        delimiter = b"--" + boundary.encode()
        body = b"".join(delimiter + end + part for part in parts) + delimiter + b"--" + end
        content_type = answer.get("content_type", f"multipart/mixed; boundary={boundary}")
        return await self.send(writer, answer.get("status", 200), content_type, body)

    async def asset(self, writer, answer, name):
        await asyncio.sleep(answer.get("delay_ms", 0) / 1000.0)
        if name in answer.get("missing", []) or "/" in name or name.startswith("."):
            return await self.send(writer, 404, "text/plain", b"Not Found")
        with open(f"{answer['dir']}/{name}", "rb") as source:
            data = source.read()
        if name in answer.get("wrong", []):
            data = b"not " + data
        if name in answer.get("drop", []):
            writer.write(f"HTTP/1.1 200 OK\r\nContent-Length: {len(data) + 1000}\r\n\r\n".encode())
            writer.write(data[: len(data) // 2])
            await writer.drain()
            return False
        return await self.send(writer, 200, "application/octet-stream", data)


async def run(args):
    host = Host(args.script, args.key)
    server = await asyncio.start_server(host.serve, "127.0.0.1", 0, backlog=128)
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    print(f"LISTENING {server.sockets[0].getsockname()[1]}", flush=True)
    async with server:
        await stop.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--script", required=True)
    parser.add_argument("--key", required=True)
    asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    main()
