#!/usr/bin/env python3
"""How the guard tells the test sandbox from anywhere else: only there does it put stand-ins at the service's
paths. (What it catches there: tests/tools/test_command_test.py.)"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guard import SERVICE_DIRECTORY, sandbox_tmpfs  # noqa: E402


def mountinfo(*mounts):
    """/proc/self/mountinfo with one line per (mount point, file system type)."""
    return "".join(f"{20 + i} 1 0:{30 + i} / {point} rw,relatime - {kind} {kind} rw\n"
                   for i, (point, kind) in enumerate(mounts))


def cmdline(*arguments):
    return "\0".join(arguments) + "\0"


SANDBOX = cmdline("bwrap", "--dev-bind", "/", "/", "--tmpfs", "/tmp", "--tmpfs", "/var/opt", "--", "ctest")


class SandboxTmpfs(unittest.TestCase):
    def test_only_a_tmpfs_that_bwrap_laid_over_the_service_directory_counts(self):
        rows = [
            ("the sandbox", SANDBOX, mountinfo(("/", "ext4"), ("/var/opt", "tmpfs")), "/var/opt"),
            ("the sandbox over the whole path", cmdline("/usr/bin/bwrap", "--tmpfs", SERVICE_DIRECTORY, "--", "ctest"),
             mountinfo((SERVICE_DIRECTORY, "tmpfs")), SERVICE_DIRECTORY),
            ("an init system as pid 1", cmdline("/sbin/init", "--tmpfs", "/var/opt"),
             mountinfo(("/var/opt", "tmpfs")), None),
            ("bwrap without a tmpfs there", cmdline("bwrap", "--tmpfs", "/tmp", "--", "ctest"),
             mountinfo(("/tmp", "tmpfs"), ("/var/opt", "tmpfs")), None),
            ("bwrap's tmpfs not mounted (another file system there)", SANDBOX,
             mountinfo(("/", "ext4"), ("/var/opt", "ext4")), None),
            ("a tmpfs beside the path, not over it", cmdline("bwrap", "--tmpfs", "/var/op", "--", "ctest"),
             mountinfo(("/var/op", "tmpfs")), None),
            ("the words in the sandboxed command, not in bwrap's options",
             cmdline("bwrap", "--tmpfs", "/tmp", "--", "mount", "--tmpfs", "/var/opt"),
             mountinfo(("/var/opt", "tmpfs")), None),
        ]
        for what, pid_1, mounts, expected in rows:
            with self.subTest(what):
                self.assertEqual(sandbox_tmpfs(pid_1, mounts), expected)


if __name__ == "__main__":
    unittest.main()
