#!/usr/bin/env python3
"""Prints how many bytes of a new file differ from the old file at the same offsets,
plus the bytes the new file has past the old one's end: what an update that patches
the file in place must write at the least. A missing old file counts as empty.

usage: changed_bytes.py OLD_FILE NEW_FILE
"""

import sys

CHUNK = 16 << 20


def differing(a, b):
    """The bytes at which two equally long byte strings differ."""
    if a == b:
        return 0
    xor = int.from_bytes(a, "little") ^ int.from_bytes(b, "little")
    return len(a) - xor.to_bytes(len(a), "little").count(0)


def changed_bytes(old_path, new_path):
    try:
        old = open(old_path, "rb")
    except FileNotFoundError:
        old = open("/dev/null", "rb")
    total = 0
    with old, open(new_path, "rb") as new:
        while chunk := new.read(CHUNK):
            before = old.read(len(chunk))
            total += differing(before, chunk[:len(before)]) + len(chunk) - len(before)
    return total


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    print(changed_bytes(sys.argv[1], sys.argv[2]))
