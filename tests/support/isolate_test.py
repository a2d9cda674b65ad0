#!/usr/bin/env python3
"""The isolation of the test run and its guard: what a command inside may touch, and what an
interruption leaves behind (nothing)."""

import os
import random
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from isolate import SERVICE_DIRECTORY, SERVICE_PORT  # noqa: E402

ISOLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "isolate.py")
# Only ends a wait for something that went wrong.
PATIENCE = 120


def isolate(options, script, **kwargs):
    """Runs the shell script under isolate.py with the options; returns (status, stderr)."""
    run = subprocess.run([sys.executable, ISOLATE, *options, "--", "bash", "-c", script], capture_output=True,
                         text=True, timeout=300, **kwargs)
    return run.returncode, run.stderr


def eventually(check):
    end = time.monotonic() + PATIENCE
    while not check():
        if time.monotonic() > end:
            return False
        time.sleep(0.05)
    return True


def isolation_available():
    status, err = isolate(["--required"], "true")
    return status == 0, err


class Guard(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="vemmick-guard-")
        self.directory = os.path.join(self.root.name, "lib")

    def tearDown(self):
        self.root.cleanup()

    def guard(self, script):
        return isolate(["--guard", self.directory, "0"], script)

    def test_a_command_that_touches_nothing_passes_and_what_the_guard_made_goes(self):
        status, err = self.guard('test -n "$GUARD_DIRECTORY" && test -n "$GUARD_PORT"')
        self.assertEqual(status, 0, err)
        self.assertEqual(os.listdir(self.root.name), [])

    def test_every_kind_of_touch_fails_the_run(self):
        cases = [
            ("a write", 'echo x >>"$GUARD_DIRECTORY/main.db"', "main.db changed"),
            ("a read", 'cat "$GUARD_DIRECTORY/master.key" >/dev/null', "master.key (read)"),
            ("a replacement", 'rm "$GUARD_DIRECTORY/master.key"; touch "$GUARD_DIRECTORY/master.key"',
             "master.key changed"),
            ("a new file", 'touch "$GUARD_DIRECTORY/main.db-journal"', "holds ['main.db', 'main.db-journal'"),
            ("a listing", 'ls "$GUARD_DIRECTORY" >/dev/null', "accesses in"),
            ("a connection", 'exec 3<>"/dev/tcp/127.0.0.1/$GUARD_PORT"', "1 connection(s) to port"),
        ]
        for what, script, message in cases:
            with self.subTest(what):
                status, err = self.guard(script)
                self.assertEqual(status, 1, err)
                self.assertIn(message, err)
                self.assertEqual(os.listdir(self.root.name), [], "what the guard made is gone")

    def test_the_commands_failure_is_the_runs(self):
        status, err = self.guard("exit 3")
        self.assertEqual(status, 3, err)

    def test_it_plants_only_into_a_directory_of_its_own(self):
        os.makedirs(self.directory)
        own = os.path.join(self.directory, "main.db")
        with open(own, "wb") as f:
            f.write(b"someone's inventory")
        status, err = self.guard("true")
        self.assertEqual(status, 1, err)
        self.assertIn("is not empty", err)
        self.assertEqual(os.listdir(self.directory), ["main.db"])
        with open(own, "rb") as f:
            self.assertEqual(f.read(), b"someone's inventory")


class Isolation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        available, err = isolation_available()
        if not available:
            if os.environ.get("CI") == "true":
                raise AssertionError("the system refuses to isolate a run: " + err)
            raise unittest.SkipTest("the system refuses to isolate a run: " + err)

    def test_the_run_sees_only_its_own_temporary_files_service_directory_and_network(self):
        with tempfile.NamedTemporaryFile(prefix="vemmick-outside-") as outside, \
                socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            port = listener.getsockname()[1]
            marker = f"vemmick-inside-{random.getrandbits(64):x}"
            status, err = isolate([], f"""
                set -e
                test ! -e {outside.name}                              # a /tmp of its own
                touch /tmp/{marker}
                test -z "$(ls -A {SERVICE_DIRECTORY})"                # an empty stand-in
                python3 {ISOLATE} --offline -- bash -c '
                    ! exec 3<>/dev/tcp/127.0.0.1/{port}                # a network of its own
                ' 2>/dev/null""")
            self.assertEqual(status, 0, err)
            self.assertFalse(os.path.exists(os.path.join(tempfile.gettempdir(), marker)))
            listener.setblocking(False)
            self.assertEqual(select.select([listener], [], [], 0)[0], [], "nothing connected from inside")

    def test_a_clone_under_the_temporary_directory_stays_reachable(self):
        with tempfile.TemporaryDirectory(prefix="vemmick-clone-") as clone:
            with open(os.path.join(clone, "CMakeLists.txt"), "w") as f:
                f.write("the clone")
            status, err = isolate([], 'test "$(pwd)" = "$CLONE" && grep -q "the clone" CMakeLists.txt && '
                                      'touch built', cwd=clone, env=dict(os.environ, CLONE=clone))
            self.assertEqual(status, 0, err)
            self.assertTrue(os.path.exists(os.path.join(clone, "built")), "what the run wrote there stays")

    def test_inside_the_run_the_guard_watches_the_stand_in_and_the_services_port(self):
        touches = [('ls "$GUARD_DIRECTORY"', f"accesses in {SERVICE_DIRECTORY}"),
                   (f"exec 3<>/dev/tcp/127.0.0.1/{SERVICE_PORT}", f"1 connection(s) to port {SERVICE_PORT}")]
        for script, message in touches:
            with self.subTest(script):
                status, err = isolate([], f"python3 {ISOLATE} --offline -- bash -c '{script}'")
                self.assertEqual(status, 1, err)
                self.assertIn(message, err)

    def test_an_interrupted_run_leaves_no_process_and_no_file(self):
        interruptions = [("SIGINT", signal.SIGINT, False), ("SIGTERM", signal.SIGTERM, False),
                         ("SIGHUP", signal.SIGHUP, False),
                         ("SIGKILL to the process group", signal.SIGKILL, True)]
        for what, number, whole_group in interruptions:
            with self.subTest(what):
                # A unique argument finds the run's processes, wherever their namespaces put them.
                tag = f"{1000 + random.random():.9f}"
                run = subprocess.Popen(
                    [sys.executable, ISOLATE, "--", "bash", "-c",
                     f"sleep {tag} & setsid sleep {tag} & (trap '' HUP INT TERM; exec sleep {tag}) & "
                     f"touch /tmp/{tag}; python3 {ISOLATE} --offline -- sleep {tag} & echo started; wait"],
                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
                self.assertEqual(run.stdout.readline(), b"started\n")
                self.assertTrue(eventually(lambda: len(self.processes(tag)) == 5), self.processes(tag))
                if whole_group:
                    os.killpg(run.pid, number)
                else:
                    run.send_signal(number)
                self.assertEqual(run.wait(PATIENCE), -number if whole_group else 128 + number)
                self.assertTrue(eventually(lambda: not self.processes(tag)), self.processes(tag))
                self.assertFalse(os.path.exists(os.path.join(tempfile.gettempdir(), tag)))
                run.stdout.close()

    @staticmethod
    def processes(tag):
        found = []
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    if tag.encode() in f.read().split(b"\0"):
                        found.append(int(entry))
            except (OSError, ValueError):
                pass
        return found


if __name__ == "__main__":
    unittest.main()
