#!/usr/bin/env python3
"""Stand-in for the provider's backend that the web front end talks to, on 127.0.0.1.

Two listeners: plain HTTP on --port (0: the system picks) for the API, and HTTPS on
a port the system picks for the event stream ("/sse"), with the certificate in
--tls-dir ("server.pem", "server.key", made at test time; see make_test_ca).
Prints "LISTENING <http port>" as its first line.

The app config names the event stream's host "localhost", on the default HTTPS port
as the provider's hosts are (the only HTTPS port the program lets the page reach): the
plain listener is also an HTTPS proxy whose CONNECT to "localhost:443" leads to the
event stream's listener, so a program run with HTTPS_PROXY=http://127.0.0.1:<http
port> reaches it (and the certificate, made for "localhost", stays checked end to end).

Every endpoint the front end calls answers a built-in default; the JSON file named
by --script, read at every request, replaces answers per route:

  {"routes": {"POST /api/onboarding": {"status": 200, "body": {...}}, ...},
   "servers": [...],               # the app config's server list
   "sse_status": 200}              # the event stream's status (401, 429, ...)

A body that is a text is sent as it is. With --relay-port, every request below
"/relay/<subdomain>" (the test build's speed-test relay URL) is passed on, streamed both
ways and not recorded, to the stand-in speed-test relay on that port as the path after the
subdomain, with its Origin, content and preflight headers; the relay's status, content, cache
and CORS headers come back. Without it those paths answer 404. Control endpoints (not recorded):
GET /_requests lists every request received, oldest first: {"method", "path",
"query", "headers", "body"} (the body parsed as JSON when it is JSON);
GET /_info answers {"http_port", "sse_port", "streams"} (open event streams);
POST /_events {"eventName", "data"} sends one "GenericEvent" to every open
stream; POST /_push {"title", "body"} sends one "push_notification" event.
"""

import argparse
import http.client
import json
import os
import queue
import signal
import socket
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

APP_ID = "k3mq7tw2pxr9dn4hvc6yl8gzsa"
RELAY_PREFIX = "/relay/"
RELAY_BLOCK = 64 * 1024
RELAY_REQUEST_HEADERS = ("Origin", "Content-Type", "Content-Length", "Access-Control-Request-Method",
                         "Access-Control-Request-Headers")
RELAY_ANSWER_HEADERS = ("Content-Type", "Content-Length", "Cache-Control", "Vary", "Access-Control-Allow-Origin",
                        "Access-Control-Allow-Methods", "Access-Control-Allow-Headers", "Access-Control-Max-Age")
DEVICE_DOMAIN = "device.halvane.app"
# The event stream's host in the app config, reached through the CONNECT tunnel.
SSE_HOST = "localhost"

# A country with one location is that location: the same relay subdomain (its ping and region id).
SERVERS = [
    {"ip": "10.20.0.1", "country-iso-code": "DE", "country": "Germany", "city": "Frankfurt", "flag": "DE",
     "name": "Frankfurt", "hostname": "de-fra.example", "name-pretty": "Germany", "smart": True, "category": [],
     "subdomain": "de-fra-1",
     "locations": [{"ip": "10.20.0.2", "country-iso-code": "DE", "country": "Germany", "city": "Frankfurt",
                    "flag": "DE", "name": "Frankfurt", "hostname": "de-fra-1.example", "subdomain": "de-fra-1"}]},
    {"ip": "10.30.0.1", "country-iso-code": "FR", "country": "France", "city": "Paris", "flag": "FR",
     "name": "Paris", "hostname": "fr-par.example", "name-pretty": "France", "smart": True, "category": [],
     "subdomain": "fr-par-1",
     "locations": [{"ip": "10.30.0.2", "country-iso-code": "FR", "country": "France", "city": "Paris",
                    "flag": "FR", "name": "Paris", "hostname": "fr-par-1.example", "subdomain": "fr-par-1"}]},
]

OPENVPN_TEXT = "client\ndev tun\nproto udp\nremote 10.20.0.2 1194\nauth-user-pass\nverb 3\n"


def encoded(text):
    """The configuration text as the backend sends it: standard Base64, reversed."""
    import base64
    return base64.b64encode(text.encode("latin-1")).decode()[::-1]


