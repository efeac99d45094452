#!/usr/bin/env python3
"""The real Windows patcher (Lumvex.exe) under Wine in a real X server, on real
installations with patches made by the real lumvex-pack: a person's view of a few whole
runs, the same as app/e2e/patcher_e2e_test.py sees of the Qt patcher.

xdotool presses the keys; the close box is sent as a window manager would send it. What
the boxes said is read from the program's message log (LUMVEX_MESSAGE_LOG); Wine gives
each message box's X window the box's caption as its title.

LUMVEX_BIN_DIR names the folder of Lumvex.exe (build-windows/lumvex/bin by default) and
of the lumvex-pack.exe that makes the patches; LUMVEX_PACK may name another lumvex-pack,
the Linux one or a Windows one (.exe, run under Wine): the patches are the same bytes.
The prefix's persistent wineserver is used when one runs, else started and stopped here.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parents[1] / "app" / "e2e")]
from installation import (RUN_LOCK, VERSION_FILE, Installation, LumvexPack,  # noqa: E402
                          game_files, snapshot, version_file)
from message_texts import DONE, FAIL, INSTALL_DIR, TITLE, is_engine_notice  # noqa: E402
from scenarios import (CHANGED_FILE, after_first_patch, chain_of_patches,  # noqa: E402
                       large_second_patch, second_patch_fails,
                       wait_until_second_patch_writes)
from wine import WineServer, command, is_hidden, windows_path  # noqa: E402
from xsession import Windows, XServer  # noqa: E402

BIN = Path(os.environ.get("LUMVEX_BIN_DIR", "build-windows/lumvex/bin")).resolve()
PROGRAM = BIN / "Lumvex.exe"


def lumvex_pack():
    program = Path(os.environ.get("LUMVEX_PACK", BIN / "lumvex-pack.exe")).resolve()
    if program.suffix.lower() == ".exe":
        return LumvexPack(command(program), path=windows_path)
    return LumvexPack([program])


PACK = lumvex_pack()
# The big file of the cancelled run: large enough that the engine is still writing it
# when the close box arrives.
BIG_FILE_SIZE = 64 * 1024 * 1024
# How long a window may take to show, and a run to end: Wine starts slowly, and a
# patch's progress is painted step by step.
SHOW_TIMEOUT = 60.0
RUN_TIMEOUT = 300.0


class PatcherUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = XServer()
        cls.addClassCleanup(cls.server.stop)
        cls.windows = Windows(cls.server)
        cls.addClassCleanup(cls.windows.close)
        cls.wine = WineServer()  # stopped before the X server, so nothing of Wine holds it
        cls.addClassCleanup(cls.wine.stop)

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="lumvex-wine-e2e-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)  # runs last
        self.log = self.tmp / "messages.log"

    def start(self, installation):
        self.stderr = open(self.tmp / "stderr.log", "wb")
        self.process = subprocess.Popen(
            command(PROGRAM), cwd=installation.package,
            env=self.server.env(LUMVEX_MESSAGE_LOG=windows_path(self.log), LANG="C.UTF-8"),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.stderr)
        self.addCleanup(self.kill)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.stderr.close()

    def main_window(self):
        return self.windows.wait_for(TITLE, pid=self.process.pid, timeout=SHOW_TIMEOUT)[0]

    def close_boxes_until_exit(self, main, timeout=RUN_TIMEOUT):
        """Answers every box the program shows with Enter until the program ends."""
        deadline = time.monotonic() + timeout
        while self.process.poll() is None:
            self.assertLess(time.monotonic(), deadline, "the program did not end")
            for window in self.windows.visible(".*", pid=self.process.pid):
                if window != main:
                    self.windows.press(window, "Return")
            time.sleep(0.1)
        return self.messages()

    def press_until_gone(self, window, key):
        """Presses `key` in `window` until the window is gone: a key Wine receives while
        it is still activating the window is lost."""
        deadline = time.monotonic() + SHOW_TIMEOUT
        while window in self.windows.visible(".*", pid=self.process.pid):
            self.assertLess(time.monotonic(), deadline, "the window did not close")
            self.windows.press(window, key)
            time.sleep(0.5)

    def messages(self):
        if not self.log.exists():
            return []
        return self.log.read_text(encoding="utf-8").splitlines()

    def test_refuses_without_the_game_executable(self):
        inst = Installation(self.tmp, {"1.0.0": game_files(), "1.0.1": game_files({"x": b"x"})},
                            PACK)
        (inst.install / "KVO.exe").unlink()
        before = snapshot(inst.install, skip=(RUN_LOCK,))
        self.start(inst)
        # The refusal comes before the dialog shows: the box is the one window.
        box = self.windows.wait_for(TITLE, pid=self.process.pid, timeout=SHOW_TIMEOUT)
        time.sleep(0.5)  # a dialog shown after the box would be mapped by now
        self.assertEqual(self.windows.visible(".*", pid=self.process.pid), box)
        self.press_until_gone(box[0], "Return")
        self.assertEqual(self.close_boxes_until_exit(main=None, timeout=30), [INSTALL_DIR])
        self.assertEqual(snapshot(inst.install, skip=(RUN_LOCK,)), before)

    def test_escape_on_the_ready_dialog_ends_without_a_word(self):
        inst = Installation(self.tmp, {"1.0.0": game_files(), "1.0.1": game_files({"x": b"x"})},
                            PACK)
        before = snapshot(inst.install, skip=(RUN_LOCK,))
        version = version_file(inst.install)
        self.start(inst)
        main = self.main_window()
        self.press_until_gone(main, "Escape")
        self.assertEqual(self.close_boxes_until_exit(main, timeout=30), [])
        self.assertEqual(snapshot(inst.install, skip=(RUN_LOCK,)), before)
        self.assertEqual(version_file(inst.install), version)

    def test_applies_a_chain_of_three_patches(self):
        inst = chain_of_patches(self.tmp, PACK, 3)
        self.start(inst)
        main = self.main_window()
        self.windows.press(main, "space")
        self.assertEqual(self.close_boxes_until_exit(main), [DONE])
        self.assertEqual(snapshot(inst.install), inst.versions["1.0.3"])
        text = version_file(inst.install)
        self.assertIn('Ver="1.0.3"', text)
        self.assertIn('Date="date-1.0.3"', text)
        self.assertTrue(is_hidden(inst.install / VERSION_FILE))

    def test_second_patch_fails_on_a_modified_file(self):
        inst = second_patch_fails(self.tmp, PACK)
        self.start(inst)
        main = self.main_window()
        self.windows.press(main, "space")
        # The engine's notice first, titled with its own text and owned by no window;
        # then the program's failure box, owned by the dialog.
        notice = self.windows.wait_for(f".*{CHANGED_FILE}.*", pid=self.process.pid,
                                       timeout=RUN_TIMEOUT)[0]
        self.assertIsNone(self.windows.owner(notice))
        self.press_until_gone(notice, "Return")
        box = self.windows.wait_for(TITLE, pid=self.process.pid, exclude=(main,),
                                    timeout=SHOW_TIMEOUT)[0]
        self.assertEqual(self.windows.owner(box), main)
        shown = self.close_boxes_until_exit(main)
        self.assertEqual(len(shown), 2, shown)
        self.assertTrue(is_engine_notice(shown[0], CHANGED_FILE), shown)
        self.assertEqual(shown[1], FAIL)
        self.assertEqual(snapshot(inst.install), after_first_patch(inst))
        self.assertIn('Ver="1.0.1"', version_file(inst.install))

    def test_closing_the_window_during_a_large_patch_cancels_it(self):
        inst = large_second_patch(self.tmp, PACK, BIG_FILE_SIZE)
        self.start(inst)
        main = self.main_window()
        self.windows.press(main, "space")
        # Once the second patch's staging folder shows, the engine is writing: that is
        # when the player closes the window.
        wait_until_second_patch_writes(inst, lambda: self.process.poll() is None,
                                       timeout=RUN_TIMEOUT)
        self.windows.close_box(main)
        self.assertEqual(self.close_boxes_until_exit(main), [])
        self.assertEqual(snapshot(inst.install), inst.versions["1.0.1"])
        self.assertIn('Ver="1.0.1"', version_file(inst.install))
        self.assertEqual([p.name for p in inst.install.iterdir()
                          if p.name.startswith(".") and p.name != RUN_LOCK], [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
