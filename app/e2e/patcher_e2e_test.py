#!/usr/bin/env python3
"""The real patcher (build/bin/Lumvex) in a real X server, on real installations with
patches made by the real lumvex-pack: a person's view of a few whole runs.

xdotool presses the keys; the close box is sent as a window manager would send it. What
the boxes said is read from the program's message log (LUMVEX_MESSAGE_LOG), since an X
server cannot read a label. The detailed cases live in the in-process tests.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from installation import (RUN_LOCK, Installation, LumvexPack, game_files,  # noqa: E402
                          snapshot, version_file)
from message_texts import DONE, FAIL, INSTALL_DIR, is_engine_notice  # noqa: E402
from scenarios import (CHANGED_FILE, after_first_patch, chain_of_patches,  # noqa: E402
                       large_second_patch, second_patch_fails,
                       wait_until_second_patch_writes)
from xsession import Windows, XServer  # noqa: E402

BIN = Path(os.environ.get("LUMVEX_BIN_DIR", "build/bin")).resolve()
PACK = LumvexPack([BIN / "lumvex-pack"])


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
        inst = chain_of_patches(self.tmp, PACK, 2)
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

    def test_second_patch_fails_on_a_modified_file(self):
        inst = second_patch_fails(self.tmp, PACK)
        self.start(inst)
        main = self.main_window()
        self.windows.press(main, "space")
        shown = self.close_boxes_until_exit(main)
        self.assertEqual(shown[-1], FAIL)
        self.assertTrue(all(line.endswith("\t" + FAIL.split("\t")[1]) for line in shown))
        self.assertTrue(any(is_engine_notice(line, CHANGED_FILE) for line in shown[:-1]), shown)
        self.assertEqual(snapshot(inst.install), after_first_patch(inst))
        self.assertIn('Ver="1.0.1"', version_file(inst.install))

    def test_close_box_while_the_engines_notice_is_open_cancels_silently(self):
        inst = second_patch_fails(self.tmp, PACK)
        self.start(inst)
        main = self.main_window()
        self.windows.press(main, "space")
        # The engine's notice, titled with the file and the reason, over the live dialog.
        notice = self.windows.wait_for(f".*{CHANGED_FILE}.*", pid=self.process.pid)[0]
        self.windows.close_box(main)
        time.sleep(0.5)  # the close reaches the dialog; the notice stays until answered
        self.assertIsNone(self.process.poll())
        self.windows.press(notice, "Return")
        shown = self.close_boxes_until_exit(main)
        self.assertEqual(len(shown), 1, shown)  # the notice alone: no failure box follows
        self.assertTrue(is_engine_notice(shown[0], CHANGED_FILE), shown)
        self.assertEqual(snapshot(inst.install), after_first_patch(inst))
        self.assertIn('Ver="1.0.1"', version_file(inst.install))

    def test_refuses_without_the_game_executable(self):
        inst = Installation(self.tmp, {"1.0.0": game_files(), "1.0.1": game_files({"x": b"x"})},
                            PACK)
        (inst.install / "KVO.exe").unlink()
        before = snapshot(inst.install, skip=(RUN_LOCK,))
        self.start(inst)
        # The refusal box comes before the dialog is of any use; once it is closed, the
        # program ends on its own.
        self.windows.wait_for("Lumvex", pid=self.process.pid)
        self.assertEqual(self.close_boxes_until_exit(main=None), [INSTALL_DIR])
        self.assertEqual(snapshot(inst.install, skip=(RUN_LOCK,)), before)

    def test_closing_the_window_during_a_large_patch_cancels_it(self):
        inst = large_second_patch(self.tmp, PACK, 192 * 1024 * 1024)
        before = snapshot(inst.install)
        self.start(inst)
        main = self.main_window()
        self.windows.press(main, "space")
        # The first patch is quick; once the second one's staging folder shows, the
        # engine is writing: that is when the player closes the window.
        wait_until_second_patch_writes(inst, lambda: self.process.poll() is None)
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
        }, PACK)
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
