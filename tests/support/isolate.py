#!/usr/bin/env python3
"""Runs the build and the tests apart from the machine, so that they leave it as they found it.

    isolate.py [--required] -- COMMAND [ARGUMENT...]
        The whole run. COMMAND gets a process tree, a /tmp and a /dev/shm of its own, and an empty
        stand-in in place of the installed service's data directory; the clone and the current
        directory stay where they are, wherever that is. When this program ends, however it ends
        (SIGKILL of its process group included), every process of the run ends with it, and its
        temporary files go with the private /tmp.

    isolate.py --offline -- COMMAND [ARGUMENT...]
        The tests, inside the run: COMMAND also gets a network of its own (loopback only), so that
        nothing of it can reach the installed service's port, and the guard watches the stand-in
        directory and that port (see --guard).

    isolate.py --guard DIRECTORY PORT -- COMMAND [ARGUMENT...]
        The guard alone (its own test): puts stand-ins for the service's database and key file into
        DIRECTORY (which it makes, or which is empty), watches it for any access, and listens on PORT
        (0: one the system picks), counting connections. The command sees both in GUARD_DIRECTORY and
        GUARD_PORT. Afterwards the stand-ins must be byte-identical and the directory unchanged and
        unopened, and nothing may have connected. What it made goes again.

Isolation takes user, mount, PID and network namespaces. Where the system refuses them, the run goes on
without them and says what that leaves unwatched; with --required (CI) it fails instead.

Exit status: the command's when it failed, else 1 when the guard found something, else 0; 128 + N when
signal N ended the run.
"""

import ctypes
import errno
import fcntl
import hashlib
import os
import secrets
import select
import shutil
import signal
import socket
import struct
import sys
import tempfile
import threading

# Where the installed service keeps its files, and its port. The run only ever sees an empty stand-in
# of the directory and a port of its own network.
SERVICE_DIRECTORY = "/var/opt/Quorvalentix/vemmickd/lib"
SERVICE_PORT = 8282
SERVICE_FILES = ("main.db", "master.key")
# The clone this program belongs to.
CLONE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Set for the command when SERVICE_DIRECTORY is the run's private stand-in.
ISOLATED = "VEMMICK_ISOLATED"

CLONE_NEWNS, CLONE_NEWUSER, CLONE_NEWPID, CLONE_NEWNET = 0x20000, 0x10000000, 0x20000000, 0x40000000
MS_NOSUID, MS_NODEV, MS_NOEXEC, MS_BIND, MS_REC, MS_PRIVATE = 0x2, 0x4, 0x8, 0x1000, 0x4000, 0x40000
PR_SET_PDEATHSIG, PR_SET_CHILD_SUBREAPER = 1, 36
SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
INTERRUPTS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

libc = ctypes.CDLL(None, use_errno=True)


def log(text):
    print("isolate: " + text, file=sys.stderr, flush=True)


def check(result, what):
    if result != 0:
        code = ctypes.get_errno()
        raise OSError(code, f"{what}: {os.strerror(code)}")


def unshare(flags):
    check(libc.unshare(flags), "unshare")


def mount(source, target, kind, flags, data=None):
    check(libc.mount(source and source.encode(), target.encode(), kind and kind.encode(), flags,
                     data and data.encode()), "mount " + target)


def prctl(option, value):
    check(libc.prctl(option, value, 0, 0, 0), "prctl")


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def spawn(command, environment):
    """Starts the command with the signal settings a shell would give it."""
    return os.posix_spawnp(command[0], command, environment, setsigmask=(),
                           setsigdef=INTERRUPTS + (signal.SIGPIPE, signal.SIGXFSZ))


def exit_code(status):
    return os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)


# ---- the guard ----

# inotify(7)
IN_ACCESS, IN_MODIFY, IN_ATTRIB, IN_CLOSE_WRITE = 0x1, 0x2, 0x4, 0x8
IN_OPEN, IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE = 0x20, 0x40, 0x80, 0x100
IN_DELETE, IN_DELETE_SELF, IN_MOVE_SELF = 0x200, 0x400, 0x800
EVENT_NAMES = {IN_ACCESS: "read", IN_MODIFY: "write", IN_ATTRIB: "attributes", IN_CLOSE_WRITE: "write",
               IN_OPEN: "open", IN_MOVED_FROM: "move", IN_MOVED_TO: "move", IN_CREATE: "create",
               IN_DELETE: "delete", IN_DELETE_SELF: "delete", IN_MOVE_SELF: "move"}
