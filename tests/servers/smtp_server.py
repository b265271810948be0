#!/usr/bin/python3
"""SMTP server for tests and the demo (aiosmtpd) on 127.0.0.1.

Prints "ready <port>" on standard output once it listens. Each accepted message is saved
in --mail-dir as N.eml (the bytes as received after the dot-unstuffing of DATA) beside
N.env (the envelope: "MAIL FROM:<...>" and one "RCPT TO:<...>" line per recipient).
With --refuse every message is refused with 554 after DATA.
"""
import argparse
import asyncio
import os
import signal
import sys

from aiosmtpd.smtp import SMTP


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
    server = await loop.create_server(
        lambda: SMTP(handler, decode_data=False, hostname="twsupport-test-smtp"),
        "127.0.0.1", args.port)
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
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
