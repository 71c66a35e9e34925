#!/usr/bin/env python3
"""A TLS web server on loopback for the icon fetch tests.

Usage: icon_server.py CERT KEY ROOT. Prints its port on one line, then serves until killed.
Each answer is the file ROOT/<host>/<path> (the front page is "index"), holding a whole raw
HTTP response, sent as it is; a missing file is a 404. A file whose name ends in ".hang" is
never answered.
"""
import os
import socket
import socketserver
import ssl
import sys
import threading
import time


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        try:
            request = self.rfile.readline(65536).decode("latin-1").split()
            host = ""
            while True:
                line = self.rfile.readline(65536).decode("latin-1")
                if line in ("\r\n", "\n", ""):
                    break
                name, _, value = line.partition(":")
                if name.strip().lower() == "host":
                    host = value.strip().split(":")[0].lower()
            path = request[1] if len(request) > 1 else "/"
            name = path.lstrip("/") or "index"
            file = os.path.join(ROOT, host, name)
            if name.endswith(".hang"):
                time.sleep(3600)
                return
            if os.path.isfile(file):
                with open(file, "rb") as f:
                    self.wfile.write(f.read())
            else:
                self.wfile.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        except (OSError, ssl.SSLError):
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def get_request(self):
        sock, addr = super().get_request()
        return CONTEXT.wrap_socket(sock, server_side=True), addr

    def handle_error(self, request, client_address):
        pass


CERT, KEY, ROOT = sys.argv[1:4]
CONTEXT = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
CONTEXT.load_cert_chain(CERT, KEY)
server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
