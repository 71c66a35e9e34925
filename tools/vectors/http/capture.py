#!/usr/bin/python3
"""Captures the raw bytes of real HTTP responses for the preview parser's tests: Python's
http.server serving a file (length-delimited, HTTP/1.0), and a small handler of our own on
http.server for the other shapes (HTTP/1.1 with lengths, chunked bodies with trailers, interim
1xx responses, redirects, content codings). Each response is read off a loopback socket as it
came and written to apps/content-worker/preview/testdata/<name>.http."""
import functools
import http.server
import pathlib
import socket
import tempfile
import threading

out = pathlib.Path(__file__).resolve().parents[3] / "apps/content-worker/preview/testdata"
PAGE = (b"<!doctype html><html><head><meta charset=utf-8><title>A page</title>"
        b"<meta property=og:description content='Served by http.server'></head>"
        b"<body><p>body</p></body></html>\n")


class Shapes(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def plain(self, headers, body):
        self.send_response(200)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path
        if path == "/five":
            self.plain([], b"hello")
        elif path == "/utf8":
            self.plain([("Content-Type", "Text/HTML; charset=UTF8")], b"<p>x</p>")
        elif path == "/latin1":
            self.plain([("Content-Type", "text/html; charset=latin1")], b"<p>x</p>")
        elif path == "/quoted":
            self.plain([("Content-Type", 'text/html; q=1; charset="utf-8"')], b"<p>x</p>")
        elif path == "/gzip":
            self.plain([("Content-Encoding", "gzip")], b"\x1f\x8b\x08\x00")
        elif path == "/identity":
            self.plain([("Content-Encoding", "IDENTITY")], b"ok")
        elif path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "https://example.org/next")
            self.send_header("Content-Length", "7")
            self.end_headers()
            self.wfile.write(b"ignored")
        elif path == "/redirect-bare":
            self.send_response(302)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/chunked":
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Trailer", "X-Checksum")
            self.end_headers()
            for piece in (b"<title>Chunked</title>", b"<p>", b"x" * 300, b"</p>"):
                self.wfile.write(b"%x;ext=1\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\nX-Checksum: 1234\r\n\r\n")
        elif path == "/interim":
            self.send_response_only(100)
            self.end_headers()
            self.send_response_only(103)
            self.send_header("Link", "</a.css>; rel=preload")
            self.end_headers()
            self.plain([("Content-Type", "image/png")], b"\x89PNG\r\n\x1a\n")
        elif path == "/many-interim":
            for _ in range(5):
                self.send_response_only(100)
                self.end_headers()
            self.plain([], b"late")
        else:
            self.send_error(404)


def serve(handler):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def fetch(port, path):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    return data


out.mkdir(parents=True, exist_ok=True)
with tempfile.TemporaryDirectory() as root:
    (pathlib.Path(root) / "page.html").write_bytes(PAGE)
    files = serve(functools.partial(http.server.SimpleHTTPRequestHandler, directory=root))
    (out / "static-page.http").write_bytes(fetch(files.server_address[1], "/page.html"))
    files.shutdown()
shapes = serve(Shapes)
for name in ("five", "utf8", "latin1", "quoted", "gzip", "identity", "redirect", "redirect-bare",
             "chunked", "interim", "many-interim"):
    (out / f"{name}.http").write_bytes(fetch(shapes.server_address[1], "/" + name))
shapes.shutdown()
print("captured", len(list(out.glob("*.http"))), "responses")
