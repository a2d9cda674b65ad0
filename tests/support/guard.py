#!/usr/bin/env python3
"""Runs the tests beside stand-ins of the installed service's files and a listener on its port, and fails
the run when anything touched either.

    guard.py -- COMMAND [ARGUMENT...]

It acts only inside the test sandbox (tools/sandbox.sh): pid 1 of this PID namespace is bwrap, and the
service's data directory lies on a tmpfs, which there is the run's own. Elsewhere it creates nothing and
refuses. (The test build's rows that hand the service its own directory and port use the same check.)

The stand-ins are watched with inotify, and the port is held on IPv4 and IPv6. What happened waits in the
kernel (inotify events, connections in the listeners' backlogs) until the command has ended; the guard
reads it then, and reports everything it found.

Exit status: the command's when it failed (128 + N when signal N ended it), else 1 when anything touched
the stand-ins or the port, or when the guard could not run, else 0.
"""

import ctypes
import errno
import hashlib
import os
import secrets
import signal
import socket
import struct
import subprocess
import sys

# Where the installed service keeps its files, and its port.
SERVICE_DIRECTORY = "/var/opt/Quorvalentix/vemmickd/lib"
SERVICE_PORT = 8282
SERVICE_FILES = ("main.db", "master.key")

TMPFS_MAGIC = 0x01021994  # statfs(2)
# inotify(7)
IN_ACCESS, IN_MODIFY, IN_ATTRIB, IN_CLOSE_WRITE = 0x1, 0x2, 0x4, 0x8
IN_OPEN, IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE = 0x20, 0x40, 0x80, 0x100
IN_DELETE, IN_DELETE_SELF, IN_MOVE_SELF, IN_Q_OVERFLOW = 0x200, 0x400, 0x800, 0x4000
EVENT_NAMES = {IN_ACCESS: "read", IN_MODIFY: "write", IN_ATTRIB: "attributes", IN_CLOSE_WRITE: "write",
               IN_OPEN: "open", IN_MOVED_FROM: "move", IN_MOVED_TO: "move", IN_CREATE: "create",
               IN_DELETE: "delete", IN_DELETE_SELF: "delete", IN_MOVE_SELF: "move"}

libc = ctypes.CDLL(None, use_errno=True)


def log(text):
    print("guard: " + text, file=sys.stderr, flush=True)


def inside_test_sandbox():
    """Whether pid 1 of this PID namespace is bwrap and the service's data directory lies on a tmpfs."""
    with open("/proc/1/comm") as f:
        if f.read().strip() != "bwrap":
            return False
    buffer = ctypes.create_string_buffer(256)  # a struct statfs, which begins with f_type
    return (libc.statfs(SERVICE_DIRECTORY.encode(), buffer) == 0
            and ctypes.c_long.from_buffer(buffer).value & 0xFFFFFFFF == TMPFS_MAGIC)


def fingerprint(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def watch(directory):
    """An inotify descriptor on every access to `directory` and the files in it."""
    fd = libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
    if fd < 0 or libc.inotify_add_watch(fd, directory.encode(), sum(EVENT_NAMES)) < 0:
        number = ctypes.get_errno()
        raise OSError(number, os.strerror(number), directory)
    return fd


def accesses(fd):
    """What the inotify descriptor has queued, one text per event."""
    found = []
    while True:
        try:
            data = os.read(fd, 65536)
        except BlockingIOError:
            return found
        at = 0
        while at < len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, at)
            name = data[at + 16:at + 16 + length].rstrip(b"\0").decode(errors="replace") or "."
            at += 16 + length
            if mask & IN_Q_OVERFLOW:
                found.append("more than the kernel's event queue holds")
            kinds = sorted({text for bit, text in EVENT_NAMES.items() if mask & bit})
            if kinds:
                found.append(name + " (" + ", ".join(kinds) + ")")


