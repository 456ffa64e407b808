#!/usr/bin/env python3
"""Plays the host side of the driver bed's guest: the far end of its UARTs and the hand that
unplugs its USB adapter.

QEMU serves each socket below; this peer connects to them once they appear and then answers
the test inside the guest, which asks over a virtio serial port, one request a line:

    flood uart0 N     sends N bytes into the first UART
    break uart1       sends a telnet BREAK into the second UART, which the guest receives
    unplug ftdi       removes the FTDI adapter through QEMU's monitor, once QEMU says it is gone
    plug ftdi         puts it back
    read ftdi         takes what the guest sent through the FTDI adapter out of its ring buffer,
                      answered by `ok` and those bytes in hex

and each request is answered by one line, `ok` (with what was asked for) or `error TEXT`. Every socket is read all the
time and what it brings is dropped: a peer that stops reading freezes the whole of QEMU, its
monitor too.

    host_peer.py DIR

DIR holds QEMU's sockets: uart0.sock, uart1.sock (telnet-framed), control.sock, qmp.sock. The
peer ends when QEMU closes the control socket.
"""

import base64
import json
import os
import selectors
import socket
import sys
import time

CHUNK = 65536
IAC_BREAK = b"\xff\xf3"
FTDI = {"driver": "usb-serial", "id": "ftdi", "chardev": "ftdi", "bus": "xhci.0"}


def connect(path, deadline):
    while True:
        try:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(path)
            return s
        except OSError:
            s.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


class Peer:
    def __init__(self, folder):
        deadline = time.monotonic() + 30
        self.uarts = {name: connect(os.path.join(folder, name + ".sock"), deadline)
                      for name in ("uart0", "uart1")}
        self.control = connect(os.path.join(folder, "control.sock"), deadline)
        self.qmp = connect(os.path.join(folder, "qmp.sock"), deadline)
        self.qmp_in = b""
        self.selector = selectors.DefaultSelector()
        for s in self.uarts.values():
            s.setblocking(False)
            self.selector.register(s, selectors.EVENT_READ, self.drain)
        self.control.setblocking(False)
        self.selector.register(self.control, selectors.EVENT_READ, self.on_control)
        self.requests = b""
        self.running = True
        self.qmp_message()  # the greeting
        self.qmp_command("qmp_capabilities")

    def drain(self, s):
        try:
            s.recv(CHUNK)
        except BlockingIOError:
            pass

    def pump(self, timeout):
        """Serves every socket for up to `timeout` seconds, or one round when 0."""
        for key, _ in self.selector.select(timeout):
            key.data(key.fileobj)

    def on_control(self, s):
        data = s.recv(CHUNK)
        if not data:
            self.running = False
            return
        self.requests += data
        while b"\n" in self.requests:
            line, self.requests = self.requests.split(b"\n", 1)
            try:
                answer = self.serve(line.decode().split())
            except Exception as error:  # the guest hears of it and the bed goes on
                answer = "error " + str(error).replace("\n", " ")
            s.setblocking(True)
            s.sendall(answer.encode() + b"\n")
            s.setblocking(False)

    def serve(self, words):
        if words[:2] == ["flood", "uart0"] and len(words) == 3:
            self.send(self.uarts["uart0"], bytes(i % 251 for i in range(CHUNK)), int(words[2]))
        elif words == ["break", "uart1"]:
            self.send(self.uarts["uart1"], IAC_BREAK, len(IAC_BREAK))
        elif words == ["unplug", "ftdi"]:
            self.qmp_command("device_del", {"id": "ftdi"}, until="DEVICE_DELETED")
        elif words == ["plug", "ftdi"]:
            self.qmp_command("device_add", FTDI)
        elif words == ["read", "ftdi"]:
            return "ok " + self.ring_read("ftdi").hex()
        else:
            raise ValueError("unknown request: " + " ".join(words))
        return "ok"

    def send(self, s, pattern, count):
        """Sends `count` bytes of `pattern` repeated, serving the other sockets meanwhile."""
        view = memoryview(pattern)
        sent = 0
        while sent < count:
            self.pump(0)
            try:
                piece = view[sent % len(pattern):][:count - sent]
                sent += s.send(piece)
            except BlockingIOError:
                self.pump(0.01)

    def qmp_message(self):
        while b"\n" not in self.qmp_in:
            self.pump(0)
            self.qmp.settimeout(0.05)
            try:
                data = self.qmp.recv(CHUNK)
            except socket.timeout:
                continue
            if not data:
                raise ConnectionError("QEMU closed its monitor")
            self.qmp_in += data
        line, self.qmp_in = self.qmp_in.split(b"\n", 1)
        return json.loads(line)

    def ring_read(self, chardev):
        """Everything the ring buffer chardev holds, which QEMU hands out base64-encoded."""
        return base64.b64decode(self.qmp_command(
            "ringbuf-read", {"device": chardev, "size": CHUNK, "format": "base64"}))

    def qmp_command(self, command, arguments=None, until=None):
        """Runs `command` and returns QEMU's answer, once the event `until` came too."""
        request = {"execute": command}
        if arguments:
            request["arguments"] = arguments
        self.qmp.sendall(json.dumps(request).encode() + b"\n")
        answer = None
        while answer is None or until:
            message = self.qmp_message()
            if "error" in message:
                raise RuntimeError(message["error"].get("desc", "QEMU refused " + command))
            if "return" in message:
                answer = message["return"]
            elif message.get("event") == until:
                until = None
        return answer


def main():
    peer = Peer(sys.argv[1])
    print("ready", flush=True)
    while peer.running:
        peer.pump(1)


if __name__ == "__main__":
    main()
