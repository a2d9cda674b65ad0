#!/usr/bin/env python3
"""The README's test command (tools/test.sh), its sandbox (tools/sandbox.sh) and the guard
(tests/support/guard.py), run on a stand-in clone whose set-up, build and ctest steps are small scripts:
what the tests may reach and touch, what an interruption leaves behind (nothing), and the run where bwrap
cannot make a sandbox."""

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
sys.path.insert(0, os.path.join(ROOT, "tests/support"))
from guard import SERVICE_DIRECTORY, SERVICE_PORT  # noqa: E402

# Only ends a wait for something that went wrong.
PATIENCE = 120
# bwrap's words where the system refuses it a user namespace.
REFUSING_BWRAP = """echo "bwrap: No permissions to create new namespace, likely because the kernel does not \
allow non-privileged user namespaces." >&2
exit 1"""


def write_script(path, body):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("#!/usr/bin/env bash\n" + body + "\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class StandInClone:
    """The command's scripts in a clone of their own under the temporary directory (so the run reaches it
    only through the sandbox's bind), with `deps`, `build` and `ctest` as the bodies of tools/deps.sh, of
    `cmake --build` and of ctest. The scripts see the clone in CLONE."""

    def __init__(self, deps="true", build="true", ctest="true", bwrap=None):
        self.path = os.path.realpath(tempfile.mkdtemp(prefix="vemmick-clone-"))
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
        # As on a machine: not the stand-ins of the guard this test may itself run under.
        environment = {name: value for name, value in os.environ.items() if name != "GUARD_STAND_INS"}
        return dict(environment, PATH=self.file("bin") + os.pathsep + os.environ["PATH"], CLONE=self.path, **extra)

    def run(self, **extra):
        """Runs the command; returns (status, stdout, stderr)."""
        run = subprocess.run(["bash", self.file("tools/test.sh")], capture_output=True, text=True,
                             timeout=PATIENCE, env=self.environment(**extra))
        return run.returncode, run.stdout, run.stderr

    def start(self, ignoring=()):
        """Starts the command in a process group of its own, as a terminal does, with the signals in
        `ignoring` ignored, as a script's background commands begin."""
        return subprocess.Popen(["bash", self.file("tools/test.sh")], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=self.environment(), start_new_session=True,
                                preexec_fn=lambda: [signal.signal(s, signal.SIG_IGN) for s in ignoring])

    def remove(self):
        shutil.rmtree(self.path)


def sandbox_refusal():
    """Why bwrap cannot make the tests' sandbox here, or None when it can: the command's own probe."""
    run = subprocess.run(["bash", os.path.join(ROOT, "tools/sandbox.sh"), "--", "true"], capture_output=True,
                         text=True, timeout=PATIENCE)
    return None if run.returncode == 0 else run.stderr.strip() or f"exit status {run.returncode}"


def processes(tag):
    """The processes with `tag` among their arguments, in whatever namespaces they run."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if tag.encode() in f.read().split(b"\0"):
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
        refusal = sandbox_refusal()
        if refusal:
            if os.environ.get("CI") == "true":
                raise AssertionError("bwrap cannot make a sandbox here: " + refusal)
            raise unittest.SkipTest("bwrap cannot make a sandbox here: " + refusal)

    def clone(self, **steps):
        clone = StandInClone(**steps)
        self.addCleanup(clone.remove)
        return clone

    def test_the_tests_run_offline_in_a_sandbox_of_their_own_and_the_build_online(self):
        with tempfile.NamedTemporaryFile(prefix="vemmick-outside-") as outside, \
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
                    test "$GUARD_STAND_INS" = {SERVICE_DIRECTORY}
                    test "$(cut -d' ' -f6 /proc/$$/stat)" != 0            # a session begun in the sandbox
                    ! (exec 3<>/dev/tcp/127.0.0.1/{port}) 2>/dev/null     # a network of its own
                    touch "$CLONE/tested" /tmp/{left}""")
            status, _, err = clone.run()
            self.assertEqual(status, 0, err)
            self.assertTrue(os.path.exists(clone.file("tested")), "the tests ran in the clone, and wrote there")
            self.assertFalse(os.path.exists(os.path.join(tempfile.gettempdir(), left)), "a /tmp of its own")
            self.assertIn("guard: nothing opened or changed the stand-ins", err)
            listener.setblocking(False)
            listener.accept()[0].close()  # the build's
            with self.assertRaises(BlockingIOError, msg="the tests connected to the machine's loopback"):
                listener.accept()

    def test_anything_that_touches_the_stand_ins_or_the_port_fails_the_run(self):
        rows = [
            ("a read", 'cat "$GUARD_STAND_INS/main.db" >/dev/null', 1, "main.db (read)"),
            ("a write", 'echo x >>"$GUARD_STAND_INS/master.key"', 1, "master.key changed"),
            ("a replacement", 'rm "$GUARD_STAND_INS/master.key"; touch "$GUARD_STAND_INS/master.key"', 1,
             "master.key changed"),
            ("a new file", 'touch "$GUARD_STAND_INS/main.db-journal"', 1,
             "holds ['main.db', 'main.db-journal', 'master.key']"),
            ("a listing", 'ls "$GUARD_STAND_INS" >/dev/null', 1, f"accesses in {SERVICE_DIRECTORY}: . (open)"),
            ("a connection over IPv4", f"exec 3<>/dev/tcp/127.0.0.1/{SERVICE_PORT}", 1,
             f"1 connection(s) to port {SERVICE_PORT} over IPv4"),
            ("a connection over IPv6", f"exec 3<>/dev/tcp/::1/{SERVICE_PORT}", 1,
             f"1 connection(s) to port {SERVICE_PORT} over IPv6"),
            ("a failing test, touching nothing", "exit 3", 3, "guard: nothing opened"),
        ]
        for what, ctest, expected_status, message in rows:
            with self.subTest(what):
                status, _, err = self.clone(ctest=ctest).run()
                self.assertEqual(status, expected_status, err)
                self.assertIn(message, err)

    def test_an_interruption_ends_the_command_at_once_and_leaves_nothing(self):
        # A process of every kind: plain, in a session of its own, deaf to the usual signals.
        leaving = ("sleep {tag} & setsid sleep {tag} & (trap '' HUP INT TERM; exec sleep {tag}) & "
                   "touch /tmp/{tag}; echo started; wait")
        steps = [("set-up", "deps", "echo started; sleep {tag}"), ("build", "build", leaving),
                 ("tests", "ctest", leaving)]
        interruptions = [("SIGINT", signal.SIGINT, 130), ("SIGTERM", signal.SIGTERM, 143),
                         ("SIGHUP", signal.SIGHUP, 129), ("SIGKILL", signal.SIGKILL, -signal.SIGKILL),
                         ("SIGKILL to the command alone", signal.SIGKILL, None),
                         ("SIGINT to a command begun in a script's background", signal.SIGINT, 130)]
        for step, script, body in steps:
            for what, number, expected in interruptions:
                # Set-up runs on the machine, where nothing ends what is left of the command's own children.
                if step == "set-up" and expected is None:
                    continue
                with self.subTest(step=step, interruption=what):
                    tag = f"{1000 + random.random():.9f}"
                    bodies = dict(build='touch "$CLONE/built"', ctest='touch "$CLONE/tested"')
                    bodies[script] = body.format(tag=tag)
                    clone = self.clone(**bodies)
                    run = clone.start(ignoring=(signal.SIGINT, signal.SIGQUIT) if "background" in what else ())
                    self.assertEqual(run.stdout.readline(), b"started\n")
                    if expected is None:
                        run.kill()
                        expected = -signal.SIGKILL
                    else:
                        os.killpg(run.pid, number)
                    self.assertEqual(run.wait(PATIENCE), expected)
                    run.stdout.close()
                    self.assertTrue(eventually(lambda: not processes(tag)), processes(tag))
                    self.assertFalse(os.path.exists(os.path.join(tempfile.gettempdir(), tag)))
                    for later in {"deps": ["built", "tested"], "build": ["tested"], "ctest": []}[script]:
                        self.assertFalse(os.path.exists(clone.file(later)), "no step after the interrupted one")


class WithoutSandbox(unittest.TestCase):
    def test_where_bwrap_is_refused_the_tests_run_unguarded_except_in_ci(self):
        for ci in ("", "true"):
            with self.subTest(CI=ci):
                clone = StandInClone(bwrap=REFUSING_BWRAP,
                                     ctest='test -z "${GUARD_STAND_INS:-}" && touch "$CLONE/tested"')
                self.addCleanup(clone.remove)
                status, _, err = clone.run(CI=ci)
                lines = err.splitlines()
                self.assertEqual(len(lines), 1, err)
                self.assertIn("bubblewrap cannot make the tests' sandbox here (bwrap: No permissions to create "
                              "new namespace", lines[0])
                if ci:
                    self.assertEqual(status, 1, err)
                    self.assertIn("FAILED", lines[0])
                    self.assertFalse(os.path.exists(clone.file("tested")))
                else:
                    self.assertEqual(status, 0, err)
                    self.assertTrue(os.path.exists(clone.file("tested")), "the tests ran, outside a sandbox")


if __name__ == "__main__":
    unittest.main()
