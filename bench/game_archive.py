#!/usr/bin/env python3
"""Writes two versions of a made-up game installation for the benchmark.

Each version holds one large asset archive ("data.pak") and a few small files. The
archive starts with a table of asset offsets and sizes, followed by the assets:
compressed textures (random bytes), meshes (slowly varying 32-bit numbers), text
scripts and record tables. The new version inserts, deletes and modifies assets and
blocks inside them at scattered places, so every later offset in the table moves,
as a packing tool would do it. The output depends only on the arguments.

usage: game_archive.py OLD_DIR NEW_DIR [--size-mib N]
"""

import argparse
import array
import os
import random
import struct

WORDS = (
    "the quest sword shield dragon castle village forest potion gold silver knight "
    "mage spell level experience guild merchant armor helmet boots ring amulet stone "
    "river mountain cave dungeon boss monster health mana stamina attack defense "
    "speed critical damage heal buff debuff skill tree talent item inventory slot"
).split()


def texture(rng, size):
    return rng.randbytes(size)


def mesh(rng, size):
    count = size // 4
    values = array.array("I", [0]) * count
    v = rng.getrandbits(32)
    step = 1 + rng.getrandbits(8)
    for i in range(0, count, 64):
        v = (v + rng.randrange(-4096, 4096) * step) & 0xFFFFFFFF
        values[i:i + 64] = array.array("I", [(v + k * step) & 0xFFFFFFFF for k in range(64)])
    return values.tobytes()[:size]


def script(rng, size):
    words = rng.choices(WORDS, k=size // 5 + 16)
    lines = []
    for i in range(0, len(words), 12):
        lines.append(" ".join(words[i:i + 12]))
    return ("\n".join(lines)).encode()[:size]


def table(rng, size):
    record = struct.Struct("<IIHHf")
    base = rng.getrandbits(20)
    out = bytearray()
    i = 0
    while len(out) < size:
        out += record.pack(base + i, rng.getrandbits(16), i % 97, rng.getrandbits(4),
                           float(i % 1000) * 0.25)
        i += 1
    return bytes(out[:size])


KINDS = [(texture, 40), (mesh, 25), (script, 15), (table, 20)]


def make_asset(rng):
    kind = rng.choices([k for k, _ in KINDS], weights=[w for _, w in KINDS])[0]
    size = int(rng.lognormvariate(12.5, 1.2)) + 256
    return kind(rng, min(size, 8 << 20))


def modify(rng, asset):
    """Changes an asset in place: overwrites, inserts and deletes a few small blocks."""
    data = bytearray(asset)
    for _ in range(rng.randrange(1, 6)):
        if len(data) < 64:
            break
        at = rng.randrange(len(data) - 32)
        action = rng.randrange(3)
        if action == 0:
            data[at:at + 16] = rng.randbytes(16)
        elif action == 1:
            data[at:at] = rng.randbytes(rng.randrange(1, 512))
        else:
            del data[at:at + rng.randrange(1, 512)]
    return bytes(data)


def write_pak(path, assets):
    header = struct.pack("<4sI", b"LPAK", len(assets))
    table_size = len(header) + 16 * len(assets)
    offset = table_size
    entries = bytearray()
    for a in assets:
        entries += struct.pack("<QQ", offset, len(a))
        offset += len(a)
    with open(path, "wb") as f:
        f.write(header)
        f.write(entries)
        for a in assets:
            f.write(a)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("old_dir")
    parser.add_argument("new_dir")
    parser.add_argument("--size-mib", type=int, default=544)
    args = parser.parse_args()

    rng = random.Random(20240611)
    target = args.size_mib << 20
    assets = []
    total = 0
    while total < target:
        a = make_asset(rng)
        assets.append(a)
        total += len(a)

    new_assets = list(assets)
    for _ in range(max(1, len(assets) // 50)):  # modified assets
        i = rng.randrange(len(new_assets))
        new_assets[i] = modify(rng, new_assets[i])
    for _ in range(max(1, len(assets) // 80)):  # deleted assets
        del new_assets[rng.randrange(len(new_assets))]
    for _ in range(max(1, len(assets) // 60)):  # inserted assets
        new_assets.insert(rng.randrange(len(new_assets) + 1), make_asset(rng))

    for folder, pak in ((args.old_dir, assets), (args.new_dir, new_assets)):
        os.makedirs(folder, exist_ok=True)
        write_pak(os.path.join(folder, "data.pak"), pak)
    for folder, version in ((args.old_dir, "1.0.0"), (args.new_dir, "1.0.1")):
        with open(os.path.join(folder, "version.txt"), "w") as f:
            f.write(version + "\n")
        with open(os.path.join(folder, "readme.txt"), "w") as f:
            f.write("A made-up game for the Lumvex benchmark.\n")


if __name__ == "__main__":
    main()
