#!/usr/bin/env python3
"""Web sites for the page tests, all on 127.0.0.1 (the browser maps *.test here).

Serves the fixture pages of --root, with {{PORT}} replaced by the port, so a
page can name another site (evil.test:{{PORT}}). Every POST is answered with a
small page and appended to --log as one JSON line:
{"path", "host", "contentType", "body"} (the body as Latin-1 text, byte for byte).
Each page served is appended to --pages as its path on a line of its own, once
the page was sent. GET /redirect?to=URL answers 302 to URL. A page NAME is sent with the header
lines ("Name: value") of NAME.headers, when there is one. Prints the port on its first line and
ends when its standard input closes, so it never outlives the test.
"""
import argparse
import http.server
import json
import os
import sys
import threading
import urllib.parse


def make_handler(root, log_path, pages_path):
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def send_page(self, status, body, content_type="text/html; charset=utf-8", headers=()):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            if url.path == "/redirect":
                to = urllib.parse.parse_qs(url.query).get("to", [""])[0]
                self.send_page(302, b"", headers=[("Location", to)])
                return
            name = os.path.normpath(url.path.lstrip("/")) or "index.html"
            path = os.path.join(root, name)
            if name.startswith("..") or not os.path.isfile(path):
                self.send_page(404, b"<html><body>not found</body></html>")
                return
            with open(path, "rb") as f:
                body = f.read()
            port = str(self.server.server_address[1]).encode()
            body = body.replace(b"{{PORT}}", port)
            headers = []
            if os.path.isfile(path + ".headers"):
                with open(path + ".headers", encoding="utf-8") as f:
                    headers = [tuple(part.strip() for part in line.split(":", 1)) for line in f if ":" in line]
            self.send_page(200, body, headers=headers)
            self.wfile.flush()
            with lock:
                with open(pages_path, "a", encoding="utf-8") as f:
                    f.write(url.path + "\n")

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length)
            entry = {
                "path": urllib.parse.urlsplit(self.path).path,
                "host": self.headers.get("Host", ""),
                "contentType": self.headers.get("Content-Type", ""),
                "body": body.decode("latin-1"),
            }
            with lock:
                with open(log_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry) + "\n")
            self.send_page(200, b"<html><body><p id=done>posted</p></body></html>")

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--pages", required=True)
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.root, args.log, args.pages))
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()  # until the test closes our input or ends
    os._exit(0)


if __name__ == "__main__":
    main()
