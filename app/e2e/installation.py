"""Game installations for the end-to-end tests: trees of files written to a temporary
folder, a patch package between them made by the real lumvex-pack, and the snapshot a
test compares an installation with afterwards."""

import shutil
import subprocess

# The run lock's file: empty, made by the first run, never removed; not part of the tree.
RUN_LOCK = ".lumvex-run-lock"
VERSION_FILE = "CurrentPatchVer.XML"
PACKAGE = "patch"


class LumvexPack:
    """The lumvex-pack program: `command` runs it (a list: the program, or an emulator
    and the program); `path` turns a path into the argument the program understands."""

    def __init__(self, command, path=str):
        self._command = [str(part) for part in command]
        self._path = path

    def make(self, old_tree, new_tree, patch, level=None):
        args = ["make", self._path(old_tree), self._path(new_tree), self._path(patch)]
        if level is not None:
            args += ["--level", str(level)]
        subprocess.run(self._command + args, check=True, capture_output=True, timeout=600,
                       stdin=subprocess.DEVNULL)


def write_tree(root, files):
    for rel, content in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)


def snapshot(root, skip=(PACKAGE, VERSION_FILE, RUN_LOCK)):
    """Every file below `root` with its bytes, except the package, the version file and
    the run lock's file."""
    files = {}
    for path in sorted(root.rglob("*")):
        rel = path.relative_to(root).as_posix()
        if rel.split("/")[0] in skip or not path.is_file():
            continue
        files[rel] = path.read_bytes()
    return files


def version_file(install):
    return (install / VERSION_FILE).read_text(encoding="utf-8")


def game_files(extra=None):
    files = {"KVO.exe": b"game " * 100, "KVOLauncher.exe": b"launcher " * 100}
    files.update(extra or {})
    return files


class Installation:
    """A game installation in `root`/game with a patch package built by `pack` (a
    LumvexPack) from versions of the game's files (a dict of trees, oldest first, keyed by
    version text)."""

    def __init__(self, root, versions, pack, level=None):
        self.root = root
        self.install = root / "game"
        self.package = self.install / PACKAGE
        self.versions = versions
        names = list(versions)
        for name in names:
            write_tree(root / "trees" / name, versions[name])
        write_tree(self.install, versions[names[0]])
        self.package.mkdir(parents=True)
        entries = []
        for old, new in zip(names, names[1:]):
            patch = f"client_{new}.lvp"
            pack.make(root / "trees" / old, root / "trees" / new, self.package / patch, level)
            entries.append(f'<Data Ver="{new}" PatchFile="{patch}" Date="date-{new}"/>')
        (self.package / "PatchVerList.XML").write_text(
            "<PatchList><ClientFullRtPatch><Data Ver=\"{0}\" PatchFile=\"full.lvp\"/>"
            "</ClientFullRtPatch><LauncherFullRtPatch><Data Ver=\"1.0.0\" "
            "PatchFile=\"lfull.lvp\"/></LauncherFullRtPatch><ClientDiffRtPatch>{1}"
            "</ClientDiffRtPatch></PatchList>".format(names[0], "".join(entries)),
            encoding="utf-8")
        (self.install / VERSION_FILE).write_text(
            '<?xml version="1.0" encoding = "UTF-8"?>\n<Version><Client Ver="{0}" '
            'Date="date-{0}"/><Launcher Ver="1.0.0"/></Version>\n'.format(names[0]),
            encoding="utf-8")
        shutil.rmtree(root / "trees" / names[0])  # the installation is the old tree
