#!/usr/bin/env python3
"""Starts test servers and runs commands on the Linux side for test programs under Wine.

A Windows program under Wine cannot wait for a Linux program it starts, so the Windows test
programs ask this broker, over a TCP connection on 127.0.0.1, to do it for them. Each
connection first sends the secret from the broker's file (made 0600, so that other users of
the machine cannot have commands run), then one request, a JSON line:

  {"start": SCRIPT, "args": [...]}
      starts tests/servers/SCRIPT with the args, answers "ready PORT" once the server says
      so (or "failed TEXT"); the server runs while the connection stays open, and is
      stopped when the client sends "stop" or hangs up, which the broker answers with
      "stopped" once the server has exited.
  {"run": COMMAND}
      runs COMMAND with sh, standard input on /dev/null; answers
      "status CODE OUTLEN ERRLEN" then the bytes of its standard output and standard error.
  {"interrupt": ARGS, "env": [...], "trigger": TEXT}
      runs ARGS with exactly the environment ENV, sends it SIGINT as soon as its standard
      error shows TRIGGER; answers "interrupted SIGNALLED EXITED STATUS ERRLEN" then the
      standard error.

Each test server thus lives exactly as long as the test object that asked for it, as it
does when the Linux tests start servers themselves.

  server_broker.py --file FILE [--daemon]
      writes "PORT PID SECRET" to FILE when it listens; with --daemon, returns once it
      does and keeps serving in the background until SIGTERM.
  server_broker.py --file FILE --stop
      stops the broker of FILE and the servers it runs.
"""

import argparse
import hmac
import json
import os
import secrets
import select
import signal
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
READY_TIMEOUT = 30
STOP_TIMEOUT = 5


def read_line(stream, limit=1 << 20):
    line = stream.readline(limit)
    if not line.endswith(b"\n"):
        raise EOFError
    return line[:-1]


LIVE = set()
LIVE_LOCK = threading.Lock()


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        try:
            secret = read_line(self.rfile)
            if not hmac.compare_digest(secret, self.server.secret):
                return
            request = json.loads(read_line(self.rfile).decode("utf-8", "surrogateescape"))
            if "start" in request:
                self.start(request)
            elif "run" in request:
                self.run(request)
            elif "interrupt" in request:
                self.interrupt(request)
        except (EOFError, OSError, ValueError):
            pass

    def answer(self, header, *payloads):
        self.wfile.write(header.encode() + b"\n" + b"".join(payloads))
        self.wfile.flush()

    def start(self, request):
        script = os.path.basename(request["start"])
        process = subprocess.Popen(
            [sys.executable, os.path.join(HERE, script)] + list(request.get("args", [])),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        with LIVE_LOCK:
            LIVE.add(process)
        try:
            ready, _, _ = select.select([process.stdout], [], [], READY_TIMEOUT)
            first = process.stdout.readline().decode(errors="replace").strip() if ready else ""
            if not first.startswith("ready "):
                self.answer("failed " + script + " did not get ready: " + first)
                return
            self.answer(first)
            # Whatever comes next, a word or the end of the connection, stops the server.
            self.rfile.readline()
        finally:
            stop(process)
            process.stdout.close()
            with LIVE_LOCK:
                LIVE.discard(process)
        try:
            self.answer("stopped")
        except OSError:
            pass

    def run(self, request):
        # Into files, not pipes: a Wine program may leave a service behind that holds
        # what it inherited, and the command is done when sh is.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run(["sh", "-c", request["run"]], stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=err).returncode
            out.seek(0)
            err.seek(0)
            out_bytes, err_bytes = out.read(), err.read()
        self.answer("status %d %d %d" % (code if code >= 0 else -1, len(out_bytes),
                                         len(err_bytes)), out_bytes, err_bytes)

    def interrupt(self, request):
        env = dict(item.split("=", 1) for item in request.get("env", []) if "=" in item)
        trigger = request["trigger"].encode()
        process = subprocess.Popen(request["interrupt"], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        err = b""
        signalled = False
        while True:
            ready, _, _ = select.select([process.stderr], [], [], 60)
            if not ready:
                break
            piece = os.read(process.stderr.fileno(), 4096)
            if not piece:
                break
            err += piece
            if not signalled and trigger in err:
                process.send_signal(signal.SIGINT)
                signalled = True
        process.stderr.close()
        code = process.wait()
        exited = code >= 0
        self.answer("interrupted %d %d %d %d" % (signalled, exited, code if exited else -1,
                                                 len(err)), err)


class Broker(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def stop_broker(file):
    try:
        with open(file) as f:
            pid = int(f.read().split()[1])
    except FileNotFoundError:
        return 0
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        os.unlink(file)
        return 0
    for _ in range(200):
        if not os.path.exists(file):
            return 0
        time.sleep(0.05)
    print("server_broker: the broker did not stop", file=sys.stderr)
    return 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--file", required=True)
    parser.add_argument("--daemon", action="store_true")
    parser.add_argument("--stop", action="store_true")
    options = parser.parse_args()
    if options.stop:
        sys.exit(stop_broker(options.file))

    broker = Broker(("127.0.0.1", 0), Handler)
    broker.secret = secrets.token_hex(32).encode()

    if options.daemon:
        ready_read, ready_write = os.pipe()
        if os.fork() > 0:
            os.close(ready_write)
            said = os.read(ready_read, 16)
            sys.exit(0 if said == b"ok" else 1)
        os.close(ready_read)
        os.setsid()
        # The broker outlives the command that started it: it must not hold that one's
        # output open.
        null = os.open(os.devnull, os.O_RDWR)
        log = os.open(options.file + ".log", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.dup2(null, 0)
        os.dup2(log, 1)
        os.dup2(log, 2)

    # Written whole, readable by this user only, then moved into place.
    temporary = options.file + ".new"
    try:
        os.unlink(temporary)
    except FileNotFoundError:
        pass
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.write(fd, b"%d %d %s\n" % (broker.server_address[1], os.getpid(), broker.secret))
    os.close(fd)
    os.replace(temporary, options.file)

    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=broker.shutdown).start())
    if options.daemon:
        os.write(ready_write, b"ok")
        os.close(ready_write)
    broker.serve_forever()
    with LIVE_LOCK:
        for process in list(LIVE):
            stop(process)
    try:
        os.unlink(options.file)
    except FileNotFoundError:
        pass


if __name__ == "__main__":
    main()
