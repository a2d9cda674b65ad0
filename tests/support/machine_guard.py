#!/usr/bin/env python3
"""Runs a command (the test suite) and proves that it left the installed service alone.

    machine_guard.py [--directory DIR] [--port N] -- COMMAND [ARGUMENT...]

Before the command, where they are missing, it puts stand-ins for the service's database and key file at
their real paths (/var/opt/Quorvalentix/vemmickd/lib/main.db and master.key), fingerprints both, watches
their directory for any access, and listens on the service's port (8282) when it is free. Afterwards both
files must be byte-identical, the directory must hold the same names, nothing may have opened anything in
it, and nothing may have connected to the port. The stand-ins and the directories it made are removed
again; files it did not make are only read.

Where a program other than this one holds the port (an installed service, say), changes to files that
existed before are reported but do not fail the run: that service may write its own files meanwhile.

Exit status: the command's when it failed, else 1 when a check failed, else 0. The command sees the
watched directory and port in GUARD_DIRECTORY and GUARD_PORT.
"""

import argparse
import ctypes
import errno
import hashlib
import os
import secrets
import select
import socket
import struct
import subprocess
import sys
import threading

REAL_DIRECTORY = "/var/opt/Quorvalentix/vemmickd/lib"
REAL_PORT = 8282
FILES = ("main.db", "master.key")

# inotify(7)
IN_ACCESS, IN_MODIFY, IN_ATTRIB, IN_CLOSE_WRITE = 0x1, 0x2, 0x4, 0x8
IN_OPEN, IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE = 0x20, 0x40, 0x80, 0x100
IN_DELETE, IN_DELETE_SELF, IN_MOVE_SELF = 0x200, 0x400, 0x800
WATCHED = (IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_OPEN | IN_MOVED_FROM | IN_MOVED_TO
           | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF)
EVENT_NAMES = {IN_ACCESS: "read", IN_MODIFY: "write", IN_ATTRIB: "attributes", IN_CLOSE_WRITE: "write",
               IN_OPEN: "open", IN_MOVED_FROM: "move", IN_MOVED_TO: "move", IN_CREATE: "create",
               IN_DELETE: "delete", IN_DELETE_SELF: "delete", IN_MOVE_SELF: "move"}


def log(text):
    print("machine guard: " + text, file=sys.stderr, flush=True)


class Watch:
    """Every access to a directory and the files in it, from start() to stop()."""

    def __init__(self, directory):
        self.events = []
        libc = ctypes.CDLL(None, use_errno=True)
        self._fd = libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
        if self._fd < 0 or libc.inotify_add_watch(self._fd, directory.encode(), WATCHED) < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + directory)
        self._stop_read, self._stop_write = os.pipe()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while True:
            ready, _, _ = select.select([self._fd, self._stop_read], [], [])
            if self._fd in ready:
                self._read()
            if self._stop_read in ready:
                self._read()
                return

    def _read(self):
        try:
            data = os.read(self._fd, 65536)
        except BlockingIOError:
            return
        at = 0
        while at < len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, at)
            name = data[at + 16:at + 16 + length].rstrip(b"\0").decode(errors="replace") or "."
            at += 16 + length
            kinds = sorted({text for bit, text in EVENT_NAMES.items() if mask & bit})
            if kinds:
                self.events.append(name + " (" + ", ".join(kinds) + ")")

    def stop(self):
        os.write(self._stop_write, b"x")
        self._thread.join()
        for fd in (self._fd, self._stop_read, self._stop_write):
            os.close(fd)
        return self.events


class Listener:
    """Holds the port and counts the connections made to it (each is closed at once)."""

    def __init__(self, port):
        self.connections = 0
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._socket.bind(("0.0.0.0", port))
        self._socket.listen(64)
        self._socket.setblocking(False)
        self.port = self._socket.getsockname()[1]
        self._stop_read, self._stop_write = os.pipe()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while True:
            ready, _, _ = select.select([self._socket, self._stop_read], [], [])
            if self._stop_read in ready:
                # A connection made just before the command ended may still wait in the backlog.
                while self._accept():
                    pass
                return
            self._accept()

    def _accept(self):
        try:
            connection, _ = self._socket.accept()
        except BlockingIOError:
            return False
        self.connections += 1
        connection.close()
        return True

    def stop(self):
        os.write(self._stop_write, b"x")
        self._thread.join()
        self._socket.close()
        os.close(self._stop_read)
        os.close(self._stop_write)
        return self.connections