WATCHED = sum(EVENT_NAMES)


class Reader:
    """Calls take() on a thread of its own whenever `fd` is readable, from construction to stop(), and at
    stop() until it finds nothing more: what arrived just before is taken too. take() returns whether it
    found something."""

    def __init__(self, fd, take):
        self._fd, self._take = fd, take
        self._stop_read, self._stop_write = os.pipe()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while True:
            ready, _, _ = select.select([self._fd, self._stop_read], [], [])
            if self._stop_read in ready:
                while self._take():
                    pass
                return
            self._take()

    def stop(self):
        os.write(self._stop_write, b"x")
        self._thread.join()
        os.close(self._stop_read)
        os.close(self._stop_write)


class Watch:
    """Every access to a directory and the files in it, from construction to stop()."""

    def __init__(self, directory):
        self.events = []
        self._fd = libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
        if self._fd < 0 or libc.inotify_add_watch(self._fd, directory.encode(), WATCHED) < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + directory)
        self._reader = Reader(self._fd, self._read)

    def _read(self):
        try:
            data = os.read(self._fd, 65536)
        except BlockingIOError:
            return False
        at = 0
        while at < len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, at)
            name = data[at + 16:at + 16 + length].rstrip(b"\0").decode(errors="replace") or "."
            at += 16 + length
            kinds = sorted({text for bit, text in EVENT_NAMES.items() if mask & bit})
            if kinds:
                self.events.append(name + " (" + ", ".join(kinds) + ")")
        return True

    def stop(self):
        self._reader.stop()
        os.close(self._fd)
        return self.events


class Listener:
    """Holds the port on every address and counts the connections made to it (each closed at once)."""

    def __init__(self, port):
        self.connections = 0
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._socket.bind(("0.0.0.0", port))
        self._socket.listen(64)
        self._socket.setblocking(False)
        self.port = self._socket.getsockname()[1]
        # A connection made just before the command ended may still wait in the backlog: stop() takes it.
        self._reader = Reader(self._socket.fileno(), self._accept)

    def _accept(self):
        try:
            connection, _ = self._socket.accept()
        except BlockingIOError:
            return False
        self.connections += 1
        connection.close()
        return True

    def stop(self):
        self._reader.stop()
        self._socket.close()
        return self.connections


