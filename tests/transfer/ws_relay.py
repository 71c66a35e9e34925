#!/usr/bin/python3
"""A WebSocket front for a TCP transit relay, for the transfer tests: every WebSocket connection
on 127.0.0.1:PORT gets a TCP connection to the relay on 127.0.0.1:RELAY_PORT, and the bytes of
binary messages go through unchanged in both directions. With a certificate and its key it speaks
TLS (wss://).

Usage: ws_relay.py PORT RELAY_PORT [CERT_FILE KEY_FILE]
"""
import asyncio
import ssl
import sys

import websockets


async def bridge(ws, relay_port):
    reader, writer = await asyncio.open_connection("127.0.0.1", relay_port)

    async def up():
        async for message in ws:
            writer.write(message if isinstance(message, bytes) else message.encode())
            await writer.drain()
        writer.close()

    async def down():
        while True:
            data = await reader.read(1 << 16)
            if not data:
                break
            await ws.send(data)
        await ws.close()

    await asyncio.gather(up(), down(), return_exceptions=True)


async def main(port, relay_port, tls):
    async with websockets.serve(lambda ws, path: bridge(ws, relay_port), "127.0.0.1", port,
                                max_size=None, ssl=tls):
        await asyncio.Future()


if __name__ == "__main__":
    tls = None
    if len(sys.argv) > 4:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(sys.argv[3], sys.argv[4])
    asyncio.run(main(int(sys.argv[1]), int(sys.argv[2]), tls))
