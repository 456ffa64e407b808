#!/usr/bin/env python3
"""Starts the servers that the Windows tests open remote ports on, at their request.

A Windows program under Wine cannot start Linux programs, so this helper, started beside the
tests, does it for them. A test connects to the control port on 127.0.0.1 and asks for a server
with one line:

    pyserial         pyserial's example RFC 2217 server on its own loop://
    ser2net rfc2217  ser2net with its RFC 2217 accepter, in front of a pty that echoes
    ser2net raw      the same with the raw accepter
    flood            a server of the helper's own that takes the Com Port option, answers
                     nothing and sends Telnet no-operations without pause

and after ser2net's accepter, as it may need, `banner` (it greets each client with
"bench 7\r\n") and `keep` (a second client is turned away rather than taking the port).

The helper answers with the server's port, on 127.0.0.1 and picked by the system, or with a
line beginning `error`. `kill` later kills the server at once (as a crash would). The server
is stopped, with its whole process group, when the test closes the control connection.

    remote_servers.py DIR

prints the control port once it listens, then serves until stdin closes or it is terminated.
"""

import os
import pty
import signal
import socket
import subprocess
import sys
import threading
import time
import tty

PYSERIAL = r"""
import glob, gzip, socket, sys
path = sorted(glob.glob('/usr/share/doc/python3-serial/examples/rfc2217_server.py*'))[0]
source = gzip.open(path).read() if path.endswith('.gz') else open(path, 'rb').read()
bind = socket.socket.bind
def loopback_bind(self, address):
    bind(self, ('127.0.0.1', 0))
    print(self.getsockname()[1], flush=True)
socket.socket.bind = loopback_bind
sys.argv = [path, 'loop://']
exec(compile(source, path, 'exec'), {'__name__': '__main__'})
"""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listens(port, process, seconds=5):
    deadline = time.monotonic() + seconds
    wanted = ":%04X" % port
    while time.monotonic() < deadline and process.poll() is None:
        with open("/proc/net/tcp") as table:
            for row in table.read().splitlines()[1:]:
                fields = row.split()
                if fields[1].endswith(wanted) and fields[3] == "0A":
                    return True
        time.sleep(0.02)
    return False


class EchoingPty:
    """A pty whose master sends back whatever the slave's user writes."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        threading.Thread(target=self.echo, daemon=True).start()

    def echo(self):
        try:
            while True:
                data = os.read(self.master, 65536)
                if not data:
                    return
                os.write(self.master, data)
        except OSError:
            return


def start_pyserial(folder):
    process = subprocess.Popen(["/usr/bin/python3", "-u", "-c", PYSERIAL], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    port = int(process.stdout.readline() or 0)
    return process, port, None


def start_ser2net(folder, accepter, options):
    device = EchoingPty()
    port = free_port()
    prefix = "telnet(rfc2217),tcp" if accepter == "rfc2217" else "tcp"
    config = ("connection: &port#  accepter: %s,127.0.0.1,%d#  connector: serialdev,%s,"
              "9600n81,local#  options:#    kickolduser: %s#    chardelay: false"
              % (prefix, port, device.path, "false" if "keep" in options else "true"))
    if "banner" in options:
        config += '#    banner: "bench 7\\r\\n"'

    process = subprocess.Popen(
        ["ser2net", "-n", "-u", "-P", os.path.join(folder, "ser2net-%d.pid" % port), "-Y", config],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    return process, port, device


running = set()
running_lock = threading.Lock()


FLOOD = r"""
import socket
IAC, WILL, DO, COM_PORT, NOP = 255, 251, 253, 44, 241
listener = socket.create_server(('127.0.0.1', 0))
print(listener.getsockname()[1], flush=True)
while True:
    client, _ = listener.accept()
    seen = b''
    try:
        while bytes([IAC, WILL, COM_PORT]) not in seen:
            got = client.recv(4096)
            if not got:
                raise OSError
            seen += got
        answers = b''
        for at in range(len(seen) - 2):
            if seen[at] == IAC and seen[at + 1] in (WILL, DO):
                answers += bytes([IAC, DO if seen[at + 1] == WILL else WILL, seen[at + 2]])
        client.sendall(answers)
        flood = bytes([IAC, NOP]) * (512 * 1024)
        while True:
            client.sendall(flood)
    except OSError:
        client.close()
"""


def start_flood(folder):
    process = subprocess.Popen(["/usr/bin/python3", "-u", "-c", FLOOD], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    port = int(process.stdout.readline() or 0)
    return process, port, None


def stop(process):
    with running_lock:
        running.discard(process)
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def serve(client, folder):
    process = None
    device = None
    with client, client.makefile("rwb", buffering=0) as stream:
        for line in stream:
            request = line.decode().split()
            if request == ["kill"] and process:
                stop(process)
                stream.write(b"killed\n")
                continue
            ser2net = (request[:2] in (["ser2net", "rfc2217"], ["ser2net", "raw"])
                       and set(request[2:]) <= {"banner", "keep"})
            if process or not (request in (["pyserial"], ["flood"]) or ser2net):
                stream.write(b"error: not a request\n")
                continue
            if request == ["pyserial"]:
                process, port, device = start_pyserial(folder)
            elif request == ["flood"]:
                process, port, device = start_flood(folder)
            else:
                process, port, device = start_ser2net(folder, request[1], request[2:])
            with running_lock:
                running.add(process)
            if port and listens(port, process):
                stream.write(b"%d\n" % port)
            else:
                stream.write(b"error: the server did not start\n")
    if process:
        stop(process)
    if device:
        os.close(device.master)
        os.close(device.slave)


def main():
    folder = sys.argv[1]
    listener = socket.create_server(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)

    def accept():
        while True:
            client, _ = listener.accept()
            threading.Thread(target=serve, args=(client, folder), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    # Stopped by the script or by the end of its stdin, the helper takes its servers along.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        sys.stdin.read()
    finally:
        with running_lock:
            left = list(running)
        for process in left:
            stop(process)


if __name__ == "__main__":
    main()