def listen(port):
    """Listeners on `port` of every IPv4 and IPv6 address, by name, which accept nothing until
    connections() runs. A kernel without IPv6 gets none there: nothing can connect over it."""
    listeners = {}
    for name, family, address in (("IPv4", socket.AF_INET, "0.0.0.0"), ("IPv6", socket.AF_INET6, "::")):
        try:
            s = socket.socket(family, socket.SOCK_STREAM)
        except OSError as e:
            if e.errno != errno.EAFNOSUPPORT:
                raise
            log(f"{name} is unavailable here ({e.strerror}): nothing can connect to port {port} over it")
            continue
        if family == socket.AF_INET6:
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        s.bind((address, port))
        s.listen(socket.SOMAXCONN)
        s.setblocking(False)
        listeners[name] = s
    return listeners


def connections(listener):
    """The number of connections waiting in the listener's backlog, each closed."""
    count = 0
    while True:
        try:
            connection, _ = listener.accept()
        except BlockingIOError:
            return count
        connection.close()
        count += 1


def findings(inotify, listeners, before, names_before):
    """Everything that touched the stand-ins or the port, one text each; a check that cannot be made is a
    finding too, so that none hides the others."""
    found = []
    try:
        touched = accesses(inotify)
        if touched:
            found.append(f"accesses in {SERVICE_DIRECTORY}: {', '.join(sorted(set(touched))[:10])}")
    except OSError as e:
        found.append(f"the accesses in {SERVICE_DIRECTORY} cannot be read: {e}")
    for family, listener in listeners.items():
        try:
            connected = connections(listener)
            if connected:
                found.append(f"{connected} connection(s) to port {SERVICE_PORT} over {family}")
        except OSError as e:
            found.append(f"the connections to port {SERVICE_PORT} over {family} cannot be counted: {e}")
    for name, print_before in before.items():
        try:
            if fingerprint(os.path.join(SERVICE_DIRECTORY, name)) != print_before:
                found.append(f"{name} changed")
        except FileNotFoundError:
            found.append(f"{name} was removed")
        except OSError as e:
            found.append(f"{name} cannot be read: {e}")
    try:
        names_after = sorted(os.listdir(SERVICE_DIRECTORY))
        if names_after != names_before:
            found.append(f"the directory held {names_before} and holds {names_after}")
    except OSError as e:
        found.append(f"the directory cannot be listed: {e}")
    return found


def guard(command):
    if not inside_test_sandbox():
        log(f"FAILED: not inside the test sandbox (tools/sandbox.sh), where pid 1 is bwrap and a tmpfs of "
            f"the run's own holds {SERVICE_DIRECTORY}: nothing is put there")
        return 1

    before = {}
    for name in SERVICE_FILES:
        path = os.path.join(SERVICE_DIRECTORY, name)
        with open(path, "xb") as f:
            f.write(b"stand-in of the test guard, never to be opened by a test\n" + secrets.token_bytes(4096))
        before[name] = fingerprint(path)
    names_before = sorted(os.listdir(SERVICE_DIRECTORY))
    listeners = listen(SERVICE_PORT)
    inotify = watch(SERVICE_DIRECTORY)

    status = subprocess.run(command).returncode
    if status < 0:
        status = 128 - status

    failures = findings(inotify, listeners, before, names_before)
    for message in failures:
        log("FAILED: " + message)
    if not failures:
        log(f"nothing opened or changed the stand-ins in {SERVICE_DIRECTORY}, and nothing connected to port "
            f"{SERVICE_PORT}")
    if status != 0:
        return status
    return 1 if failures else 0


def main(arguments):
    # An interruption ends the guard as it ends any command, without a traceback.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)
    if len(arguments) < 2 or arguments[0] != "--":
        sys.exit("usage: guard.py -- COMMAND [ARGUMENT...]")
    try:
        return guard(arguments[1:])
    except OSError as e:
        log(f"FAILED: {e}")
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
