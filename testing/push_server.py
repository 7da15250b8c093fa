#!/usr/bin/env python3
"""Stand-in push service (Firebase Cloud Messaging) on 127.0.0.1.

Prints "LISTENING <port>" as its first line: the HTTP port of the check-in,
the registration endpoints and the test's controls. The MCS endpoint listens
with TLS (--cert, --key: a certificate the test made for 127.0.0.1) on a
second port, which GET /_info gives as {"mcs_port": n}.

HTTP (plain, so the registration's requests can be inspected):
  POST /checkin                       protobuf check-in; answers android_id (7)
                                      and security_token (8), new ones for a
                                      first check-in, else the device's own
  POST /c2dm/register3                "token=<gcm token>"
  POST /v1/projects/<p>/installations {"authToken": {"token": ...}, ...}
  POST /v1/projects/<p>/registrations {"token": "fcm-token-<n>"}
  GET  /_requests                     every request above, oldest first:
                                      {"path", "headers", "body"} (protobuf
                                      bodies as hex, forms and JSON decoded)
  POST /_fail {"checkin"|"register"|"install"|"registration": bool, "login_error": bool}
                                      failure switches (status 500; a login
                                      answer that carries an error)
  GET  /_logins                       every login the MCS side decoded:
                                      {"fields": {number: [values...]}, "setting": [[name, value]]}
  GET  /_mcs                          {"connections": n, "open": bool,
                                       "frames": [tags the client sent],
                                       "acks": n (heartbeat acks the client sent),
                                       "last_sent_ns": see "data"}
  POST /_mcs {"action": ...}          on the newest connection:
      "ping"      a heartbeat ping
      "data"      a data message stanza: "persistent_id" (optional),
                  "app_data" [[key, value], ...], "raw_data" (hex, optional);
                  with "count" n, n stanzas at once whose ids end in "-<i>"
                  ("last_sent_ns" of GET /_mcs: CLOCK_MONOTONIC when sent)
      "close"     a close frame, then the connection is closed
      "drop"      the connection is closed without a frame
      "garbage"   a data message frame whose payload does not decode
      "silent"    from now on the client's heartbeat pings are not answered
      "other"     a frame with "tag" and "payload" (hex)
"""

import argparse
import json
import select
import signal
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl


def varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def field_bytes(number, data):
    return varint((number << 3) | 2) + varint(len(data)) + data


def field_varint(number, value):
    return varint(number << 3) + varint(value)


def field_fixed64(number, value):
    return varint((number << 3) | 1) + value.to_bytes(8, "little")


def take_varint(data, pos):
    value = 0
    shift = 0
    while True:
        if pos >= len(data) or shift > 63:
            raise ValueError("truncated varint")
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, pos


def fields(data):
    """Yields (number, wire type, value) of a protobuf message."""
    pos = 0
    while pos < len(data):
        key, pos = take_varint(data, pos)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, pos = take_varint(data, pos)
        elif wire == 1:
            value = int.from_bytes(data[pos:pos + 8], "little")
            pos += 8
        elif wire == 2:
            length, pos = take_varint(data, pos)
            value = data[pos:pos + length]
            if len(value) != length:
                raise ValueError("truncated field")
            pos += length
        elif wire == 5:
            value = int.from_bytes(data[pos:pos + 4], "little")
            pos += 4
        else:
            raise ValueError("wire type %d" % wire)
        yield number, wire, value


class Service:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []
        self.failures = {}
        self.devices = {}
        self.counter = 0
        self.logins = []
        self.connections = 0
        self.connection = None
        self.frames = []
        self.acks = 0
        self.silent = False
        self.last_sent_ns = 0

    def next_number(self):
        with self.lock:
            self.counter += 1
            return self.counter

    def failing(self, name):
        with self.lock:
            return bool(self.failures.get(name))


