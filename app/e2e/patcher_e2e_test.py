#!/usr/bin/env python3
"""The real patcher (build/bin/Lumvex) in a real X server, on real installations with
patches made by the real lumvex-pack: a person's view of a few whole runs.

xdotool presses the keys; the close box is sent as a window manager would send it. What
the boxes said is read from the program's message log (LUMVEX_MESSAGE_LOG), since an X
server cannot read a label. The detailed cases live in the in-process tests.
"""

import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from xsession import Windows, XServer  # noqa: E402

BIN = Path(os.environ.get("LUMVEX_BIN_DIR", "build/bin")).resolve()


def message_texts():
    """The patcher's messages as the player must read them, by name, from the header
    every test compares against (testsupport/message_texts.h)."""
    header = Path(__file__).resolve().parents[2] / "testsupport" / "message_texts.h"
    found = re.findall(r'(k\w+Message) =\s*u"((?:[^"\\]|\\.)*)";',
                       header.read_text(encoding="utf-8"))
    return {name: text.replace("\\n", "\n") for name, text in found}


MESSAGES = message_texts()
DONE = "Lumvex\t" + MESSAGES["kUpdateDoneMessage"]
FAIL = "Lumvex\t" + MESSAGES["kUpdateFailMessage"]
INSTALL_DIR = "Lumvex\t" + MESSAGES["kInstallDirMessage"]


def write_tree(root, files):
    for rel, content in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)


# The run lock's file: empty, made by the first run, never removed; not part of the tree.
RUN_LOCK = ".lumvex-run-lock"


def snapshot(root, skip=("patch", "CurrentPatchVer.XML", RUN_LOCK)):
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
    return (install / "CurrentPatchVer.XML").read_text(encoding="utf-8")


class Installation:
    """A game installation in `root`/game with a patch package built from versions of
    the game's files (a dict of trees, oldest first, keyed by version text)."""

    def __init__(self, root, versions, level=None):
        self.root = root
        self.install = root / "game"
        self.package = self.install / "patch"
        self.versions = versions
        names = list(versions)
        for name in names:
            write_tree(root / "trees" / name, versions[name])
        write_tree(self.install, versions[names[0]])
        self.package.mkdir(parents=True)
        entries = []
        for old, new in zip(names, names[1:]):
            patch = f"client_{new}.lvp"
            args = [str(BIN / "lumvex-pack"), "make", str(root / "trees" / old),
                    str(root / "trees" / new), str(self.package / patch)]
            if level is not None:
                args += ["--level", str(level)]
            subprocess.run(args, check=True, capture_output=True, timeout=600)
            entries.append(f'<Data Ver="{new}" PatchFile="{patch}" Date="date-{new}"/>')
        (self.package / "PatchVerList.XML").write_text(
            "<PatchList><ClientFullRtPatch><Data Ver=\"{0}\" PatchFile=\"full.lvp\"/>"
            "</ClientFullRtPatch><LauncherFullRtPatch><Data Ver=\"1.0.0\" "
            "PatchFile=\"lfull.lvp\"/></LauncherFullRtPatch><ClientDiffRtPatch>{1}"
            "</ClientDiffRtPatch></PatchList>".format(names[0], "".join(entries)),
            encoding="utf-8")
        (self.install / "CurrentPatchVer.XML").write_text(
            '<?xml version="1.0" encoding = "UTF-8"?>\n<Version><Client Ver="{0}" '
            'Date="date-{0}"/><Launcher Ver="1.0.0"/></Version>\n'.format(names[0]),
            encoding="utf-8")
        shutil.rmtree(root / "trees" / names[0])  # the installation is the old tree


def game_files(extra=None):
    files = {"KVO.exe": b"game " * 100, "KVOLauncher.exe": b"launcher " * 100}
    files.update(extra or {})
    return files


class PatcherEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = XServer()
        cls.windows = Windows(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.windows.close()
        cls.server.stop()

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="lumvex-e2e-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)  # runs last
        self.log = self.tmp / "messages.log"
        self.stderr = open(self.tmp / "stderr.log", "wb")

    def start(self, installation):
        self.process = subprocess.Popen(
            [str(BIN / "Lumvex")], cwd=installation.package,
            env=self.server.env(LUMVEX_MESSAGE_LOG=str(self.log)),
            stdout=subprocess.DEVNULL, stderr=self.stderr)
        self.addCleanup(self.kill)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.stderr.close()
        errors = (self.tmp / "stderr.log").read_text(errors="replace")
        if "Sanitizer" in errors:  # a sanitizer report from the program fails the test
            self.fail(errors)

    def main_window(self):
        return self.windows.wait_for("Lumvex", pid=self.process.pid)[0]

    def close_boxes_until_exit(self, main, timeout=120.0):
        """Answers every box the program shows with Enter until the program ends."""
        deadline = time.monotonic() + timeout
        while self.process.poll() is None:
            self.assertLess(time.monotonic(), deadline, "the program did not end")
            for window in self.windows.visible(".*", pid=self.process.pid):
                if window != main:
                    self.windows.press(window, "Return")
            time.sleep(0.1)
        return self.messages()

    def messages(self):
        if not self.log.exists():
            return []
        return self.log.read_text(encoding="utf-8").splitlines()

    def test_applies_a_chain_of_two_patches(self):
        rng = random.Random(1)
        base = bytes(rng.getrandbits(8) for _ in range(50000))
        inst = Installation(self.tmp, {
            "1.0.0": game_files({"data/a.pak": base, "data/old.txt": b"old"}),
            "1.0.1": game_files({"data/a.pak": base[:20000] + b"one" + base[20000:],
                                 "data/old.txt": b"old", "data/new/b.pak": b"b" * 3000}),
            "1.0.2": game_files({"data/a.pak": base[:20000] + b"one" + base[20000:] + b"two",
                                 "data/new/b.pak": b"b" * 3000}),
        })
        self.start(inst)
        main = self.main_window()
        self.windows.press(main, "space")
        self.assertEqual(self.close_boxes_until_exit(main), [DONE])
        self.assertEqual(snapshot(inst.install), inst.versions["1.0.2"])
        text = version_file(inst.install)
        self.assertIn('Ver="1.0.2"', text)
        self.assertIn('Date="date-1.0.2"', text)
        self.assertEqual(os.getxattr(inst.install / "CurrentPatchVer.XML", "user.DOSATTRIB"),
                         b"0x2")

    def second_patch_fails(self):
        """An installation whose second patch fails: the player changed c.pak, which
        only 1.0.2 changes."""
        inst = Installation(self.tmp, {
            "1.0.0": game_files({"a.pak": b"a" * 5000, "c.pak": b"c" * 5000}),
            "1.0.1": game_files({"a.pak": b"A" * 5000, "c.pak": b"c" * 5000}),
            "1.0.2": game_files({"a.pak": b"A" * 5000, "c.pak": b"C" * 5000}),
        })
        (inst.install / "c.pak").write_bytes(b"changed by the player")
        return inst

    def test_second_patch_fails_on_a_modified_file(self):
        inst = self.second_patch_fails()
        self.start(inst)
        main = self.main_window()
        self.windows.press(main, "space")
        shown = self.close_boxes_until_exit(main)
        self.assertEqual(shown[-1], FAIL)
        self.assertTrue(all(line.endswith("\t" + FAIL.split("\t")[1]) for line in shown))
        self.assertTrue(any("c.pak" in line.split("\t")[0] for line in shown[:-1]), shown)
        expected = dict(inst.versions["1.0.1"], **{"c.pak": b"changed by the player"})
        self.assertEqual(snapshot(inst.install), expected)
        self.assertIn('Ver="1.0.1"', version_file(inst.install))

    def test_close_box_while_the_engines_notice_is_open_cancels_silently(self):
        inst = self.second_patch_fails()
        self.start(inst)
        main = self.main_window()
        self.windows.press(main, "space")
        # The engine's notice, titled with the file and the reason, over the live dialog.
        notice = self.windows.wait_for(".*c.pak.*", pid=self.process.pid)[0]
        self.windows.close_box(main)
        time.sleep(0.5)  # the close reaches the dialog; the notice stays until answered
        self.assertIsNone(self.process.poll())
        self.windows.press(notice, "Return")
        shown = self.close_boxes_until_exit(main)
        self.assertEqual(len(shown), 1, shown)  # the notice alone: no failure box follows
        self.assertIn("c.pak", shown[0].split("\t")[0])
        self.assertTrue(shown[0].endswith("\t" + FAIL.split("\t")[1]))
        expected = dict(inst.versions["1.0.1"], **{"c.pak": b"changed by the player"})
        self.assertEqual(snapshot(inst.install), expected)
        self.assertIn('Ver="1.0.1"', version_file(inst.install))

    def test_refuses_without_the_game_executable(self):
        inst = Installation(self.tmp, {"1.0.0": game_files(), "1.0.1": game_files({"x": b"x"})})
        (inst.install / "KVO.exe").unlink()
        before = snapshot(inst.install, skip=(RUN_LOCK,))
        self.start(inst)
        # The refusal box comes before the dialog is of any use; once it is closed, the
        # program ends on its own.
        self.windows.wait_for("Lumvex", pid=self.process.pid)
        self.assertEqual(self.close_boxes_until_exit(main=None), [INSTALL_DIR])
        self.assertEqual(snapshot(inst.install, skip=(RUN_LOCK,)), before)

    def test_closing_the_window_during_a_large_patch_cancels_it(self):
        rng = random.Random(2)
        big = rng.randbytes(192 * 1024 * 1024)
        changed = bytearray(big)
        for offset in range(0, len(changed), 16 * 1024 * 1024):
            changed[offset:offset + 100] = rng.randbytes(100)
        inst = Installation(self.tmp, {
            "1.0.0": game_files({"small.pak": b"s" * 100, "big.pak": big}),
            "1.0.1": game_files({"small.pak": b"S" * 100, "big.pak": big}),
            "1.0.2": game_files({"small.pak": b"S" * 100, "big.pak": bytes(changed)}),
        }, level=1)
        before = snapshot(inst.install)
        self.start(inst)
        main = self.main_window()
        self.windows.press(main, "space")
        # The first patch is quick; once the second one's staging folder shows, the
        # engine is writing: that is when the player closes the window.
        deadline = time.monotonic() + 60
        while 'Ver="1.0.1"' not in version_file(inst.install):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.005)
        while not any(p.name.startswith(".lumvex-staging-") for p in inst.install.iterdir()):
            self.assertLess(time.monotonic(), deadline)
            self.assertIsNone(self.process.poll(), "the patch ended before it was closed")
            time.sleep(0.005)
        self.windows.close_box(main)
        self.assertEqual(self.close_boxes_until_exit(main), [])
        expected = dict(before, **{"small.pak": b"S" * 100})
        self.assertEqual(snapshot(inst.install), expected)
        self.assertIn('Ver="1.0.1"', version_file(inst.install))
        self.assertEqual([p.name for p in inst.install.iterdir()
                          if p.name.startswith(".") and p.name != RUN_LOCK], [])

    def test_a_failed_save_stops_the_run_and_the_next_run_catches_up(self):
        inst = Installation(self.tmp, {
            "1.0.0": game_files({"a.pak": b"a" * 5000, "b.pak": b"b" * 5000}),
            "1.0.1": game_files({"a.pak": b"A" * 5000, "b.pak": b"b" * 5000}),
            "1.0.2": game_files({"a.pak": b"A" * 5000, "b.pak": b"B" * 5000}),
        })
        version = inst.install / "CurrentPatchVer.XML"
        if subprocess.run(["chattr", "+i", str(version)], capture_output=True).returncode != 0:
            self.skipTest("the version file cannot be made immutable here")
        self.addCleanup(subprocess.run, ["chattr", "-i", str(version)], capture_output=True)
        self.start(inst)
        main = self.main_window()
        self.windows.press(main, "space")
        # 1.0.1 is applied but cannot be recorded: the run stops there and says so.
        self.assertEqual(self.close_boxes_until_exit(main), [FAIL])
        self.assertEqual(snapshot(inst.install), inst.versions["1.0.1"])
        self.assertIn('Ver="1.0.0"', version_file(inst.install))

        subprocess.run(["chattr", "-i", str(version)], check=True)
        self.log.unlink()
        self.start(inst)
        main = self.main_window()
        self.windows.press(main, "space")
        self.assertEqual(self.close_boxes_until_exit(main), [DONE])
        self.assertEqual(snapshot(inst.install), inst.versions["1.0.2"])
        self.assertIn('Ver="1.0.2"', version_file(inst.install))


if __name__ == "__main__":
    unittest.main(verbosity=2)