def defaults(state, route):
    """The built-in answer of a route, or None for an unknown one."""
    token = state["token"]
    user = {"id": 1, "name": "Device", "email": "d1@" + DEVICE_DOMAIN, "password": "device-password"}
    answers = {
        "GET /api/appconfig.json": {"data": {
            "app_config": {"request": {"refreshIn": 3600000}, "isLoginRequired": False, "showAvatar": False,
                           "BRANDING": "halvane.example",
                           "api": {"appId": APP_ID, "fqdn_api": "http://127.0.0.1:%d" % state["http_port"],
                                   "fqdn_www": "http://127.0.0.1:%d" % state["http_port"]},
                           "sse": [SSE_HOST]},
            "server": state["servers"], "user": {"devices": []}}, "devBuild": False},
        "POST /api/check_version": {"isSupported": True},
        "POST /api/onboarding": {"onboardingCompleted": True, "auth_token": token, "user": user},
        "POST /api/auth/get_token": {"auth_token": token, "user": user},
        "POST /api/auth/register": {"auth_token": token, "user": user},
        "POST /api/auth/external": {"auth_token": token, "user": user},
        "POST /api/auth/verify_token": {"status": "ok", "user": user},
        "POST /api/otp": {"sessionID": "otp-session", "clearingID": "otp-clearing"},
        "POST /api/otp/setpassword": {},
        "POST /api/device/login": {"auth_token": token, "user": {"id": 2, "name": "Linked", "email": "linked@example.org"}},
        "POST /api/device/logout": {},
        "POST /api/device/connectcode": {"code": "123456", "session": "link-session"},
        "POST /api/device/connectcode/refresh": {},
        "POST /api/device/pushtoken": {},
        "POST /api/wireguard/create": {"config": {"ip": "10.7.0.2", "name": "wg-device"}},
        "POST /api/wireguard/get": {
            "interface": {"address": "10.7.0.2/32", "dns": "10.7.0.1"},
            "peer": {"public_key": "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=", "preshared_key": "",
                     "endpoint": "10.20.0.2:51820", "allowed_ips": "0.0.0.0/0", "keep_alive": 25}},
        "POST /api/ovpn/create": {"config": encoded(OPENVPN_TEXT)},
        "POST /api/shadowsocks/create": {"config": encoded(json.dumps({"server": "10.20.0.2", "server_port": 8388,
                                                                        "method": "aes-256-gcm", "password": "x"}))},
        "GET /api/speedtest/server": {"server": [{"subdomain": "de-fra-1"}]},
        "GET /ipinfo.json": {"ip": "203.0.113.7", "country": "DE"},
    }
    return answers.get(route)


class Backend:
    def __init__(self, script_path):
        self.script_path = script_path
        self.lock = threading.Lock()
        self.requests = []
        self.streams = []
        self.relay_port = 0
        self.state = {"token": "token-" + os.urandom(8).hex(), "http_port": 0, "sse_port": 0, "servers": SERVERS}

    def script(self):
        try:
            with open(self.script_path, encoding="utf-8") as source:
                return json.load(source)
        except (OSError, ValueError):
            return {}

    def broadcast(self, text):
        with self.lock:
            for stream in self.streams:
                stream.put(text)


