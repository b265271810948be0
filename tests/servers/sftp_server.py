#!/usr/bin/python3
"""SFTP server for tests and the demo (paramiko) on 127.0.0.1.

Prints "ready <port>" on standard output once it listens. One account (--user and the
password read from --password-file, so it never shows in a process list) whose files live
below --root, which is also its login folder; nothing outside it can be reached. The host
key is --host-key (an RSA key made there when the file is missing); --known-hosts writes
the known_hosts line of this server. --drop-after N breaks the first upload once N bytes of
it have arrived. --log appends one line per upload: "WRITE" or "APPEND", the file's path
below the root and the bytes received. --auth-log appends "PASSWORD <user>" for each
password that a client sends. Runs until it is sent SIGTERM or SIGINT.
"""
import argparse
import errno
import os
import signal
import socket
import sys
import threading

import paramiko
from paramiko import SFTPAttributes, SFTPHandle, SFTPServer, SFTPServerInterface


class Shared:
    def __init__(self, args):
        self.root = os.path.realpath(args.root)
        self.user = args.user
        with open(args.password_file, encoding="utf-8") as f:
            self.password = f.read().strip()
        self.drop_after = args.drop_after
        self.dropped = args.drop_after <= 0
        self.log = args.log and os.path.abspath(args.log)
        self.auth_log = args.auth_log and os.path.abspath(args.auth_log)
        self.lock = threading.Lock()


class Server(paramiko.ServerInterface):
    def __init__(self, shared):
        self.shared = shared

    def check_auth_password(self, username, password):
        if self.shared.auth_log:
            with self.shared.lock, open(self.shared.auth_log, "a", encoding="utf-8") as f:
                f.write("PASSWORD %s\n" % username)
        if username == self.shared.user and password == self.shared.password:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def get_allowed_auths(self, username):
        return "password"

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else \
            paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED_OPEN_REQUEST


class Handle(SFTPHandle):
    def __init__(self, flags, shared, transport, name, append):
        super().__init__(flags)
        self.shared = shared
        self.transport = transport
        self.name = name
        self.append = append
        self.received = 0
        self.uploading = False

    def write(self, offset, data):
        self.uploading = True
        result = super().write(offset, data)
        self.received += len(data)
        with self.shared.lock:
            due = not self.shared.dropped and self.received >= self.shared.drop_after
            if due:
                self.shared.dropped = True
        if due:
            self.writefile.flush()
            self.transport.close()
        return result

    def close(self):
        if self.uploading and self.shared.log:
            with self.shared.lock, open(self.shared.log, "a", encoding="utf-8") as f:
                f.write("%s %s %d\n" % ("APPEND" if self.append else "WRITE", self.name,
                                        self.received))
            self.uploading = False
        super().close()


class Files(SFTPServerInterface):
    def __init__(self, server, shared, transport):
        super().__init__(server)
        self.shared = shared
        self.transport = transport

    def real(self, path):
        """The path below the root; None when it would leave it."""
        joined = os.path.normpath(os.path.join("/", path))
        full = os.path.realpath(os.path.join(self.shared.root, joined.lstrip("/")))
        if full != self.shared.root and not full.startswith(self.shared.root + os.sep):
            return None
        return full

    def canonicalize(self, path):
        return os.path.normpath(os.path.join("/", path))

    def stat(self, path):
        full = self.real(path)
        if full is None:
            return SFTPServer.convert_errno(errno.EACCES)
        try:
            return SFTPAttributes.from_stat(os.stat(full))
        except OSError as e:
            return SFTPServer.convert_errno(e.errno)

    lstat = stat

    def list_folder(self, path):
        full = self.real(path)
        if full is None:
            return SFTPServer.convert_errno(errno.EACCES)
        try:
            out = []
            for name in os.listdir(full):
                attr = SFTPAttributes.from_stat(os.stat(os.path.join(full, name)))
                attr.filename = name
                out.append(attr)
            return out
        except OSError as e:
            return SFTPServer.convert_errno(e.errno)

    def open(self, path, flags, attr):
        full = self.real(path)
        if full is None:
            return SFTPServer.convert_errno(errno.EACCES)
        try:
            fd = os.open(full, flags | getattr(os, "O_BINARY", 0), 0o644)
        except OSError as e:
            return SFTPServer.convert_errno(e.errno)
        append = bool(flags & os.O_APPEND)
        if flags & os.O_WRONLY:
            mode = "ab" if append else "wb"
        elif flags & os.O_RDWR:
            mode = "a+b" if append else "r+b"
        else:
            mode = "rb"
        f = os.fdopen(fd, mode)
        handle = Handle(flags, self.shared, self.transport,
                        os.path.relpath(full, self.shared.root), append)
        handle.filename = full
        handle.readfile = f
        handle.writefile = f
        return handle

    def remove(self, path):
        full = self.real(path)
        if full is None:
            return SFTPServer.convert_errno(errno.EACCES)
        try:
            os.remove(full)
        except OSError as e:
            return SFTPServer.convert_errno(e.errno)
        return paramiko.SFTP_OK


def serve_one(sock, shared, host_key):
    transport = paramiko.Transport(sock)
    transport.add_server_key(host_key)
    # Without a moduli file paramiko cannot serve group exchange, yet 2.12 still offers it: a
    # client that prefers it would agree on a method that this side then does not run.
    options = transport.get_security_options()
    options.kex = [k for k in options.kex if not k.startswith("diffie-hellman-group-exchange")]

    def files(server, *args, **kwargs):
        return Files(server, shared, transport)

    transport.set_subsystem_handler("sftp", SFTPServer, files)
    try:
        transport.start_server(server=Server(shared))
        channel = transport.accept(30)
        while channel is not None and transport.is_active():
            transport.join(1)
    except Exception:
        pass
    finally:
        transport.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True, help="the account's files and login folder")
    parser.add_argument("--user", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--host-key", required=True, help="the server's RSA key (made if missing)")
    parser.add_argument("--known-hosts", help="write this server's known_hosts line here")
    parser.add_argument("--drop-after", type=int, default=0,
                        help="break the first upload once this many bytes of it arrived")
    parser.add_argument("--log", help="append one line per upload to this file")
    parser.add_argument("--auth-log", help="append one line per password tried to this file")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    os.makedirs(args.root, exist_ok=True)
    shared = Shared(args)
    if os.path.exists(args.host_key):
        host_key = paramiko.RSAKey.from_private_key_file(args.host_key)
    else:
        host_key = paramiko.RSAKey.generate(2048)
        fd = os.open(args.host_key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            host_key.write_private_key(f)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    port = listener.getsockname()[1]
    if args.known_hosts:
        with open(args.known_hosts, "w", encoding="utf-8") as f:
            f.write("[127.0.0.1]:%d %s %s\n" % (port, host_key.get_name(), host_key.get_base64()))

    def stop(*_):
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    # A test that dies without stopping the server must not leave it behind.
    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            threading.Event().wait(1)
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    print("ready %d" % port, flush=True)
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=serve_one, args=(sock, shared, host_key), daemon=True).start()


if __name__ == "__main__":
    main()
