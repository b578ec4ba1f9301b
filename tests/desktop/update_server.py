#!/usr/bin/env python3
"""A stand-in for the update service, for the update check's tests, on 127.0.0.1 only.

Usage: update_server.py CERT KEY DIR

Speaks https with the certificate on one port and plain http on another, prints
"HTTPS_PORT HTTP_PORT" on its first line, then serves until killed. Every request
is logged to DIR/log as "SCHEME PATH-AND-QUERY USER-AGENT".

The check address /autoupdate/check answers as DIR/control.json says, read at
each request (a JSON object; every member may be left out):
  "status", "reason", "body"  the answer (200, the standard reason, empty)
  "hops": N                   first N redirects through /hop/N-1 ... /hop/0, relative
  "redirect": LOCATION        a 302 to that location instead of the answer
  "delay": SECONDS            waits so long before answering

Other routes:
  /files/NAME      the file DIR/files/NAME
  /short/NAME      that file, announcing 1000 bytes more than it sends
  /moved/N/NAME    N redirects (absolute) to /files/NAME
  anything else    404
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def scheme(self):
        return "https" if isinstance(self.connection, ssl.SSLSocket) else "http"

    def reply(self, status, body=b"", reason=None, headers=(), length=None):
        self.send_response(status, reason)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body) if length is None else length))
        if length is not None:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def redirect(self, location):
        self.reply(302, b"moved", headers=[("Location", location)])

    def control(self):
        try:
            with open(os.path.join(self.server.folder, "control.json"), encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def answer(self, control):
        time.sleep(control.get("delay", 0))
        if "redirect" in control:
            self.redirect(control["redirect"])
            return
        self.reply(control.get("status", 200), control.get("body", "").encode("utf-8"), control.get("reason"))

    def file(self, name):
        if name in ("", ".", "..") or "/" in name:
            return None
        try:
            with open(os.path.join(self.server.folder, "files", name), "rb") as f:
                return f.read()
        except OSError:
            return None

    def do_GET(self):
        with self.server.log_lock:
            with open(os.path.join(self.server.folder, "log"), "a", encoding="utf-8") as log:
                log.write("%s %s %s\n" % (self.scheme(), self.path, self.headers.get("User-Agent", "")))
        path = urllib.parse.urlsplit(self.path).path
        parts = path.strip("/").split("/")
        port = self.server.server_address[1]
        if path == "/autoupdate/check":
            control = self.control()
            if control.get("hops", 0) > 0:
                self.redirect("/hop/%d" % (control["hops"] - 1))
            else:
                self.answer(control)
        elif parts[0] == "hop" and len(parts) == 2:
            n = int(parts[1])
            if n > 0:
                self.redirect("/hop/%d" % (n - 1))
            else:
                self.answer(self.control())
        elif parts[0] == "files" and len(parts) == 2 and self.file(parts[1]) is not None:
            self.reply(200, self.file(parts[1]))
        elif parts[0] == "short" and len(parts) == 2 and self.file(parts[1]) is not None:
            data = self.file(parts[1])
            self.reply(200, data, length=len(data) + 1000)
        elif parts[0] == "moved" and len(parts) == 3:
            n = int(parts[1])
            target = "/moved/%d/%s" % (n - 1, parts[2]) if n > 0 else "/files/" + parts[2]
            self.redirect("%s://127.0.0.1:%d%s" % (self.scheme(), port, target))
        else:
            self.reply(404, b"not here")


def serve(folder, lock, context=None):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.folder = folder
    server.log_lock = lock
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    cert, key, folder = sys.argv[1:4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    lock = threading.Lock()
    secure = serve(folder, lock, context)
    plain = serve(folder, lock)
    print(secure, plain, flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
