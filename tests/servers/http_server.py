#!/usr/bin/python3
"""HTTP server for tests and the demo on 127.0.0.1.

Prints "ready <port>" on standard output once it listens, and appends each request line
("GET /path?query HTTP/1.1") to the --log file as it arrives. Files are served from --root;
a few paths misbehave on purpose:

  /_404/...            200 with a body that holds "[404" (a missing file, as some servers say it)
  /_paren404/...       200 with a body that holds "(404"
  /_empty/...          200 with an empty body
  /_status/NNN/...     status NNN with a short body
  /_huge/...           200 with 17 MiB and no Content-Length
  /_stall/...          200, a few bytes of a longer body, then nothing
  /_drip/...           200 with 600 bytes sent 5 at a time, ten times a second (12 s in all)
  /_redirect?to=URL    302 to URL

With --tls-cert (certificate and key, PEM) it speaks HTTPS.
"""
import argparse
import http.server
import os
import signal
import ssl
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "twsupport-test-http"

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("http: %s\n" % (fmt % args))

    def log_request_line(self):
        with self.server.log_lock:
            with open(self.server.log_path, "a", encoding="latin-1") as log:
                log.write(self.requestline + "\n")

    def send_body(self, status, body, content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self.log_request_line()
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        if path.startswith("/_404/"):
            self.send_body(200, b"<html><body>[404] The page was not found</body></html>")
        elif path.startswith("/_paren404/"):
            self.send_body(200, b"<html><body>Error (404): not here</body></html>")
        elif path.startswith("/_empty/"):
            self.send_body(200, b"")
        elif path.startswith("/_status/"):
            code = int(path.split("/")[2])
            self.send_body(code, b"<html><body>Something went wrong</body></html>")
        elif path.startswith("/_huge/"):
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Connection", "close")
            self.end_headers()
            chunk = b"x" * 65536
            try:
                for _ in range(17 * 16):
                    self.wfile.write(chunk)
            except OSError:
                pass
            self.close_connection = True
        elif path.startswith("/_stall/"):
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"s")
            self.wfile.flush()
            while not self.server.stopping.wait(1):
                pass
            self.close_connection = True
        elif path.startswith("/_drip/"):
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", "600")
            self.end_headers()
            try:
                for _ in range(120):
                    if self.server.stopping.wait(0.1):
                        break
                    self.wfile.write(b"drip=")
                    self.wfile.flush()
            except OSError:
                pass
            self.close_connection = True
        elif path == "/_redirect":
            target = urllib.parse.parse_qs(url.query).get("to", [""])[0]
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            relative = urllib.parse.unquote(path).lstrip("/")
            full = os.path.realpath(os.path.join(self.server.root, relative))
            if not full.startswith(self.server.root + os.sep) or not os.path.isfile(full):
                self.send_body(404, b"<html><body>Not Found</body></html>", "text/html")
                return
            with open(full, "rb") as f:
                self.send_body(200, f.read())


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True, help="folder of the files served")
    parser.add_argument("--log", required=True, help="file that gets each request line")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--verbose", action="store_true", help="log each request to stderr")
    parser.add_argument("--tls-cert", help="speak HTTPS with this PEM (certificate and key)")
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert)
        # The handshake runs in the request's thread: a client that refuses the
        # certificate never holds up the others.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    server.daemon_threads = True
    server.root = os.path.realpath(args.root)
    server.log_path = args.log
    server.log_lock = threading.Lock()
    server.verbose = args.verbose
    server.stopping = threading.Event()
    open(args.log, "a").close()

    def stop(*_):
        server.stopping.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("ready %d" % server.server_address[1], flush=True)
    server.serve_forever(poll_interval=0.1)
    server.server_close()


if __name__ == "__main__":
    main()