def pipe(source, target):
    """Copies one side of a tunnel to the other until it ends, then ends the other's writing."""
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    finally:
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def make_handler(backend):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, format, *args):  # noqa: A002 - the base class's name
            pass

        def answer(self, status, body, content_type="application/json"):
            data = body.encode() if isinstance(body, str) else json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def read_body(self):
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length) if length else b""
            try:
                return json.loads(raw) if raw else None
            except ValueError:
                return raw.decode("utf-8", "replace")

        relay = None  # this page connection's own connection to the relay, kept between requests

        def relay_connection(self):
            if self.relay is None:
                # Head and body go out as separate writes on both sides: without Nagle's algorithm
                # the body never waits for the delayed acknowledgement of the head.
                self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                self.relay = http.client.HTTPConnection("127.0.0.1", backend.relay_port, timeout=60)
                self.relay.connect()
                self.relay.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            return self.relay

        def drop_relay(self):
            if self.relay is not None:
                self.relay.close()
                self.relay = None

        def finish(self):
            self.drop_relay()
            super().finish()

        def pass_to_relay(self, method):
            """Sends the request on to the relay and its answer back, block by block, so that the
            relay's rate limit is what the page measures."""
            rest = urlsplit(self.path).path[len(RELAY_PREFIX):]
            target = self.path[len(RELAY_PREFIX) + rest.find("/"):] if "/" in rest else "/"
            try:
                relay = self.relay_connection()
                relay.putrequest(method, target, skip_accept_encoding=True)
                for name in RELAY_REQUEST_HEADERS:
                    if name in self.headers:
                        relay.putheader(name, self.headers[name])
                relay.endheaders()
                remaining = int(self.headers.get("Content-Length") or 0)
                while remaining > 0:
                    part = self.rfile.read1(min(RELAY_BLOCK, remaining))
                    if not part:
                        break
                    relay.send(part)
                    remaining -= len(part)
                answer = relay.getresponse()
                self.send_response(answer.status)
                for name in RELAY_ANSWER_HEADERS:
                    value = answer.getheader(name)
                    if value is not None:
                        self.send_header(name, value)
                self.end_headers()
                while method != "HEAD":
                    block = answer.read1(RELAY_BLOCK)
                    if not block:
                        break
                    self.wfile.write(block)
                answer.close()  # read to its end: the connection can carry the next request
                if answer.will_close:
                    self.drop_relay()
            except (OSError, http.client.HTTPException):  # the page stopped reading or the relay went away
                self.drop_relay()
                self.close_connection = True

        def handle_any(self, method):
            url = urlsplit(self.path)
            if url.path.startswith(RELAY_PREFIX):
                if backend.relay_port:
                    return self.pass_to_relay(method)
                self.read_body()
                return self.answer(404, {"error": "no relay"})
            if method not in ("GET", "POST"):
                return self.send_error(501, "Unsupported method (%r)" % method)
            body = self.read_body() if method == "POST" else None
            if url.path == "/_requests":
                with backend.lock:
                    return self.answer(200, list(backend.requests))
            if url.path == "/_info":
                with backend.lock:
                    return self.answer(200, {"http_port": backend.state["http_port"],
                                             "sse_port": backend.state["sse_port"], "streams": len(backend.streams)})
            if url.path == "/_events":
                backend.broadcast("event: GenericEvent\ndata: %s\n\n" % json.dumps(body))
                return self.answer(200, {})
            if url.path == "/_push":
                backend.broadcast("event: push_notification\ndata: %s\n\n" % json.dumps(body))
                return self.answer(200, {})
            with backend.lock:
                backend.requests.append({"method": method, "path": url.path, "query": parse_qs(url.query),
                                         "headers": dict(self.headers.items()), "body": body})
            script = backend.script()
            if url.path == "/sse":
                return self.stream(script.get("sse_status", 200))
            route = "%s %s" % (method, url.path)
            with backend.lock:
                backend.state["servers"] = script.get("servers", SERVERS)
                reply = script.get("routes", {}).get(route)
                if reply is None:
                    found = defaults(backend.state, route)
                    reply = None if found is None else {"status": 200, "body": found}
            if reply is None:
                return self.answer(404, {"error": "not found"})
            return self.answer(reply.get("status", 200), reply.get("body", {}))

        def stream(self, status):
            if status != 200:
                return self.answer(status, "SSE refused", "text/plain")
            events = queue.Queue()
            with backend.lock:
                backend.streams.append(events)
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Cache-Control", "no-cache")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            try:
                self.wfile.write(b": open\n\n")
                self.wfile.flush()
                while True:
                    try:
                        text = events.get(timeout=1.0)
                    except queue.Empty:
                        text = ": ping\n\n"
                    self.wfile.write(text.encode())
                    self.wfile.flush()
            except OSError:
                pass
            finally:
                with backend.lock:
                    backend.streams.remove(events)

        def do_CONNECT(self):  # noqa: N802 - the base class's name
            if self.path != SSE_HOST + ":443":
                return self.answer(403, "no tunnel to " + self.path, "text/plain")
            try:
                upstream = socket.create_connection(("127.0.0.1", backend.state["sse_port"]))
            except OSError as error:
                return self.answer(502, str(error), "text/plain")
            self.send_response(200, "Connection established")
            self.end_headers()
            self.wfile.flush()
            self.close_connection = True
            back = threading.Thread(target=pipe, args=(upstream, self.connection), daemon=True)
            back.start()
            pipe(self.connection, upstream)
            back.join()
            upstream.close()

        def do_GET(self):  # noqa: N802 - the base class's name
            self.handle_any("GET")

        def do_POST(self):  # noqa: N802 - the base class's name
            self.handle_any("POST")

        def do_HEAD(self):  # noqa: N802 - the base class's name
            self.handle_any("HEAD")

        def do_OPTIONS(self):  # noqa: N802 - the base class's name
            self.handle_any("OPTIONS")

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--tls-dir", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--relay-port", type=int, default=0)
    options = parser.parse_args()

    backend = Backend(options.script)
    backend.relay_port = options.relay_port
    handler = make_handler(backend)
    plain = ThreadingHTTPServer(("127.0.0.1", options.port), handler)
    secure = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(options.tls_dir, "server.pem"), os.path.join(options.tls_dir, "server.key"))
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    for server in (plain, secure):
        server.daemon_threads = True
    backend.state["http_port"] = plain.server_address[1]
    backend.state["sse_port"] = secure.server_address[1]

    def stop(*_):
        threading.Thread(target=lambda: (plain.shutdown(), secure.shutdown()), daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    threading.Thread(target=secure.serve_forever, daemon=True).start()
    print("LISTENING %d" % plain.server_address[1], flush=True)
    plain.serve_forever()
    sys.exit(0)


if __name__ == "__main__":
    main()
