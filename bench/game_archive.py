#!/usr/bin/env python3
"""Writes two versions of a made-up game installation for the benchmark.

Each version holds one large asset archive ("data.pak") and a few small files. The
archive starts with a table of asset offsets and sizes, followed by the assets
(game_assets.py). How the new version differs from the old one is chosen with --update:

  insert    (default) the new version inserts, deletes and modifies assets and blocks
            inside them at scattered places, so every later offset in the table moves,
            as a packing tool would do it;
  in-place  unchanged assets keep their offsets, as archive tools that patch in place
            do: changed assets are rewritten in their own slots, removed ones zeroed,
            new ones appended and the table rewritten (game_archive_in_place.py).

The output depends only on the arguments.

usage: game_archive.py OLD_DIR NEW_DIR [--size-mib N] [--update insert|in-place]
"""

import argparse
import os
import random
import struct

from game_assets import make_asset, modify
import game_archive_in_place

PAK_NAME = "data.pak"
SEED = 20240611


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


def insert_update(old_pak, new_pak, size_mib):
    """The archives of the default update, made whole in memory."""
    rng = random.Random(SEED)
    target = size_mib << 20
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

    write_pak(old_pak, assets)
    write_pak(new_pak, new_assets)


def write_small_files(old_dir, new_dir):
    for folder, version in ((old_dir, "1.0.0"), (new_dir, "1.0.1")):
        with open(os.path.join(folder, "version.txt"), "w") as f:
            f.write(version + "\n")
        with open(os.path.join(folder, "readme.txt"), "w") as f:
            f.write("A made-up game for the Lumvex benchmark.\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("old_dir")
    parser.add_argument("new_dir")
    parser.add_argument("--size-mib", type=int, default=544)
    parser.add_argument("--update", choices=("insert", "in-place"), default="insert")
    args = parser.parse_args()

    for folder in (args.old_dir, args.new_dir):
        os.makedirs(folder, exist_ok=True)
    old_pak = os.path.join(args.old_dir, PAK_NAME)
    new_pak = os.path.join(args.new_dir, PAK_NAME)
    if args.update == "insert":
        insert_update(old_pak, new_pak, args.size_mib)
    else:
        game_archive_in_place.write(old_pak, new_pak, args.size_mib, SEED)
    write_small_files(args.old_dir, args.new_dir)


if __name__ == "__main__":
    main()
