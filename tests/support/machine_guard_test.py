#!/usr/bin/env python3
"""The machine guard against commands that touch what it watches, on a directory and port of the test's own."""

import os
import subprocess
import sys
import tempfile
import unittest

GUARD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "machine_guard.py")


def guard(directory, script):
    """Runs the shell script under the guard (port 0: one the system picks); returns (status, stderr)."""
    run = subprocess.run([sys.executable, GUARD, "--directory", directory, "--port", "0", "--", "bash", "-c",
                          script], capture_output=True, text=True, timeout=300)
    return run.returncode, run.stderr


class MachineGuard(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="vemmick-guard-")
        self.directory = os.path.join(self.root.name, "opt", "lib")

    def tearDown(self):
        self.root.cleanup()

    def test_a_command_that_touches_nothing_passes_and_the_stand_ins_go(self):
        status, err = guard(self.directory, 'test -s "$GUARD_DIRECTORY/main.db" || true')
        self.assertEqual(status, 0, err)
        self.assertEqual(os.listdir(self.root.name), [], "the directories it made are gone")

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
                status, err = guard(self.directory, script)
                self.assertEqual(status, 1, err)
                self.assertIn(message, err)
                self.assertFalse(os.path.exists(os.path.join(self.directory, "main.db")), "stand-in removed")

    def test_the_commands_failure_is_the_runs(self):
        status, err = guard(self.directory, "exit 3")
        self.assertEqual(status, 3, err)

    def test_files_it_did_not_make_are_only_read(self):
        os.makedirs(self.directory)
        own = {"main.db": b"the administrator's inventory", "master.key": os.urandom(32)}
        for name, content in own.items():
            with open(os.path.join(self.directory, name), "wb") as f:
                f.write(content)
        for script, expected in [("true", 0), ('echo x >>"$GUARD_DIRECTORY/main.db"', 1)]:
            with self.subTest(script):
                status, err = guard(self.directory, script)
                self.assertEqual(status, expected, err)
                self.assertIn("stand-ins: none", err)
                self.assertEqual(sorted(os.listdir(self.directory)), sorted(own))
                with open(os.path.join(self.directory, "master.key"), "rb") as f:
                    self.assertEqual(f.read(), own["master.key"])
        with open(os.path.join(self.directory, "main.db"), "rb") as f:
            self.assertEqual(f.read(), own["main.db"] + b"x\n", "a changed file is left as the run left it")


if __name__ == "__main__":
    unittest.main()
