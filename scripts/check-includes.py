#!/usr/bin/env python3
"""Checks every `#include "..."` of the repository's own code against the layering table.

Usage: scripts/check-includes.py [REPOSITORY_ROOT] [--table FILE]

The table (scripts/layers.txt by default) says which part of the repository may include
which. Every C and C++ file is read; an include that the table does not allow, one that
names no part, a file in no part and a table with a cycle are each reported as
"file:line: ..." on standard error, and the exit status is 1. Exit status 0 when all is
well, 2 when the table cannot be read.
"""

import argparse
import os
import re
import subprocess
import sys

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
TEST_SUFFIXES = ("_test.c", "_test.cc", "_test.cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ALWAYS_FOR_TESTS = "testsupport"


class TableError(Exception):
    pass


def read_table(path):
    """The table as ({part: allowed parts}, {part: extra parts for its tests})."""
    allowed, test_extra = {}, {}
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            head, sep, tail = line.partition(":")
            words = head.split()
            if not sep or not words or len(words) > 2 or (len(words) == 2 and words[0] != "test"):
                raise TableError(f"{path}:{number}: expected 'part: parts' or 'test part: parts'")
            target = test_extra if len(words) == 2 else allowed
            part = words[-1]
            if part in target:
                raise TableError(f"{path}:{number}: {part} is listed twice")
            target[part] = set(tail.split())
    for part, parts in list(allowed.items()) + list(test_extra.items()):
        for unknown in sorted((parts | {part}) - set(allowed)):
            raise TableError(f"{path}: {unknown} is used but has no line of its own")
    return allowed, test_extra


def find_cycle(allowed):
    """One cycle of the table as a list of parts, or None."""
    state = {}  # part -> "open" while on the path, "done" after

    def visit(part, path):
        state[part] = "open"
        for below in sorted(allowed[part] - {part}):
            if state.get(below) == "open":
                return path[path.index(below):] + [below]
            if below not in state:
                cycle = visit(below, path + [below])
                if cycle:
                    return cycle
        state[part] = "done"
        return None

    for part in sorted(allowed):
        if part not in state:
            cycle = visit(part, [part])
            if cycle:
                return cycle
    return None


def part_of(path, parts):
    """The longest part `path` lies in, or None."""
    best = None
    for part in parts:
        if path.startswith(part + "/") and (best is None or len(part) > len(best)):
            best = part
    return best


def source_files(root):
    """The repository's C and C++ files, relative to `root`: those git tracks or would
    track (new files too) in a clone, else every such file outside hidden folders and
    build trees."""
    if os.path.exists(os.path.join(root, ".git")):
        listed = subprocess.run(
            ["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
            check=True, capture_output=True).stdout.decode().split("\0")
        return sorted(set(f for f in listed if f.endswith(SOURCE_SUFFIXES) and
                          os.path.isfile(os.path.join(root, f))))
    found = []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [d for d in subfolders if not d.startswith(".") and
                         not os.path.exists(os.path.join(folder, d, "CMakeCache.txt"))]
        for name in files:
            if name.endswith(SOURCE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


def check_file(root, path, allowed, test_extra):
    """The problems of one file, as "path:line: text"."""
    part = part_of(path, allowed)
    if part is None:
        return [f"{path}:1: this file lies in no part of the layering table"]
    may = allowed[part] | {part}
    if path.endswith(TEST_SUFFIXES):
        may |= test_extra.get(part, set()) | {ALWAYS_FOR_TESTS}
    problems = []
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            included = match.group(1)
            target = part_of(included, allowed)
            if target is None:
                problems.append(f'{path}:{number}: #include "{included}" names no part of the '
                                "layering table (write it from the repository root)")
            elif target not in may:
                problems.append(f'{path}:{number}: #include "{included}" is forbidden: '
                                f"{part} may not include {target}")
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", nargs="?", default=os.path.dirname(here))
    parser.add_argument("--table", default=None)
    args = parser.parse_args()
    table = args.table or os.path.join(args.root, "scripts", "layers.txt")
    try:
        allowed, test_extra = read_table(table)
    except (OSError, TableError) as error:
        print(f"check-includes: {error}", file=sys.stderr)
        return 2
    problems = []
    cycle = find_cycle(allowed)
    if cycle:
        problems.append(f"{table}:1: the table has a cycle: {' -> '.join(cycle)}")
    files = source_files(args.root)
    for path in files:
        problems.extend(check_file(args.root, path, allowed, test_extra))
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"check-includes: {len(problems)} problem(s) in the includes of {len(files)} "
              f"files (layering table: {table})", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
