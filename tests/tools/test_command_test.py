#!/usr/bin/env python3
"""The README's test command (tools/test.sh), its sandbox (tools/sandbox.sh) and the guard
(tests/support/guard.py), run on a stand-in clone whose set-up, build and ctest steps are small scripts:
what the tests may reach and touch, where the guard acts, what an interruption leaves behind (nothing),
and the run where bwrap cannot make a sandbox."""

import math
import os
import random
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GUARD = os.path.join(ROOT, "tests/support/guard.py")
sys.path.insert(0, os.path.dirname(GUARD))
from guard import SERVICE_DIRECTORY, SERVICE_FILES, SERVICE_PORT  # noqa: E402

# Only ends a wait for something that went wrong.
PATIENCE = 120
# The signals the command cleans up after, before it ends by the signal itself, as a caller must see.
INTERRUPTIONS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# bwrap's words where the system refuses it a user namespace, and where something else stops it.
REFUSING_BWRAP = """echo "bwrap: No permissions to create new namespace, likely because the kernel does not \
allow non-privileged user namespaces." >&2
exit 1"""
FAILING_BWRAP = """echo "bwrap: Can't mount tmpfs on /newroot/var/opt: No such file or directory" >&2
exit 1"""
# A step whose every fork takes tens of milliseconds, copying thousands of mappings, and which forks
# without end, each child a process of a session of its own, named after the tag.
SLOW_FORKS = """import mmap, os, sys
maps = [mmap.mmap(-1, 4096, prot=mmap.PROT_READ | (mmap.PROT_WRITE if i % 2 else 0)) for i in range(30000)]
print("started", flush=True)
while True:
    if os.fork() == 0:
        os.setsid()
        os.execvp("sleep", ["sleep", sys.argv[1]])
"""
# A machine without the service's directory (its /var empty), where a test can remove all of the tmpfs
# that the sandbox lays over it.
FRESH_MACHINE = ["bwrap", "--dev-bind", "/", "/", "--tmpfs", "/var"]
# A Python whose kernel has no IPv6, for the guard.
WITHOUT_IPV6 = """import errno, socket
class Socket(socket.socket):
    def __init__(self, family=-1, *arguments, **options):
        if family == socket.AF_INET6:
            raise OSError(errno.EAFNOSUPPORT, "Address family not supported by protocol")
        super().__init__(family, *arguments, **options)
socket.socket = Socket
"""


