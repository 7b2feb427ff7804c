#!/usr/bin/env python3
"""Fills a mounted NTFS volume (ntfs-3g, streams_interface=windows) with a reproducible tree:
FILES files in FOLDERS folders, a given share of files carrying 1-3 named streams.

usage: make_volume.py MOUNT FILES FOLDERS STREAM_SHARE [SEED]
"""
import os
import random
import sys

mount, files, folders, share = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
rng = random.Random(int(sys.argv[5]) if len(sys.argv) > 5 else 1)

contents = [
    b"MZ" + b"\0" * 58 + b"\x40\0\0\0" + b"PE\0\0" + b"\0" * 64,  # executable
    b"[ZoneTransfer]\r\nZoneId=3\r\n",
    b"%PDF-1.4\n" + b"x" * 200,
    b"plain text notes\n" * 20,
    bytes(rng.getrandbits(8) for _ in range(300)),
]

dirs = []
for d in range(folders):
    parent = mount if d < 20 or not dirs else rng.choice(dirs[: max(20, len(dirs) // 2)])
    path = os.path.join(parent, f"dir{d:05d}")
    os.mkdir(path)
    dirs.append(path)

streams = 0
for i in range(files):
    path = os.path.join(dirs[i % folders], f"file{i:06d}.dat")
    with open(path, "wb") as f:
        f.write(b"data %d\n" % i)
    if rng.random() < share:
        for s in range(rng.randint(1, 3)):
            with open(f"{path}:s{s}", "wb") as f:
                f.write(rng.choice(contents))
            streams += 1
print(f"{files} files in {folders} folders, {streams} streams")
