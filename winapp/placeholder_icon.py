#!/usr/bin/env python3
# TEMPORARY, to be replaced by the icon made from the Qt patcher's drawing: writes a
# plain 32 x 32, 24-bit icon file at the path given, so that the resource script has its
# Lumvex.ico until the real one is built in its place.
import struct
import sys

SIZE = 32
BITS = 24


def main(path):
    row = bytes((0x80, 0x40, 0x20)) * SIZE  # blue, green, red: one dark blue row
    pixels = row * SIZE
    mask = bytes(SIZE // 8) * SIZE  # every pixel opaque; rows are already 4-byte aligned
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, BITS, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + pixels + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, BITS, len(image), 6 + 16)
    with open(path, "wb") as out:
        out.write(directory + entry + image)


if __name__ == "__main__":
    main(sys.argv[1])