def fingerprint(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def make_directory(directory, made):
    """Creates the directory and its missing parents, noting each one made; False where it cannot."""
    missing = []
    path = directory
    while not os.path.isdir(path):
        missing.append(path)
        path = os.path.dirname(path)
    for path in reversed(missing):
        try:
            os.mkdir(path, 0o700 if path == directory else 0o755)
        except OSError as e:
            log(f"cannot make {path} ({e.strerror}): checking that it stays absent")
            return False
        made.append(path)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--directory", default=REAL_DIRECTORY)
    parser.add_argument("--port", type=int, default=REAL_PORT)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no command")
    directory = os.path.abspath(options.directory)

    made_directories = []  # in the order made
    made_files = []
    before = {}  # name -> fingerprint of the files present (ours or not)
    absent = os.path.exists(directory) is False and not make_directory(directory, made_directories)
    if not absent:
        for name in FILES:
            path = os.path.join(directory, name)
            if not os.path.exists(path):
                try:
                    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
                except OSError as e:
                    log(f"cannot put a stand-in at {path} ({e.strerror}): checking that it stays absent")
                    continue
                with os.fdopen(fd, "wb") as f:
                    f.write(b"stand-in of the machine guard, never to be opened by a test\n" +
                            secrets.token_bytes(4096))
                made_files.append(path)
            before[name] = fingerprint(path)
        names_before = sorted(os.listdir(directory))
    theirs = [name for name in before if os.path.join(directory, name) not in made_files]

    listener = None
    try:
        listener = Listener(options.port)
    except OSError as e:
        if e.errno != errno.EADDRINUSE:
            raise
        log(f"port {options.port} is held by another program: connections to it are not counted")
    watch = None
    if not absent:
        try:
            watch = Watch(directory)
        except OSError as e:
            log(f"cannot watch {directory} ({e.strerror}): only changes are checked, not reads")
    port = listener.port if listener else options.port
    log(f"watching {directory} ({', '.join(before) or 'no files'}; stand-ins: "
        f"{', '.join(os.path.basename(p) for p in made_files) or 'none'}) and port {port}")

    environment = dict(os.environ, GUARD_DIRECTORY=directory, GUARD_PORT=str(port))
    try:
        status = subprocess.call(command, env=environment)
    except KeyboardInterrupt:
        status = 130

    failures = []  # (message, strict)
    events = watch.stop() if watch else []
    connections = listener.stop() if listener else 0
    # Changes to the files of another program, while another program holds the port, may be its own.
    lenient_for_theirs = listener is None
    if absent:
        if os.path.exists(directory):
            failures.append((f"{directory} appeared", True))
    else:
        for name, print_before in before.items():
            path = os.path.join(directory, name)
            strict = not (lenient_for_theirs and name in theirs)
            if not os.path.exists(path):
                failures.append((f"{name} was removed", strict))
            elif fingerprint(path) != print_before:
                failures.append((f"{name} changed", strict))
        names_after = sorted(os.listdir(directory)) if os.path.isdir(directory) else []
        if names_after != names_before:
            failures.append((f"the directory held {names_before} and holds {names_after}",
                             not (lenient_for_theirs and theirs)))
        if events:
            shown = ", ".join(sorted(set(events))[:10])
            failures.append((f"accesses in {directory}: {shown}", not (lenient_for_theirs and theirs)))
    if connections:
        failures.append((f"{connections} connection(s) to port {port}", True))

    # Only what this run made goes again.
    for path in made_files:
        if os.path.exists(path):
            os.remove(path)
    for path in reversed(made_directories):
        try:
            os.rmdir(path)
        except OSError:
            failures.append((f"{path} was made for the run and is not empty afterwards: left as it is", True))

    for message, strict in failures:
        log(("FAILED: " if strict else "note (another program holds the port and may write its files): ")
            + message)
    if not failures:
        log(f"nothing in {directory} was opened or changed, and nothing connected to port {port}")
    if status != 0:
        return status
    return 1 if any(strict for _, strict in failures) else 0


if __name__ == "__main__":
    sys.exit(main())
