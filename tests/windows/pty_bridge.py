#!/usr/bin/env python3
"""Plays the devices behind the COM ports that Wine gives the Windows tests.

A Windows program cannot open the master side of a pseudo-terminal, so this helper holds it.
Each port is a pty whose slave is reached through a symlink (the path that Wine's registry maps
the COM port to) and whose master is bridged, byte for byte, to one TCP connection on
127.0.0.1: the test connects, waits for the greeting byte, then plays the device through the
socket. When the test closes the connection the master is closed too (the port hangs up), and
a fresh pty takes the symlink for the next test. Echo ports send back what they receive, for
benchmarks.

    pty_bridge.py DIR --bridge COM10 COM11 --echo COM20

prints one line `COM10=PORT,COM11=PORT` once every port is ready, then serves until stdin
closes.
"""

import argparse
import errno
import os
import pty
import selectors
import socket
import sys
import tty

GREETING = b"R"
CHUNK = 65536


class Pty:
    """A pty whose slave path is `link`; the slave stays open here so the master never sees a
    hang-up of its own while the port is closed on the Windows side."""

    def __init__(self, link):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        temporary = link + ".new"
        if os.path.lexists(temporary):
            os.unlink(temporary)
        os.symlink(os.ttyname(self.slave), temporary)
        os.replace(temporary, link)

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class BridgedPort:
    def __init__(self, selector, link):
        self.selector = selector
        self.link = link
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.setblocking(False)
        self.port = self.listener.getsockname()[1]
        self.client = None
        self.to_device = bytearray()
        self.to_client = bytearray()
        self.pty = Pty(link)
        selector.register(self.listener, selectors.EVENT_READ, self.accept)

    def accept(self, _mask):
        if self.client is not None:
            return
        self.client, _ = self.listener.accept()
        self.client.setblocking(True)
        self.client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.client.sendall(GREETING)
        self.client.setblocking(False)
        self.selector.register(self.client, selectors.EVENT_READ, self.from_client)
        self.selector.register(self.pty.master, selectors.EVENT_READ, self.from_device)

    def from_client(self, mask):
        if mask & selectors.EVENT_READ:
            try:
                data = self.client.recv(CHUNK)
            except (BlockingIOError, InterruptedError):
                return
            except ConnectionError:
                data = b""
            if not data:
                self.hang_up()
                return
            self.to_device += data
            self.flush_device()
        if mask & selectors.EVENT_WRITE:
            self.flush_client()

    def from_device(self, mask):
        if mask & selectors.EVENT_READ:
            try:
                data = os.read(self.pty.master, CHUNK)
            except BlockingIOError:
                data = None
            except OSError as error:
                if error.errno != errno.EIO:
                    raise
                data = None
            if data:
                self.to_client += data
                self.flush_client()
        if mask & selectors.EVENT_WRITE:
            self.flush_device()

    def flush_device(self):
        while self.to_device:
            try:
                written = os.write(self.pty.master, self.to_device)
            except BlockingIOError:
                break
            del self.to_device[:written]
        self.watch(self.pty.master, self.from_device, bool(self.to_device))

    def flush_client(self):
        while self.to_client:
            try:
                sent = self.client.send(self.to_client)
            except BlockingIOError:
                break
            except ConnectionError:
                self.to_client.clear()
                break
            del self.to_client[:sent]
        self.watch(self.client, self.from_client, bool(self.to_client))

    def watch(self, stream, handler, writing):
        events = selectors.EVENT_READ | (selectors.EVENT_WRITE if writing else 0)
        self.selector.modify(stream, events, handler)

    def hang_up(self):
        self.selector.unregister(self.client)
        self.selector.unregister(self.pty.master)
        self.client.close()
        self.client = None
        self.to_device.clear()
        self.to_client.clear()
        self.pty.close()
        self.pty = Pty(self.link)


class EchoPort:
    def __init__(self, selector, link):
        self.pty = Pty(link)
        self.pending = bytearray()
        self.selector = selector
        selector.register(self.pty.master, selectors.EVENT_READ, self.ready)

    def ready(self, mask):
        if mask & selectors.EVENT_READ:
            try:
                self.pending += os.read(self.pty.master, CHUNK)
            except (BlockingIOError, OSError):
                pass
        while self.pending:
            try:
                written = os.write(self.pty.master, self.pending)
            except BlockingIOError:
                break
            del self.pending[:written]
        events = selectors.EVENT_READ | (selectors.EVENT_WRITE if self.pending else 0)
        self.selector.modify(self.pty.master, events, self.ready)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dir", help="folder for the ports' symlinks (DIR/COMn)")
    parser.add_argument("--bridge", nargs="*", default=[])
    parser.add_argument("--echo", nargs="*", default=[])
    options = parser.parse_args()
    selector = selectors.DefaultSelector()
    bridged = {name: BridgedPort(selector, os.path.join(options.dir, name))
               for name in options.bridge}
    for name in options.echo:
        EchoPort(selector, os.path.join(options.dir, name))
    print(",".join(f"{name}={port.port}" for name, port in bridged.items()), flush=True)
    selector.register(sys.stdin, selectors.EVENT_READ, None)
    while True:
        for key, mask in selector.select():
            if key.data is None:
                if not sys.stdin.buffer.read1(CHUNK):
                    return
                continue
            key.data(mask)


if __name__ == "__main__":
    main()
