#!/usr/bin/python3
"""FTP server for tests and the demo (pyftpdlib) on 127.0.0.1.

Prints "ready <port>" on standard output once it listens. One account (--user and the
password read from the file named by --password-file, so it never shows in a process
list); a wrong password is refused with 530. --read-only names folders below the root
where the account may list but not store; --throttle slows uploads down. --tls-cert
offers AUTH TLS (explicit FTPS) with that certificate and key (one PEM file);
--tls-required refuses a login or a transfer without it; --refuse-prot-p takes AUTH TLS
but answers PROT P with 534, as a server that keeps the data channel in clear text does.
An upload over TLS that ends without the client's close_notify is answered 426, never 226.
--drop-after N breaks the first upload's connections once N bytes of it have arrived.
--command-log appends every command line as it arrives (USER and PASS included). --log
appends one line per
upload: the command (STOR or APPE), the file's path below the root and the bytes received.
HASH tells a file's SHA-256 ("213 SHA-256 0-N hex name", as the draft on FTP file hashes
has it; no other algorithm).
Runs until it is sent SIGTERM or SIGINT.
"""
import argparse
import hashlib
import logging
import os
import signal
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def data_context(certfile):
    """The data connections' TLS: version 1.2 at most. A TLS 1.3 server sends its session
    tickets after the handshake; an uploading client never reads them, so its close comes
    as a reset, and a reset makes the kernel throw away what the server has not yet read."""
    from OpenSSL import SSL
    context = SSL.Context(SSL.SSLv23_METHOD)
    context.set_options(SSL.OP_NO_SSLv2 | SSL.OP_NO_SSLv3 | SSL.OP_NO_COMPRESSION)
    context.set_max_proto_version(SSL.TLS1_2_VERSION)
    context.use_certificate_chain_file(certfile)
    context.use_privatekey_file(certfile)
    return context


def data_handler(base, root, log, drop_after, tls_context):
    """The data connection: counts what an upload brings, logs it, drops on request."""
    state = {"dropped": drop_after <= 0}

    class Counting(base):
        def secure_connection(self, ssl_context):
            super().secure_connection(tls_context or ssl_context)

        def ended_cleanly(self):
            """An upload over TLS is whole only when the client said so (close_notify): an
            end without it is a cut connection, whatever the socket says."""
            if not getattr(self, "_ssl_requested", False):
                return True
            from OpenSSL import SSL
            try:
                return bool(self.socket.get_shutdown() & SSL.RECEIVED_SHUTDOWN)
            except Exception:
                return False

        def readable(self):
            # pyftpdlib 1.5.7 closes a data connection that becomes readable before the
            # transfer command has arrived, which is where a TLS client hello lands when the
            # client starts its handshake at once (libcurl does): let the handshake run.
            if getattr(self, "_ssl_accepting", False) or getattr(self, "_ssl_want_read", False):
                return True
            return super().readable()

        def handle_read(self):
            super().handle_read()
            # Bytes that TLS has already decrypted raise no readable event of their own: take
            # them now, or the client's close right behind them would lose them.
            pending = getattr(self.socket, "pending", None)
            while pending is not None and self.connected and pending() > 0:
                super().handle_read()
            self.drop_when_due()

        def handle_read_event(self):
            super().handle_read_event()
            self.drop_when_due()

        def drop_when_due(self):
            if self.receive and not state["dropped"] and self.tot_bytes_received >= drop_after:
                state["dropped"] = True
                if self.file_obj is not None:
                    self.file_obj.flush()
                # Both connections go, as when the network breaks.
                self.cmd_channel.close()

        def close(self):
            resp = getattr(self, "_resp", None)
            if self.receive and resp and resp[0].startswith("226") and not self.ended_cleanly():
                self._resp = ("426 Transfer aborted; the TLS connection ended without "
                              "close_notify.", resp[1])
            if self.receive and self.file_obj is not None and not getattr(self, "_logged", False):
                self._logged = True
                if log:
                    command = "APPE" if "a" in self.file_obj.mode else "STOR"
                    name = os.path.relpath(self.file_obj.name, root)
                    with open(log, "a", encoding="utf-8") as f:
                        f.write("%s %s %d\n" % (command, name, self.tot_bytes_received))
            super().close()

    return Counting


