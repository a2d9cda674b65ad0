#!/usr/bin/env python3
"""Writes the files the HTTP benchmark serves: a 5 MB file of reproducible pseudo-random bytes."""
import os
import random
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(8282)
with open(os.path.join(out, "big.bin"), "wb") as f:
    f.write(rng.randbytes(5 * 1024 * 1024))
