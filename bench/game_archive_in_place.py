"""An archive update that keeps unchanged assets where they are.

Archive tools that patch in place give every asset a slot: its offset and size in the
archive. Their table, at the start, has room for more entries than the archive holds; a
free entry is all zeros. An update then
  - rewrites a replaced asset in its own slot (the new asset is no larger than the slot),
  - rewrites a modified asset in its slot too, cut to the slot's size, the rest of the
    slot zeroed,
  - zeroes a removed asset's slot and frees its table entry,
  - appends new assets at the end, in free table entries,
  - rewrites the table.
A few MiB to some tens of MiB change per GiB, like a game's content patch.

Both archives are written one asset at a time, so memory stays at the largest asset
whatever the archive's size: the old archive is written, copied to the new one, and the
changes are written over the copy.
"""

import random
import shutil
import struct
import sys

from game_assets import MIN_ASSET, make_asset, modify, random_kind, random_size

HEADER = struct.Struct("<4sI")  # magic, table entries (used and free)
ENTRY = struct.Struct("<QQ")  # offset, size; all zeros when free
MAGIC = b"LPAK"

# Shares of the old archive's assets that the update touches, each asset at most once,
# as a fraction 1/N of their count.
MODIFIED_PER = 200
REPLACED_PER = 400
REMOVED_PER = 400
APPENDED_PER = 300


def table_room(count):
    """Entries in the old archive's table: its assets and room for later ones."""
    return count + max(64, count // 16)


def plan_assets(rng, target):
    """The kinds and sizes of the old archive's assets, until they reach `target` bytes."""
    plan = []
    total = 0
    while total < target:
        kind, size = random_kind(rng), random_size(rng)
        plan.append((kind, size))
        total += size
    return plan


def write_old(path, plan, rng):
    """Writes the old archive; returns its table as a list of [offset, size]."""
    room = table_room(len(plan))
    offset = HEADER.size + ENTRY.size * room
    table = []
    with open(path, "wb") as f:
        f.seek(offset)
        for kind, size in plan:
            asset = kind(rng, size)
            f.write(asset)
            table.append([offset, len(asset)])
            offset += len(asset)
        f.seek(0)
        f.write(table_bytes(table, room))
    return table


def table_bytes(table, room):
    free = ENTRY.pack(0, 0) * (room - len(table))
    return HEADER.pack(MAGIC, room) + b"".join(ENTRY.pack(o, s) for o, s in table) + free


def fill_slot(f, offset, slot, data):
    f.seek(offset)
    f.write(data + bytes(slot - len(data)))


def read_slot(f, offset, size):
    f.seek(offset)
    return f.read(size)


def update(old_path, new_path, table, rng):
    """Writes the changes over `new_path`, a copy of the old archive `old_path` whose
    table is `table`."""
    count = len(table)
    shares = [max(1, count // per) for per in (MODIFIED_PER, REPLACED_PER, REMOVED_PER)]
    touched = rng.sample(range(count), sum(shares))
    modified = touched[:shares[0]]
    replaced = touched[shares[0]:shares[0] + shares[1]]
    removed = touched[shares[0] + shares[1]:]
    new_table = [list(entry) for entry in table]
    with open(old_path, "rb") as old, open(new_path, "r+b") as new:
        for i in modified:
            offset, slot = table[i]
            data = modify(rng, read_slot(old, offset, slot))[:slot]
            fill_slot(new, offset, slot, data)
            new_table[i][1] = len(data)
        for i in replaced:
            offset, slot = table[i]
            data = random_kind(rng)(rng, rng.randrange(max(MIN_ASSET, slot // 2), slot + 1))
            fill_slot(new, offset, slot, data)
            new_table[i][1] = len(data)
        for i in removed:
            fill_slot(new, table[i][0], table[i][1], b"")
            new_table[i] = [0, 0]
        end = new.seek(0, 2)
        for _ in range(max(1, count // APPENDED_PER)):
            asset = make_asset(rng)
            new.write(asset)
            new_table.append([end, len(asset)])
            end += len(asset)
        new.seek(0)
        new.write(table_bytes(new_table, table_room(count)))
    print(f"in-place update of {count} assets: {len(modified)} modified, {len(replaced)} "
          f"replaced, {len(removed)} removed, {len(new_table) - count} appended",
          file=sys.stderr)


def write(old_path, new_path, size_mib, seed):
    """Writes both archives. Separate generators for the plan, the old assets' contents
    and the update keep each independent of how the others draw."""
    plan = plan_assets(random.Random(seed), size_mib << 20)
    table = write_old(old_path, plan, random.Random(seed + 1))
    shutil.copyfile(old_path, new_path)
    update(old_path, new_path, table, random.Random(seed + 2))