def fingerprint(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def guard(directory, port, command, environment):
    """Runs the command beside stand-ins in `directory` and a listener on `port`; returns its exit code,
    or 1 when it succeeded but touched either."""
    made_directory = not os.path.exists(directory)
    if made_directory:
        os.makedirs(directory, 0o700)
    elif os.listdir(directory):
        log(f"FAILED: {directory} is not empty: the guard only puts stand-ins into a directory of its own")
        return 1
    before = {}
    for name in SERVICE_FILES:
        path = os.path.join(directory, name)
        with open(path, "xb") as f:
            f.write(b"stand-in of the test guard, never to be opened by a test\n" + secrets.token_bytes(4096))
        os.chmod(path, 0o600)
        before[name] = fingerprint(path)
    names_before = sorted(os.listdir(directory))
    listener = Listener(port)
    watch = Watch(directory)

    environment = dict(environment, GUARD_DIRECTORY=directory, GUARD_PORT=str(listener.port))
    status = exit_code(os.waitpid(spawn(command, environment), 0)[1])

    events = watch.stop()
    connections = listener.stop()
    failures = []
    for name, print_before in before.items():
        path = os.path.join(directory, name)
        if not os.path.exists(path):
            failures.append(f"{name} was removed")
        elif fingerprint(path) != print_before:
            failures.append(f"{name} changed")
    names_after = sorted(os.listdir(directory))
    if names_after != names_before:
        failures.append(f"the directory held {names_before} and holds {names_after}")
    if events:
        failures.append(f"accesses in {directory}: {', '.join(sorted(set(events))[:10])}")
    if connections:
        failures.append(f"{connections} connection(s) to port {listener.port}")
    for message in failures:
        log("FAILED: " + message)
    if not failures:
        log(f"nothing opened or changed the stand-ins in {directory}, and nothing connected to port "
            f"{listener.port}")

    for name in names_after:
        path = os.path.join(directory, name)
        shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
    if made_directory:
        os.rmdir(directory)
    if status != 0:
        return status
    return 1 if failures else 0


# ---- the run ----

def enter_namespaces(flags):
    """Unshares the namespaces, with a user namespace where the system allows one."""
    uid, gid = os.geteuid(), os.getegid()
    try:
        unshare(CLONE_NEWUSER | flags)
    except OSError as e:
        if uid != 0:
            raise
        try:
            unshare(flags)
            return
        except OSError as without_user:
            raise OSError(e.errno, f"{e}; without a user namespace, {without_user}") from None
    # The caller is root inside, owning what it owns outside.
    write("/proc/self/setgroups", "deny")
    write("/proc/self/uid_map", f"0 {uid} 1")
    write("/proc/self/gid_map", f"0 {gid} 1")


def mount_private_places(keep):
    """A /tmp and /dev/shm of the run's own, and an empty stand-in for the service's directory; the
    directories in `keep` stay where they are, even under /tmp. Returns where the stand-in begins."""
    kept = [(path, os.open(path, os.O_PATH | os.O_DIRECTORY | os.O_CLOEXEC)) for path in keep]
    # Nothing mounted from here on may reach the machine's own mount table.
    mount(None, "/", None, MS_REC | MS_PRIVATE)
    mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777")
    if os.path.isdir("/dev/shm"):
        mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777")
    # An empty file system over the deepest part of the service's path that exists, and the rest of the
    # path made in it: the service's files, if any, are out of reach, and a test that went there would
    # find only what the guard puts there.
    hidden = SERVICE_DIRECTORY
    while not os.path.isdir(hidden):
        hidden = os.path.dirname(hidden)
    if hidden == "/":
        raise OSError(errno.ENOENT, "no part of " + SERVICE_DIRECTORY + " exists")
    mount("tmpfs", hidden, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755")
    os.makedirs(SERVICE_DIRECTORY, 0o700, exist_ok=True)
    for path, fd in kept:
        try:
            still_there = os.path.samestat(os.fstat(fd), os.stat(path))
        except FileNotFoundError:
            still_there = False
        if not still_there:
            os.makedirs(path, exist_ok=True)
            mount(f"/proc/self/fd/{fd}", path, None, MS_BIND | MS_REC)
        os.close(fd)
    return hidden


def run_as_init(command, environment, parent_alive):
    """Pid 1 of the run's PID namespace: runs the command and adopts the run's orphans. When it ends, the
    kernel ends every other process of the run."""
    try:
        prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        # The parent may have died before the line above: its end of the pipe is then closed.
        if select.select([parent_alive], [], [], 0)[0]:
            os._exit(128 + signal.SIGKILL)
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC)
        child = spawn(command, environment)
        while True:
            pid, status = os.waitpid(-1, 0)
            if pid == child:
                os._exit(exit_code(status))
    except BaseException as e:  # never return into the caller's code
        log(f"FAILED: cannot start the run: {e}")
        os._exit(1)


def isolated_child(command, environment, parent, report):
    """The run's side of the fork: enters the namespaces and starts the run's pid 1, which ends with this
    process. Tells the parent on `report` whether it got that far."""
    try:
        prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        if os.getppid() != parent:  # it died before the line above
            os._exit(128 + signal.SIGKILL)
        enter_namespaces(CLONE_NEWNS | CLONE_NEWPID)
        hidden = mount_private_places([CLONE, os.getcwd()])
        alive_read, alive_write = os.pipe()
        init = os.fork()
        if init == 0:
            os.close(alive_write)
            os.close(report)
            run_as_init(command, environment, alive_read)
        os.write(report, f"ok {hidden}\n".encode())
        os._exit(exit_code(os.waitpid(init, 0)[1]))
    except BaseException as e:  # never return into the parent's code
        try:
            os.write(report, f"refused {e}\n".encode())
        finally:
            os._exit(1)


def descendants():
    """The processes below this one (with the subreaper set, orphans of the run stay below it)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry))
    found, todo = [], [os.getpid()]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def end_descendants():
    while True:
        left = descendants()
        if not left:
            return
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            while os.waitpid(-1, 0):
                pass
        except ChildProcessError:
            pass


def run(command, required):
    state = {}  # "end": what ends the run at once, on an interruption

    def on_signal(number, _):
        if "end" in state:
            state["end"]()
        os._exit(128 + number)

    for s in INTERRUPTS:
        signal.signal(s, on_signal)
    environment = dict(os.environ, TMPDIR="/tmp", **{ISOLATED: "1"})

    # Forked with the interruptions held back, so that the handler always knows the child.
    report_read, report_write = os.pipe()
    parent = os.getpid()
    signal.pthread_sigmask(signal.SIG_BLOCK, INTERRUPTS)
    child = os.fork()
    if child == 0:
        os.close(report_read)
        for s in INTERRUPTS:
            signal.signal(s, signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_SETMASK, [])
        isolated_child(command, environment, parent, report_write)
    os.close(report_write)

    def end_isolated():
        os.kill(child, signal.SIGKILL)
        os.waitpid(child, 0)

    state["end"] = end_isolated
    signal.pthread_sigmask(signal.SIG_UNBLOCK, INTERRUPTS)

    with os.fdopen(report_read) as report:
        outcome = report.readline().rstrip("\n")
    if outcome.startswith("ok "):
        log(f"the run has its own processes, /tmp and /dev/shm, and an empty {outcome[3:]} in place of "
            f"the machine's")
    status = os.waitpid(child, 0)[1]
    # Reaped: its number may belong to another process from now on.
    del state["end"]
    if outcome.startswith("ok "):
        return exit_code(status)

    refused = outcome.partition(" ")[2] or "the isolating process ended"
    if required:
        log(f"FAILED: the system refuses to isolate the run ({refused})")
        return 1
    log(f"not isolated ({refused}): the tests run on the machine itself. {SERVICE_DIRECTORY} and port "
        f"{SERVICE_PORT} are not watched (the test build of the service refuses both), and a process group "
        f"killed with SIGKILL may leave processes and temporary files behind")
    # Every process below this one ends with the run, as far as a signal this process can catch allows.
    prctl(PR_SET_CHILD_SUBREAPER, 1)
    temporary = tempfile.mkdtemp(prefix="vemmick-run-")

    def end():
        end_descendants()
        shutil.rmtree(temporary, ignore_errors=True)

    environment = dict(os.environ, TMPDIR=temporary)
    signal.pthread_sigmask(signal.SIG_BLOCK, INTERRUPTS)
    command_process = spawn(command, environment)
    state["end"] = end
    signal.pthread_sigmask(signal.SIG_UNBLOCK, INTERRUPTS)
    status = exit_code(os.waitpid(command_process, 0)[1])
    end()
    return status


def bring_up_loopback():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack("16sH22x", fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH22x", b"lo", flags | IFF_UP))


def offline(command):
    environment = dict(os.environ)
    if environment.get(ISOLATED) != "1":
        log(f"outside an isolated run: the tests share the machine's network, and {SERVICE_DIRECTORY} and "
            f"port {SERVICE_PORT} are not watched")
        return exit_code(os.waitpid(spawn(command, environment), 0)[1])
    unshare(CLONE_NEWNET)
    bring_up_loopback()
    # A home of the tests' own: a browser keeps its certificate store there.
    home = tempfile.mkdtemp(prefix="home-")
    environment["HOME"] = home
    log(f"the tests run on a network of their own, beside stand-ins in {SERVICE_DIRECTORY} and a listener "
        f"on its port {SERVICE_PORT}")
    try:
        return guard(SERVICE_DIRECTORY, SERVICE_PORT, command, environment)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main(arguments):
    usage = "\n\n".join(__doc__.split("\n\n")[1:4])  # the three forms
    if "--" not in arguments or arguments.index("--") == len(arguments) - 1:
        sys.exit("usage:\n" + usage)
    split = arguments.index("--")
    options, command = arguments[:split], arguments[split + 1:]
    if options in ([], ["--required"]):
        return run(command, options == ["--required"])
    if options == ["--offline"]:
        return offline(command)
    if len(options) == 3 and options[0] == "--guard":
        return guard(os.path.abspath(options[1]), int(options[2]), command, dict(os.environ))
    sys.exit("usage:\n" + usage)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
