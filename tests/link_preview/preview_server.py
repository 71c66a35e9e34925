#!/usr/bin/env python3
"""A small web server for the link-preview fetch tests, over HTTPS or plain HTTP.

It reads one request per connection, answers it by its path and closes the connection (with
close_notify under TLS). Paths:
  /page?type=T          an HTML page served as content type T (default "text/html;
                        charset=utf-8"; "none" sends no content type)
  /.../card?img=I&mark=M  an HTML page whose og:image is I, with the text "mark:M"
  /real                 an HTML page with a title, a description and the og:image /photo.png
  /photo.png            a real 64 x 48 PNG picture
  /....png, /....svg    a few bytes as image/png or image/svg+xml
  /r/N/REST             a 302 to /r/N-1/REST, and from /r/1/REST to /REST
  /to?u=URL             a 302 to URL
  /nolocation           a 302 without a location
  /status/CODE          that status with an empty body
  /silent               nothing for 8 seconds, then the connection closes
  /big?n=BYTES          an HTML page of BYTES body bytes
  /script/NAME          an HTML page with the header "X-Parser-Script: NAME"
  /chunked              an HTML page in the chunked transfer coding
  /echo...              the request text itself as the body
Anything else is a 404. Prints "ready" once listening; exits when its standard input ends.
With --requests FILE, each request's path goes into FILE as a line before it is answered, so a
test can wait for a fetch to reach the server instead of guessing how long that takes.
"""
import argparse
import struct
import zlib
import os
import threading
import socketserver
import ssl
import sys
import time
from urllib.parse import parse_qs, urlsplit

PAGE = (b'<html><head><title>A page</title>'
        b'<meta property="og:image" content="/image.png"></head><body>text</body></html>')


def page(image, mark):
    return ('<html><head><title>A page</title><meta property="og:image" content="%s"></head>'
            '<body>mark:%s</body></html>' % (image, mark)).encode()


REAL_PAGE = (b'<!doctype html><html><head><meta charset="utf-8"><title>Real page</title>'
             b'<meta property="og:description" content="Read by the content worker">'
             b'<meta property="og:image" content="/photo.png">'
             b'<meta property="og:image:alt" content="A gradient"></head><body>x</body></html>')


def photo_png(width=64, height=48):
    rows = b''.join(b'\x00' + b''.join(bytes((x * 4 % 256, y * 5 % 256, 128)) for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))
    header = struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(rows))
            + chunk(b'IEND', b''))


def response(status, headers=(), body=b''):
    head = 'HTTP/1.1 %d Reply\r\n' % status
    for name, value in headers:
        head += '%s: %s\r\n' % (name, value)
    head += 'Content-Length: %d\r\nConnection: close\r\n\r\n' % len(body)
    return head.encode('latin-1') + body


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        conn = self.request
        conn.settimeout(10)
        data = b''
        try:
            while b'\r\n\r\n' not in data:
                piece = conn.recv(65536)
                if not piece:
                    return
                data += piece
            self.answer(conn, data)
            if isinstance(conn, ssl.SSLSocket):
                conn.unwrap()
        except (OSError, ssl.SSLError):
            pass

    def answer(self, conn, request):
        target = request.split(b'\r\n', 1)[0].split(b' ')[1].decode('latin-1')
        parts = urlsplit(target)
        path, query = parts.path, parse_qs(parts.query)
        if self.server.requests:
            # One write of a whole line in append mode: the servers can share the file.
            with open(self.server.requests, 'a') as log:
                log.write(path + '\n')
        if path == '/page':
            kind = query.get('type', ['text/html; charset=utf-8'])[0]
            headers = [] if kind == 'none' else [('Content-Type', kind)]
            conn.sendall(response(200, headers, PAGE))
        elif path.endswith('/card') and not path.startswith('/r/'):
            body = page(query.get('img', ['/image.png'])[0], query.get('mark', [''])[0])
            conn.sendall(response(200, [('Content-Type', 'text/html')], body))
        elif path == '/real':
            conn.sendall(response(200, [('Content-Type', 'text/html; charset=utf-8')], REAL_PAGE))
        elif path == '/photo.png':
            conn.sendall(response(200, [('Content-Type', 'image/png')], photo_png()))
        elif path.endswith('.png') and not path.startswith('/r/'):
            conn.sendall(response(200, [('Content-Type', 'image/png')], b'\x89PNG image'))
        elif path.endswith('.svg'):
            conn.sendall(response(200, [('Content-Type', 'image/svg+xml')], b'<svg/>'))
        elif path.startswith('/r/'):
            _, _, n, rest = path.split('/', 3)
            location = '/%s' % rest if int(n) <= 1 else '/r/%d/%s' % (int(n) - 1, rest)
            if parts.query:
                location += '?' + parts.query
            conn.sendall(response(302, [('Location', location)]))
        elif path == '/to':
            conn.sendall(response(302, [('Location', query['u'][0])]))
        elif path == '/nolocation':
            conn.sendall(response(302))
        elif path.startswith('/status/'):
            conn.sendall(response(int(path[8:])))
        elif path == '/silent':
            time.sleep(8)
        elif path == '/big':
            n = int(query['n'][0])
            conn.sendall(('HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n'
                          'Connection: close\r\n\r\n' % n).encode())
            block = b'a' * 65536
            while n > 0:
                conn.sendall(block[:min(n, len(block))])
                n -= len(block)
        elif path.startswith('/script/'):
            conn.sendall(response(200, [('Content-Type', 'text/html'),
                                        ('X-Parser-Script', path[8:])], PAGE))
        elif path == '/chunked':
            body = b'%x\r\n%s\r\n0\r\n\r\n' % (len(PAGE), PAGE)
            conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n'
                         b'Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n' + body)
        elif path.startswith('/echo'):
            conn.sendall(response(200, [('Content-Type', 'text/plain')], request))
        else:
            conn.sendall(response(404))


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context, requests):
        self.context = context
        self.requests = requests
        super().__init__(address, Handler)

    def get_request(self):
        conn, peer = self.socket.accept()
        if self.context is None:
            return conn, peer
        conn.settimeout(10)
        try:
            return self.context.wrap_socket(conn, server_side=True), peer
        except (OSError, ssl.SSLError):
            conn.close()
            raise OSError('handshake failed')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--address', required=True)
    parser.add_argument('--port', type=int, required=True)
    parser.add_argument('--cert')
    parser.add_argument('--key')
    parser.add_argument('--requests')
    args = parser.parse_args()
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    server = Server((args.address, args.port), context, args.requests)
    # The test holds the other end of standard input: the server ends with it, even when the
    # test dies.
    threading.Thread(target=lambda: (sys.stdin.buffer.read(), os._exit(0)), daemon=True).start()
    print('ready', flush=True)
    server.serve_forever()


if __name__ == '__main__':
    sys.exit(main())
