"""The assets of the made-up game archives of the benchmark, and their changes.

Four kinds, each compressing like its real counterpart: compressed textures (random
bytes), meshes (slowly varying 32-bit numbers), text scripts and record tables. Every
function draws from the random generator it is given, so the output depends only on it.
"""

import array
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


MIN_ASSET = 256
MAX_ASSET = 8 << 20


def random_kind(rng):
    return rng.choices([k for k, _ in KINDS], weights=[w for _, w in KINDS])[0]


def random_size(rng):
    return min(int(rng.lognormvariate(12.5, 1.2)) + MIN_ASSET, MAX_ASSET)


def make_asset(rng):
    kind = random_kind(rng)
    return kind(rng, random_size(rng))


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
