#!/usr/bin/python3
"""SMTP server for tests and the demo (aiosmtpd) on 127.0.0.1.

Prints "ready <port>" on standard output once it listens. Each accepted message is saved
in --mail-dir as N.eml (the bytes as received after the dot-unstuffing of DATA) beside
N.env (the envelope: "MAIL FROM:<...>" and one "RCPT TO:<...>" line per recipient).
With --refuse every message is refused with 554 after DATA. --tls-cert (certificate and
key in one PEM file) offers STARTTLS and requires it before MAIL, or with --smtps speaks
TLS from the first byte. --auth-user and --auth-password-file require SMTP AUTH (only
over TLS); the login name is saved in N.env as "AUTH <name>".
"""
import argparse
import asyncio
import os
import signal
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


# aiosmtpd warns of its own use of a deprecated field on every login.
warnings.filterwarnings("ignore", message="Session.login_data is deprecated")


class SaveHandler:
    def __init__(self, folder, refuse, verbose):
        self.folder = folder
        self.refuse = refuse
        self.verbose = verbose
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        if self.refuse:
            return "554 Transaction failed: refused by the test server"
        self.count += 1
        base = os.path.join(self.folder, str(self.count))
        with open(base + ".env.tmp", "w", encoding="utf-8") as f:
            if session.authenticated:
                f.write("AUTH %s\n" % session.auth_data.login.decode("utf-8", "replace"))
            f.write("MAIL FROM:<%s>\n" % envelope.mail_from)
            for rcpt in envelope.rcpt_tos:
                f.write("RCPT TO:<%s>\n" % rcpt)
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".env.tmp", base + ".env")
        os.rename(base + ".eml.tmp", base + ".eml")
        if self.verbose:
            sys.stderr.write("smtp: message from %s saved as %s.eml\n"
                             % (envelope.mail_from, base))
        return "250 Message accepted for delivery"


async def serve(args):
    os.makedirs(args.mail_dir, exist_ok=True)
    handler = SaveHandler(args.mail_dir, args.refuse, args.verbose)
    loop = asyncio.get_running_loop()
    context = None
    if args.tls_cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.tls_cert)
    options = {}
    if args.auth_user:
        with open(args.auth_password_file, encoding="utf-8") as f:
            password = f.read().strip()

        def check(server, session, envelope, mechanism, auth_data):
            ok = (isinstance(auth_data, LoginPassword) and
                  auth_data.login == args.auth_user.encode() and
                  auth_data.password == password.encode())
            return AuthResult(success=ok, auth_data=auth_data)

        # Over SMTPS the whole connection is TLS, which aiosmtpd does not see: it knows
        # only of STARTTLS.
        options.update(authenticator=check, auth_required=True,
                       auth_require_tls=not args.smtps)
    if context and not args.smtps:
        options.update(tls_context=context, require_starttls=True)

    def protocol():
        return SMTP(handler, decode_data=False, hostname="twsupport-test-smtp", **options)

    server = await loop.create_server(protocol, "127.0.0.1", args.port,
                                      ssl=context if args.smtps else None)
    stopped = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stopped.set)
    print("ready %d" % server.sockets[0].getsockname()[1], flush=True)
    await stopped.wait()
    server.close()
    await server.wait_closed()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--mail-dir", required=True, help="folder for the saved messages")
    parser.add_argument("--refuse", action="store_true", help="refuse every message")
    parser.add_argument("--tls-cert", help="certificate and key (PEM) for STARTTLS or SMTPS")
    parser.add_argument("--smtps", action="store_true", help="TLS from the first byte")
    parser.add_argument("--auth-user", help="require SMTP AUTH with this login name")
    parser.add_argument("--auth-password-file", help="the password of --auth-user")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
