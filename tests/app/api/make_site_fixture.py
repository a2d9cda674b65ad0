#!/usr/bin/env python3
"""Writes the tiny site used by the file table tests into the given directory."""
import os
import sys

out = sys.argv[1]
os.makedirs(os.path.join(out, "sub", "dir"), exist_ok=True)
files = {
    "index.html": b"<html>start</html>",
    "bytes.bin": bytes(range(256)) + b"\0\0tail\0",
    "sub/dir/page.html": b"deep page",
    "empty.txt": b"",
}
for name, data in files.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
