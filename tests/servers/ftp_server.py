#!/usr/bin/python3
"""FTP server for tests and the demo (pyftpdlib) on 127.0.0.1.

Prints "ready <port>" on standard output once it listens. One account (--user and the
password read from the file named by --password-file, so it never shows in a process
list); a wrong password is refused with 530. --read-only names folders below the root
where the account may list but not store; --throttle slows uploads down. Runs until it
is sent SIGTERM or SIGINT.
"""
import argparse
import logging
import os
import signal
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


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

    handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "twsupport test FTP server"
    handler.passive_ports = None
    handler.auth_failed_timeout = 0  # answer a wrong password at once
    if args.throttle > 0:
        dtp = ThrottledDTPHandler
        dtp.read_limit = args.throttle
        handler.dtp_handler = dtp
    logging.basicConfig(level=logging.INFO if args.verbose else logging.WARNING,
                        stream=sys.stderr, format="ftp: %(message)s")

    server = FTPServer(("127.0.0.1", args.port), handler)

    def stop(*_):
        server.close_all()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("ready %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