def make_handler(service):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, format, *args):  # noqa: A002 - the base class's name
            pass

        def reply(self, status, body=b"", content_type="application/json"):
            if isinstance(body, (dict, list)):
                body = json.dumps(body).encode()
            elif isinstance(body, str):
                body = body.encode()
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def body(self):
            return self.rfile.read(int(self.headers.get("Content-Length", "0")))

        def record(self, body):
            content_type = self.headers.get("Content-Type", "")
            if "protobuf" in content_type:
                shown = body.hex()
            elif "form" in content_type:
                shown = dict(parse_qsl(body.decode()))
            else:
                shown = json.loads(body or b"null")
            with service.lock:
                service.requests.append({"path": self.path, "headers": dict(self.headers.items()), "body": shown})

        def do_GET(self):  # noqa: N802 - the base class's name
            with service.lock:
                if self.path == "/_requests":
                    answer = list(service.requests)
                elif self.path == "/_logins":
                    answer = list(service.logins)
                elif self.path == "/_info":
                    answer = {"mcs_port": self.server.mcs_port}
                elif self.path == "/_mcs":
                    answer = {"connections": service.connections, "open": service.connection is not None,
                              "frames": list(service.frames), "acks": service.acks,
                              "last_sent_ns": service.last_sent_ns}
                else:
                    answer = None
            if answer is None:
                self.reply(404, {})
            else:
                self.reply(200, answer)

        def do_POST(self):  # noqa: N802 - the base class's name
            body = self.body()
            if self.path == "/_fail":
                with service.lock:
                    service.failures.update(json.loads(body))
                self.reply(200, {})
                return
            if self.path == "/_mcs":
                ok = mcs_action(service, json.loads(body))
                self.reply(200 if ok else 409, {})
                return
            self.record(body)
            if self.path == "/checkin":
                self.checkin(body)
            elif self.path == "/c2dm/register3":
                if service.failing("register"):
                    self.reply(200, "Error=PHONE_REGISTRATION_ERROR", "text/plain")
                else:
                    self.reply(200, "token=gcm-%d" % service.next_number(), "text/plain")
            elif self.path.endswith("/installations"):
                if service.failing("install"):
                    self.reply(500, {"error": {"code": 500}})
                else:
                    n = service.next_number()
                    self.reply(200, {"name": "installation-%d" % n, "fid": "fid-%d" % n,
                                     "refreshToken": "refresh-%d" % n,
                                     "authToken": {"token": "auth-%d" % n, "expiresIn": "604800s"}})
            elif self.path.endswith("/registrations"):
                if service.failing("registration"):
                    self.reply(500, {"error": {"code": 500}})
                else:
                    self.reply(200, {"token": "fcm-token-%d" % service.next_number()})
            else:
                self.reply(404, {})

        def checkin(self, body):
            if service.failing("checkin"):
                self.reply(500, b"", "application/x-protobuf")
                return
            android_id = 0
            security_token = 0
            for number, _, value in fields(body):
                if number == 2:
                    android_id = value
                elif number == 13:
                    security_token = value
            if android_id == 0:
                android_id = 4000000000000000000 + service.next_number()
                security_token = 18000000000000000000 + service.next_number()
            answer = field_varint(1, 1) + field_fixed64(7, android_id) + field_fixed64(8, security_token)
            self.reply(200, answer, "application/x-protobuf")

    return Handler


def frame(tag, payload):
    return bytes([tag]) + varint(len(payload)) + payload


class Channel:
    """One TLS connection used by two threads: its reader and the test's actions. An SSL object must
    not be used by two threads at once, so every read, write and the close run under one lock; the
    socket is non-blocking and the reader waits for input outside the lock."""

    def __init__(self, conn):
        self.conn = conn
        self.lock = threading.Lock()
        self.closed = False
        conn.setblocking(False)

    def recv(self, count):
        while True:
            with self.lock:
                if self.closed:
                    raise EOFError()
                try:
                    data = self.conn.recv(count)
                except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                    data = None
            if data is None:
                select.select([self.conn], [], [], 0.05)
                continue
            if not data:
                raise EOFError()
            return data

    def send(self, data):
        with self.lock:
            if self.closed:
                return False
            view = memoryview(data)
            try:
                while view:
                    try:
                        view = view[self.conn.send(view):]
                    except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                        select.select([self.conn], [self.conn], [], 0.05)
            except OSError:
                return False
            return True

    def close(self):
        with self.lock:
            if self.closed:
                return
            self.closed = True
            try:
                self.conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.conn.close()