def write_script(path, body):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("#!/usr/bin/env bash\n" + body + "\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class StandInClone:
    """The command's scripts in a clone of their own under /tmp (so the run reaches it only through the
    sandbox's bind), with `deps`, `build` and `ctest` as the bodies of tools/deps.sh, of `cmake --build`
    and of ctest. The scripts see the clone in CLONE."""

    def __init__(self, deps="true", build="true", ctest="true", bwrap=None):
        self.path = os.path.realpath(tempfile.mkdtemp(prefix="vemmick-clone-", dir="/tmp"))
        for name in ("tools/test.sh", "tools/sandbox.sh", "tests/support/guard.py"):
            os.makedirs(os.path.dirname(os.path.join(self.path, name)), exist_ok=True)
            shutil.copy(os.path.join(ROOT, name), os.path.join(self.path, name))
        os.makedirs(os.path.join(self.path, "build/asan"))
        write_script(self.file("tools/deps.sh"), deps)
        write_script(self.file("bin/cmake"), f'[ "$1" != --build ] || {{\n{build}\n}}')
        write_script(self.file("bin/ctest"), ctest)
        if bwrap is not None:
            write_script(self.file("bin/bwrap"), bwrap)

    def file(self, name):
        return os.path.join(self.path, name)

    def environment(self, **extra):
        return dict(os.environ, PATH=self.file("bin") + os.pathsep + os.environ["PATH"], CLONE=self.path, **extra)

    def run(self, *wrapper, **extra):
        """Runs the command in the clone, under the `wrapper` command if any (which may drop to a user who
        cannot enter the test's own directory); returns (status, stdout, stderr)."""
        run = subprocess.run([*wrapper, "bash", self.file("tools/test.sh")], cwd=self.path, capture_output=True,
                             text=True, timeout=PATIENCE, env=self.environment(**extra))
        return run.returncode, run.stdout, run.stderr

    def start(self, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, ignoring=(), **extra):
        """Starts the command in a process group of its own, as a terminal does, with the signals in
        `ignoring` ignored, as a script's background commands begin."""
        return subprocess.Popen(["bash", self.file("tools/test.sh")], stdout=stdout, stderr=stderr,
                                env=self.environment(**extra), start_new_session=True,
                                preexec_fn=lambda: [signal.signal(s, signal.SIG_IGN) for s in ignoring])

    def remove(self):
        shutil.rmtree(self.path)


def require_sandbox(*wrapper):
    """Skips the test, or fails it in CI, where bwrap cannot make a sandbox with a pid namespace of its own
    (for the `wrapper` command's user if any). Bwrap alone is asked, not the command's scripts: a fault of
    theirs fails the test instead of skipping it."""
    run = subprocess.run([*wrapper, "bwrap", "--dev-bind", "/", "/", "--unshare-pid", "--proc", "/proc", "true"],
                         cwd="/", capture_output=True, text=True, timeout=PATIENCE)
    if run.returncode != 0:
        refusal = "bwrap cannot make a sandbox here: " + (run.stderr.strip() or f"exit status {run.returncode}")
        if os.environ.get("CI") == "true":
            raise AssertionError(refusal)
        raise unittest.SkipTest(refusal)


def processes(text):
    """The processes whose arguments hold `text`, in whatever namespaces they run."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if text.encode() in f.read():
                    found.append(int(entry))
        except (OSError, ValueError):
            pass
    return found


def eventually(check):
    end = time.monotonic() + PATIENCE
    while not check():
        if time.monotonic() > end:
            return False
        time.sleep(0.05)
    return True


class Sandboxed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_sandbox()

    def clone(self, **steps):
        clone = StandInClone(**steps)
        self.addCleanup(clone.remove)
        return clone

    def assertNothingLeft(self, clone, tag):
        """No process of the run is left (none names the clone or `tag`), nor its file in /tmp."""
        for text in (clone.path, tag):
            self.assertTrue(eventually(lambda: not processes(text)), processes(text))
        self.assertFalse(os.path.exists(os.path.join("/tmp", tag)))

    def test_the_tests_run_offline_in_a_sandbox_of_their_own_and_the_build_online(self):
        with tempfile.NamedTemporaryFile(prefix="vemmick-outside-", dir="/tmp") as outside, \
                socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(8)
            port = listener.getsockname()[1]
            left = f"vemmick-left-{random.getrandbits(64):x}"
            clone = self.clone(
                build=f'exec 3<>/dev/tcp/127.0.0.1/{port}',  # npm reaches its registry
                ctest=f"""set -e
                    test "$PWD" = "$CLONE/build/asan"
                    test ! -e {outside.name}                              # a /tmp of its own
                    test "$TMPDIR" = /tmp && test "$HOME" = /tmp/home
                    test "$(cut -d' ' -f6 /proc/$$/stat)" != 0            # a session begun in the sandbox
                    grep -qx 'SigIgn:.0*' /proc/self/status               # no signal ignored
                    ! (exec 3<>/dev/tcp/127.0.0.1/{port}) 2>/dev/null     # a network of its own
                    touch "$CLONE/tested" /tmp/{left}""")
            status, _, err = clone.run()
            self.assertEqual(status, 0, err)
            self.assertTrue(os.path.exists(clone.file("tested")), "the tests ran in the clone, and wrote there")
            self.assertFalse(os.path.exists(os.path.join("/tmp", left)), "a /tmp of its own")
            self.assertIn("guard: nothing opened or changed the stand-ins", err)
            listener.setblocking(False)
            listener.accept()[0].close()  # the build's
            with self.assertRaises(BlockingIOError, msg="the tests connected to the machine's loopback"):
                listener.accept()

    def test_anything_that_touches_the_stand_ins_or_the_port_fails_the_run(self):
        directory = SERVICE_DIRECTORY
        rows = [
            ("a read", f"cat {directory}/main.db >/dev/null", 1, ["main.db (read)"]),
            ("a write", f"echo x >>{directory}/master.key", 1, ["master.key changed"]),
            ("a replacement", f"rm {directory}/master.key; touch {directory}/master.key", 1,
             ["master.key changed"]),
            ("a new file", f"touch {directory}/main.db-journal", 1,
             ["holds ['main.db', 'main.db-journal', 'master.key']"]),
            ("a listing", f"ls {directory} >/dev/null", 1, [f"accesses in {directory}: . (open)"]),
            ("the directory removed", f"rm -r {directory}", 1,
             ["main.db (delete)", "main.db was removed", "master.key was removed",
              "the directory cannot be listed: [Errno 2]"]),
            ("a connection over IPv4", f"exec 3<>/dev/tcp/127.0.0.1/{SERVICE_PORT}", 1,
             [f"1 connection(s) to port {SERVICE_PORT} over IPv4"]),
            ("a connection over IPv6", f"exec 3<>/dev/tcp/::1/{SERVICE_PORT}", 1,
             [f"1 connection(s) to port {SERVICE_PORT} over IPv6"]),
            ("a failing test, touching nothing", "exit 3", 3, ["guard: nothing opened"]),
        ]
        for what, ctest, expected_status, messages in rows:
            with self.subTest(what):
                status, _, err = self.clone(ctest=ctest).run(*FRESH_MACHINE)
                self.assertEqual(status, expected_status, err)
                for message in messages:
                    self.assertIn(message, err)

    def test_on_a_kernel_without_ipv6_the_guard_still_watches_ipv4(self):
        clone = self.clone(ctest=f"exec 3<>/dev/tcp/127.0.0.1/{SERVICE_PORT}")
        os.makedirs(clone.file("python"))
        with open(clone.file("python/sitecustomize.py"), "w") as f:
            f.write(WITHOUT_IPV6)
        status, _, err = clone.run(PYTHONPATH=clone.file("python"))
        self.assertEqual(status, 1, err)
        self.assertIn(f"guard: IPv6 is unavailable here (Address family not supported by protocol): nothing can "
                      f"connect to port {SERVICE_PORT} over it", err)
        self.assertIn(f"guard: FAILED: 1 connection(s) to port {SERVICE_PORT} over IPv4", err)

    def test_the_guard_acts_only_where_pid_1_is_bwrap_and_a_tmpfs_holds_the_service_directory(self):
        # Each sandbox makes the directory's path on a tmpfs over /var, never on the machine.
        path = ["--tmpfs", "/var", "--dir", SERVICE_DIRECTORY]
        rows = [
            ("pid 1 is not bwrap", ["--unshare-pid", "--as-pid-1", "--proc", "/proc", *path]),
            ("the directory on another file system than tmpfs",
             ["--unshare-pid", "--proc", "/proc", *path, "--proc", SERVICE_DIRECTORY]),
        ]
        for what, options in rows:
            with self.subTest(what):
                run = subprocess.run(["bwrap", "--dev-bind", "/", "/", *options, "--", sys.executable, GUARD, "--",
                                      "true"], capture_output=True, text=True, timeout=PATIENCE)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn("guard: FAILED: not inside the test sandbox", run.stderr)

    def test_a_service_directory_reached_through_a_symbolic_link_is_covered_all_the_same(self):
        clone = self.clone(ctest=f'test "$(realpath {SERVICE_DIRECTORY})" = '
                                 f'/var/opt-elsewhere{SERVICE_DIRECTORY[len("/var/opt"):]}')
        status, _, err = clone.run(*FRESH_MACHINE, "--dir", "/var/opt-elsewhere",
                                   "--symlink", "/var/opt-elsewhere", "/var/opt")
        self.assertEqual(status, 0, err)
        self.assertIn("guard: nothing opened or changed the stand-ins", err)

    def test_beside_an_installed_service_closed_to_the_user_the_tests_still_run_sandboxed(self):
        # As root, the run drops to an ordinary user, and the closed directory is root's, 0700; as an
        # ordinary user, a directory of mode 000 closes it. The user gets a /proc of its own first: a user
        # namespace may mount one only where another is in full view, and the root sandbox's is partly
        # covered.
        root = os.geteuid() == 0
        user = ["unshare", "--pid", "--fork", "--kill-child", "--mount-proc",
                "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if root else []
        clone = self.clone(ctest='touch "$CLONE/tested"')
        if root:
            for directory, _, files in os.walk(clone.path):
                for name in [directory, *(os.path.join(directory, f) for f in files)]:
                    os.chown(name, 65534, 65534)
            require_sandbox(*user)
        for what, closed in (("its directory", SERVICE_DIRECTORY),
                             ("the directory above it", os.path.dirname(SERVICE_DIRECTORY))):
            with self.subTest(closed=what):
                var = tempfile.mkdtemp(prefix="vemmick-var-", dir="/tmp")  # the stand-in machine's /var
                os.chmod(var, 0o755)
                installed = var + SERVICE_DIRECTORY[len("/var"):]
                os.makedirs(installed)
                for name in SERVICE_FILES:
                    with open(os.path.join(installed, name), "wb") as f:
                        f.write(b"installed " + name.encode())
                closed_here = var + closed[len("/var"):]
                os.chmod(closed_here, 0o700 if root else 0)
                self.addCleanup(shutil.rmtree, var)
                self.addCleanup(os.chmod, closed_here, 0o700)
                if os.path.exists(clone.file("tested")):
                    os.remove(clone.file("tested"))
                status, _, err = clone.run(*user, "bwrap", "--dev-bind", "/", "/", "--bind", var, "/var")
                self.assertEqual(status, 0, err)
                self.assertIn("guard: nothing opened or changed the stand-ins", err)
                self.assertTrue(os.path.exists(clone.file("tested")))
                os.chmod(closed_here, 0o700)
                self.assertEqual(sorted(os.listdir(installed)), sorted(SERVICE_FILES))
                for name in SERVICE_FILES:
                    with open(os.path.join(installed, name), "rb") as f:
                        self.assertEqual(f.read(), b"installed " + name.encode())

    def test_a_check_the_guard_cannot_make_is_a_finding_and_hides_none_of_the_others(self):
        # The inotify descriptor and the listener are closed; a file appears in the directory. On a machine
        # of its own, without the service's directory.
        script = f"""import os, socket, sys
sys.path.insert(0, {os.path.dirname(GUARD)!r})
import guard
closed = socket.socket()
closed.close()
open(os.path.join(guard.SERVICE_DIRECTORY, "main.db-journal"), "w").close()
print("\\n".join(guard.findings(-1, {{"IPv4": closed}}, {{}}, [])))"""
        run = subprocess.run([*FRESH_MACHINE, "--dir", SERVICE_DIRECTORY, sys.executable, "-c", script],
                             capture_output=True, text=True, timeout=PATIENCE)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.splitlines(), [
            f"the accesses in {SERVICE_DIRECTORY} cannot be read: [Errno 9] Bad file descriptor",
            f"the connections to port {SERVICE_PORT} over IPv4 cannot be counted: [Errno 9] Bad file descriptor",
            "the directory held [] and holds ['main.db-journal']"])

    def test_an_interruption_ends_the_command_at_once_and_leaves_nothing(self):
        # A process of every kind: plain, in a session of its own, deaf to the usual signals.
        leaving = ("sleep {tag} & setsid sleep {tag} & (trap '' HUP INT TERM; exec sleep {tag}) & "
                   "touch /tmp/{tag}; echo started; wait")
        steps = [("set-up", "deps", "echo started; sleep {tag}"), ("build", "build", leaving),
                 ("tests", "ctest", leaving)]
        interruptions = [(signal.Signals(number).name, number, "group") for number in INTERRUPTIONS]
        interruptions += [(f"{signal.Signals(number).name} to the command alone", number, "command")
                          for number in INTERRUPTIONS]
        interruptions += [("SIGKILL", signal.SIGKILL, "group"),
                          ("SIGKILL to the command alone", signal.SIGKILL, "command"),
                          ("SIGINT to a command begun in a script's background", signal.SIGINT, "background")]
        for step, script, body in steps:
            for what, number, to in interruptions:
                # The package step is left to end by itself, so that apt-get and dpkg are never cut: a
                # signal to the command alone ends it only once that step has ended.
                if step == "set-up" and to == "command":
                    continue
                with self.subTest(step=step, interruption=what), tempfile.TemporaryFile() as err:
                    tag = f"{1000 + random.random():.9f}"
                    bodies = dict(build='touch "$CLONE/built"', ctest='touch "$CLONE/tested"')
                    bodies[script] = body.format(tag=tag)
                    clone = self.clone(**bodies)
                    run = clone.start(stderr=err,
                                      ignoring=(signal.SIGINT, signal.SIGQUIT) if to == "background" else ())
                    self.assertEqual(run.stdout.readline(), b"started\n")
                    if to == "command":
                        os.kill(run.pid, number)
                    else:
                        os.killpg(run.pid, number)
                    self.assertEqual(run.wait(PATIENCE), -number)
                    run.stdout.close()
                    self.assertNothingLeft(clone, tag)
                    err.seek(0)
                    self.assertNotIn(b"Traceback", err.read())
                    for later in {"deps": ["built", "tested"], "build": ["tested"], "ctest": []}[script]:
                        self.assertFalse(os.path.exists(clone.file(later)), "no step after the interrupted one")

    def test_an_interruption_as_a_step_begins_ends_the_command_and_leaves_nothing(self):
        tag = f"{1000 + random.random():.9f}"
        clone = self.clone(ctest=f"echo started; exec sleep {tag}")
        # How long the steps take to begin, up to the tests' own: the moments to try lie within.
        begun = time.monotonic()
        run = clone.start()
        self.assertEqual(run.stdout.readline(), b"started\n")
        span = time.monotonic() - begun
        os.killpg(run.pid, signal.SIGKILL)
        run.wait(PATIENCE)
        run.stdout.close()
        self.assertNothingLeft(clone, tag)
        for attempt in range(40):
            number = random.choice(INTERRUPTIONS)
            # Denser at the start, where the command sets its traps, yet across every step's beginning.
            moment = math.exp(random.uniform(math.log(0.001), math.log(span)))
            with self.subTest(attempt=attempt, signal=signal.Signals(number).name, after=f"{moment:.3f} s"), \
                    tempfile.TemporaryFile() as output:
                run = clone.start(stdout=output, stderr=output)
                time.sleep(moment)
                os.killpg(run.pid, number)
                self.assertEqual(run.wait(PATIENCE), -number)
                self.assertNothingLeft(clone, tag)
                output.seek(0)
                self.assertNotIn(b"Traceback", output.read())

    def test_ctrl_c_during_the_tests_stops_the_script_that_runs_the_command(self):
        tag = f"{1000 + random.random():.9f}"
        clone = self.clone(ctest=f"echo started; exec sleep {tag}")
        loop = subprocess.Popen(["bash", "-c", 'for run in 1 2; do bash "$CLONE/tools/test.sh"; done; echo went on'],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=clone.environment(),
                                start_new_session=True)
        self.assertEqual(loop.stdout.readline(), b"started\n")
        os.killpg(loop.pid, signal.SIGINT)
        went_on = loop.stdout.readline()
        if went_on:
            os.killpg(loop.pid, signal.SIGKILL)
            loop.wait(PATIENCE)
        loop.stdout.close()
        self.assertEqual(went_on, b"", "the loop went on to a second run")
        self.assertEqual(loop.wait(PATIENCE), -signal.SIGINT)
        self.assertNothingLeft(clone, tag)


class WithoutSandbox(unittest.TestCase):
    def test_only_where_bwrap_is_refused_namespaces_the_tests_run_unguarded_and_not_in_ci(self):
        rows = [
            ("refused namespaces", REFUSING_BWRAP, "", 0,
             "tools/test.sh: bubblewrap cannot make the tests' sandbox here (bwrap: No permissions to create new "
             "namespace"),
            ("refused namespaces in CI", REFUSING_BWRAP, "true", 1,
             "tools/test.sh: FAILED: bubblewrap cannot make the tests' sandbox here (bwrap: No permissions"),
            ("another failure", FAILING_BWRAP, "", 1,
             "tools/test.sh: FAILED: bubblewrap cannot make the tests' sandbox here (bwrap: Can't mount tmpfs on "
             "/newroot/var/opt: No such file or directory)"),
        ]
        for what, bwrap, ci, expected_status, message in rows:
            with self.subTest(what):
                clone = StandInClone(bwrap=bwrap, ctest='touch "$CLONE/tested"')
                self.addCleanup(clone.remove)
                status, _, err = clone.run(CI=ci)
                self.assertEqual(status, expected_status, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(err.startswith(message), err)
                self.assertEqual(os.path.exists(clone.file("tested")), expected_status == 0,
                                 "the tests ran, outside a sandbox, only where namespaces are refused outside CI")

    def test_an_interruption_during_a_steps_fork_ends_the_child_it_was_making(self):
        # Unsandboxed (as outside CI where namespaces are refused), where nothing but the interruption's
        # handling ends a step's children. A stop takes effect once the fork has returned: a child listed
        # before then would escape.
        tag = f"{1000 + random.random():.9f}"
        clone = StandInClone(bwrap=REFUSING_BWRAP, build=f"exec python3 -c '{SLOW_FORKS}' {tag}")
        self.addCleanup(clone.remove)
        for attempt in range(20):
            run = clone.start(CI="")
            self.assertEqual(run.stdout.readline(), b"started\n")
            time.sleep(random.uniform(0, 0.05))
            os.kill(run.pid, signal.SIGTERM)
            self.assertEqual(run.wait(PATIENCE), -signal.SIGTERM)
            run.stdout.close()
            if not eventually(lambda: not processes(tag)):
                left = processes(tag)
                for pid in left:
                    os.kill(pid, signal.SIGKILL)
                self.fail(f"attempt {attempt} left {left}")


if __name__ == "__main__":
    unittest.main()
