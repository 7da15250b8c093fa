#!/usr/bin/python3
"""The Windows daemon under Wine, called from Linux as the GUI program calls it.

Usage: windows_smoke.py <build folder>   (the folder of scripts/build-windows)

Runs <folder>/bin/halvanevpn-daemon.exe in a Wine prefix of its own (<folder>/wineprefix, made
anew): "version" and "help" print their texts; in the console it writes its token under
C:\\ProgramData\\Halvane\\run, answers SystemPid over 127.0.0.1 behind that token, refuses a wrong
token, and stops in order on Ctrl+C (Wine hands SIGINT to the console control handlers as
CTRL_C_EVENT).
Prints one line per check and exits non-zero at the first that fails.
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

import grpc

VERSION_LINE = "vpn-daemon v2.0.15\n"
UNAUTHENTICATED = grpc.StatusCode.UNAUTHENTICATED


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print(f"ok: {what}", flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def response_fields(message):
    """command, success and payload of an encoded pelorine `Response` (fields 1 to 3)."""

    def varint(i):
        value, shift = 0, 0
        while True:
            byte = message[i]
            i += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                return value, i

    fields, i = {}, 0
    while i < len(message):
        key, i = varint(i)
        number, kind = key >> 3, key & 7
        if kind == 0:
            fields[number], i = varint(i)
        elif kind == 2:
            length, i = varint(i)
            fields[number] = message[i:i + length].decode()
            i += length
        else:
            raise Failure(f"unexpected field kind {kind} in a response")
    return fields.get(1, ""), bool(fields.get(2, 0)), fields.get(3, "")


def system_pid(port, token):
    """The daemon's PID from SystemPid, or the call's status code when it fails."""
    with grpc.insecure_channel(f"127.0.0.1:{port}") as channel:
        call = channel.unary_stream("/pelorine.VPN/SystemPid", request_serializer=lambda m: m,
                                    response_deserializer=lambda m: m)
        try:
            responses = list(call(b"", metadata=[("authorization", token)], timeout=30))
        except grpc.RpcError as error:
            return error.code()
    check(len(responses) == 1, "SystemPid answers with one response")
    command, success, payload = response_fields(responses[0])
    check(command == "system-pid" and success, f"the response is a successful system-pid: {command}")
    return json.loads(payload)["pid"]


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.2)
    raise Failure(f"timed out waiting until {what}")


def port_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


class Wine:
    def __init__(self, folder, port):
        self.prefix = os.path.join(folder, "wineprefix")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                        HALVANE_GRPC_PORT=str(port), HALVANE_LOG="info", NO_COLOR="1")
        self.drive_c = os.path.join(self.prefix, "drive_c")

    def run(self, *args, timeout=300):
        return subprocess.run(["wine", *args], env=self.env, capture_output=True, timeout=timeout)

    def start(self, *args):
        return subprocess.Popen(["wine", *args], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL)

    def token_file(self, program_data="ProgramData"):
        return os.path.join(self.drive_c, program_data, "Halvane", "run", "auth_token")

    def local_app_data(self):
        users = os.path.join(self.drive_c, "users")
        user = next(name for name in os.listdir(users) if name != "Public")
        return os.path.join(users, user, "AppData", "Local")

    def stop_server(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=60)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read_token(wine, program_data="ProgramData"):
    path = wine.token_file(program_data)
    wait_for(lambda: os.path.isfile(path) and os.path.getsize(path) == 64, 120, "the token file is written")
    with open(path) as f:
        return f.read()


def printed(wine, exe, word):
    result = wine.run(exe, word)
    return result.returncode, result.stdout.decode(errors="replace")


def console_run(wine, exe, port):
    daemon = wine.start(exe)
    try:
        token = read_token(wine)
        check(True, "the console daemon wrote its token under C:\\ProgramData\\Halvane\\run")
        wait_for(lambda: port_open(port), 60, "the daemon listens")
        pid = system_pid(port, token)
        check(isinstance(pid, int) and pid > 0, f"SystemPid behind the token answers PID {pid}")
        wrong = "0" * 64 if token != "0" * 64 else "1" * 64
        check(system_pid(port, wrong) == UNAUTHENTICATED, "a wrong token is refused as unauthenticated")
        check(system_pid(port, "") == UNAUTHENTICATED, "a missing token is refused as unauthenticated")
        pid_file = os.path.join(wine.local_app_data(), "halvane-daemon.pid")
        check(os.path.isfile(pid_file), "the PID file exists while the daemon runs")
        daemon.send_signal(signal.SIGINT)
        output, _ = daemon.communicate(timeout=120)
    except BaseException:
        daemon.kill()
        daemon.communicate()
        raise
    text = output.decode(errors="replace")
    check(daemon.returncode == 0, f"Ctrl+C ends the console daemon with exit code 0 ({daemon.returncode})")
    for line in ("Received Ctrl+C, initiating graceful shutdown...", "Shutdown signal received",
                 "Removed PID file:", "Released single-instance lock:", "Daemon stopped gracefully"):
        check(line in text, f"the stop logs \"{line}\"")
    check(not os.path.exists(pid_file), "the PID file is gone after the stop")
    check(not port_open(port), "the port is closed after the stop")


def main():
    folder = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-windows")
    exe = os.path.join(folder, "bin", "halvanevpn-daemon.exe")
    port = free_port()
    wine = Wine(folder, port)
    shutil.rmtree(wine.prefix, ignore_errors=True)
    try:
        wine.run("wineboot", "-i", timeout=600)
        code, text = printed(wine, exe, "version")
        check(code == 0 and text == VERSION_LINE, f"\"version\" prints the version line ({text!r})")
        code, text = printed(wine, exe, "help")
        check(code == 0 and text.startswith(VERSION_LINE) and len(text) == 292,
              f"\"help\" prints the 292-character usage text ({len(text)} characters)")
        console_run(wine, exe, port)
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"FAILED: {failure}", flush=True)
        return 1
    finally:
        wine.stop_server()
    print("windows smoke: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
