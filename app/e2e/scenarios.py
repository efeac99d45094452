"""Installations both patchers' end-to-end tests run on: the same trees, so that the two
programs are seen to do the same with them."""

import random
import time

from installation import Installation, game_files, version_file

# The file the player changed in second_patch_fails, and what it holds since.
CHANGED_FILE = "c.pak"
CHANGED_CONTENT = b"changed by the player"


def chain_of_patches(root, pack, count):
    """An installation at 1.0.0 and a package of `count` patches (1 to 3) from 1.0.1 on:
    a file changes in each, one is added and one removed, and 1.0.3 changes the game's
    program too."""
    rng = random.Random(1)
    base = rng.randbytes(50000)
    one = base[:20000] + b"one" + base[20000:]
    trees = [
        {"data/a.pak": base, "data/old.txt": b"old"},
        {"data/a.pak": one, "data/old.txt": b"old", "data/new/b.pak": b"b" * 3000},
        {"data/a.pak": one + b"two", "data/new/b.pak": b"b" * 3000},
        {"data/a.pak": b"three" + one + b"two", "data/new/b.pak": b"b" * 2000 + b"B" * 1000,
         "KVO.exe": b"new game " * 100},
    ]
    return Installation(root, {f"1.0.{n}": game_files(tree)
                               for n, tree in enumerate(trees[:count + 1])}, pack)


def second_patch_fails(root, pack):
    """An installation whose second patch fails: the player changed c.pak, which only
    1.0.2 changes. A run ends with the installation at 1.0.1 plus that change, which
    `after_first_patch` returns."""
    inst = Installation(root, {
        "1.0.0": game_files({"a.pak": b"a" * 5000, CHANGED_FILE: b"c" * 5000}),
        "1.0.1": game_files({"a.pak": b"A" * 5000, CHANGED_FILE: b"c" * 5000}),
        "1.0.2": game_files({"a.pak": b"A" * 5000, CHANGED_FILE: b"C" * 5000}),
    }, pack)
    (inst.install / CHANGED_FILE).write_bytes(CHANGED_CONTENT)
    return inst


def after_first_patch(inst):
    """The tree second_patch_fails leaves: 1.0.1 with the player's change."""
    return dict(inst.versions["1.0.1"], **{CHANGED_FILE: CHANGED_CONTENT})


def large_second_patch(root, pack, size):
    """A quick first patch (small.pak) and a slow second one rewriting a `size`-byte
    big.pak, made at the fastest level: time enough to close the window while the engine
    writes. A cancelled second patch leaves the tree of 1.0.1."""
    rng = random.Random(2)
    big = rng.randbytes(size)
    changed = bytearray(big)
    for offset in range(0, len(changed), 16 * 1024 * 1024):
        changed[offset:offset + 100] = rng.randbytes(100)
    return Installation(root, {
        "1.0.0": game_files({"small.pak": b"s" * 100, "big.pak": big}),
        "1.0.1": game_files({"small.pak": b"S" * 100, "big.pak": big}),
        "1.0.2": game_files({"small.pak": b"S" * 100, "big.pak": bytes(changed)}),
    }, pack, level=1)


def wait_until_second_patch_writes(inst, running, timeout=60.0):
    """Waits until the first patch is recorded and the second one's staging folder shows:
    the engine is then writing big.pak. `running()` tells whether the program still runs;
    it must not end before."""
    deadline = time.monotonic() + timeout
    while 'Ver="1.0.1"' not in version_file(inst.install):
        if time.monotonic() > deadline or not running():
            raise AssertionError("the first patch was not recorded")
        time.sleep(0.005)
    while not any(p.name.startswith(".lumvex-staging-") for p in inst.install.iterdir()):
        if time.monotonic() > deadline or not running():
            raise AssertionError("the second patch did not start writing")
        time.sleep(0.005)