def send(service, data):
    with service.lock:
        channel = service.connection
    return channel is not None and channel.send(data)


def close_connection(service):
    with service.lock:
        channel, service.connection = service.connection, None
    if channel is None:
        return False
    channel.close()
    return True


def data_stanza(command, persistent_id):
    stanza = field_bytes(2, b"message-id") + field_bytes(3, b"60318527794") + field_bytes(5, b"org.chromium.linux")
    for key, value in command.get("app_data", []):
        stanza += field_bytes(7, field_bytes(1, key.encode()) + field_bytes(2, value.encode()))
    if persistent_id is not None:
        stanza += field_bytes(9, persistent_id.encode())
    if command.get("raw_data") is not None:
        stanza += field_bytes(21, bytes.fromhex(command["raw_data"]))
    return stanza


def mcs_action(service, command):
    action = command.get("action")
    if action == "ping":
        return send(service, frame(0, b""))
    if action == "data":
        count = command.get("count", 1)
        frames = b""
        for index in range(count):
            persistent_id = command.get("persistent_id")
            if persistent_id is not None and count > 1:
                persistent_id += "-%d" % index
            frames += frame(8, data_stanza(command, persistent_id))
        with service.lock:
            service.last_sent_ns = time.monotonic_ns()
        return send(service, frames)
    if action == "close":
        sent = send(service, frame(4, b""))
        return close_connection(service) and sent
    if action == "drop":
        return close_connection(service)
    if action == "garbage":
        return send(service, frame(8, b"\x0a\xff\xff\xff"))
    if action == "silent":
        with service.lock:
            service.silent = True
        return True
    if action == "other":
        return send(service, frame(command["tag"], bytes.fromhex(command.get("payload", ""))))
    return False


def read_exact(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise EOFError()
        data += chunk
    return data


def read_frame(conn):
    tag = read_exact(conn, 1)[0]
    length = 0
    shift = 0
    while True:
        byte = read_exact(conn, 1)[0]
        length |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            break
    return tag, read_exact(conn, length)


def decode_login(payload):
    decoded = {}
    settings = []
    for number, _, value in fields(payload):
        if number == 8:
            entry = {n: v.decode() for n, _, v in fields(value)}
            settings.append([entry.get(1), entry.get(2)])
            continue
        shown = value.decode() if isinstance(value, bytes) else value
        decoded.setdefault(str(number), []).append(shown)
    return {"fields": decoded, "setting": settings}


def serve_mcs_connection(service, conn):
    conn = Channel(conn)
    try:
        version = read_exact(conn, 1)[0]
        tag, payload = read_frame(conn)
        if version != 41 or tag != 2:
            conn.close()
            return
        login = decode_login(payload)
        with service.lock:
            service.logins.append(login)
            service.connections += 1
            previous, service.connection = service.connection, conn
            service.frames = []
            service.acks = 0
            service.silent = False
            login_error = bool(service.failures.get("login_error"))
        if previous is not None:
            previous.close()
        answer = field_bytes(1, b"login-1")
        if login_error:
            answer += field_bytes(3, field_varint(1, 401) + field_bytes(2, b"authentication failed"))
        conn.send(bytes([41]) + frame(3, answer))
        while True:
            tag, payload = read_frame(conn)
            with service.lock:
                service.frames.append(tag)
                if tag == 1:
                    service.acks += 1
                answer_ping = tag == 0 and not service.silent
            if answer_ping:
                conn.send(frame(1, b""))
    except (EOFError, OSError, ValueError):
        pass
    finally:
        with service.lock:
            if service.connection is conn:
                service.connection = None
        conn.close()


def serve_mcs(service, listener, context):
    while True:
        try:
            raw, _ = listener.accept()
        except OSError:
            return
        try:
            conn = context.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError):
            raw.close()
            continue
        threading.Thread(target=serve_mcs_connection, args=(service, conn), daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()

    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    service = Service()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    threading.Thread(target=serve_mcs, args=(service, listener, context), daemon=True).start()

    server = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(service))
    server.daemon_threads = True
    server.mcs_port = listener.getsockname()[1]
    print("LISTENING %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    server.shutdown()
    listener.close()
    sys.exit(0)


if __name__ == "__main__":
    main()