def offer_hash(handler):
    """The handler with HASH, SHA-256 only."""
    class Hashing(handler):
        proto_cmds = handler.proto_cmds.copy()
        proto_cmds["HASH"] = dict(perm="r", auth=True, arg=True,
                                  help="Syntax: HASH <SP> file-name (SHA-256 of the file).")

        def ftp_HASH(self, path):
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError as err:
                self.respond("550 %s." % err.strerror)
                return
            self.respond("213 SHA-256 0-%d %s %s" % (max(len(data) - 1, 0),
                                                     hashlib.sha256(data).hexdigest(),
                                                     os.path.basename(path)))

    return Hashing


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True, help="the account's home folder")
    parser.add_argument("--user", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--read-only", action="append", default=[],
                        help="a folder below the root that cannot be written (repeatable)")
    parser.add_argument("--anonymous", action="store_true",
                        help="also let anonymous users store files")
    parser.add_argument("--throttle", type=int, default=0,
                        help="take uploads at no more than this many bytes a second")
    parser.add_argument("--tls-cert", help="offer AUTH TLS with this PEM (certificate and key)")
    parser.add_argument("--tls-required", action="store_true",
                        help="refuse a login or a transfer without TLS")
    parser.add_argument("--refuse-prot-p", action="store_true",
                        help="with --tls-cert: take AUTH TLS but refuse PROT P")
    parser.add_argument("--drop-after", type=int, default=0,
                        help="break the first upload once this many bytes of it arrived")
    parser.add_argument("--log", help="append one line per upload to this file")
    parser.add_argument("--command-log", help="append every command line received to this file")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--verbose", action="store_true", help="log each command to stderr")
    args = parser.parse_args()

    with open(args.password_file, encoding="utf-8") as f:
        password = f.read().strip()

    root = os.path.abspath(args.root)
    os.makedirs(root, exist_ok=True)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, password, root, perm="elradfmw")
    for folder in args.read_only:
        path = os.path.join(root, folder)
        os.makedirs(path, exist_ok=True)
        authorizer.override_perm(args.user, path, perm="elr", recursive=True)
    if args.anonymous:
        authorizer.add_anonymous(root, perm="elradfmw")

    if args.tls_cert:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
        handler = TLS_FTPHandler
        if args.refuse_prot_p:
            class ClearData(TLS_FTPHandler):
                def ftp_PROT(self, line):
                    if line.upper() == "P":
                        self.respond("534 PROT P refused: the data channel stays clear")
                    else:
                        super().ftp_PROT(line)
            handler = ClearData
        handler.certfile = args.tls_cert
        handler.tls_control_required = args.tls_required
        handler.tls_data_required = args.tls_required
        dtp_base = TLS_DTPHandler
    else:
        handler = FTPHandler
        dtp_base = DTPHandler
    if args.command_log:
        command_log = os.path.abspath(args.command_log)
        open(command_log, "a").close()

        class Recording(handler):
            def pre_process_command(self, line, cmd, arg):
                with open(command_log, "a", encoding="utf-8") as f:
                    f.write(line + "\n")
                return super().pre_process_command(line, cmd, arg)

        handler = Recording
    handler.authorizer = authorizer
    handler.banner = "twsupport test FTP server"
    handler.passive_ports = None
    handler.auth_failed_timeout = 0  # answer a wrong password at once
    if args.throttle > 0:
        dtp_base = ThrottledDTPHandler
        dtp_base.read_limit = args.throttle
    handler.dtp_handler = data_handler(dtp_base, root, args.log and os.path.abspath(args.log),
                                       args.drop_after,
                                       data_context(args.tls_cert) if args.tls_cert else None)
    logging.basicConfig(level=logging.INFO if args.verbose else logging.WARNING,
                        stream=sys.stderr, format="ftp: %(message)s")

    server = FTPServer(("127.0.0.1", args.port), offer_hash(handler))

    def stop(*_):
        server.close_all()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("ready %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
