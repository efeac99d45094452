#!/usr/bin/python3 -u
"""The demo: a game installation with a patch package of three real patches, and the
real patcher started in the package folder.

It (re)makes build/demo/KavoraOnline: a few game-like files, placeholder KVO.exe and
KVOLauncher.exe, CurrentPatchVer.XML at the full-patch version 1.0.0, and the package
folder patch/ with PatchVerList.XML and the patches 1.0.1, 1.0.2 and 1.0.3, made by
lumvex-pack package from generated versions of the game.

With a display, the patcher opens on it and the person uses it. Without one, it runs in
a virtual X server: the demo presses Patch, closes the boxes, and saves pictures of the
dialog during the run and of each box in build/demo/screens/.

Usage: scripts/demo.py [build-dir]
"""

import os
import random
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "app" / "e2e"))
from xsession import Windows, XServer  # noqa: E402

VERSIONS = ["1.0.0", "1.0.1", "1.0.2", "1.0.3"]
DATES = {"1.0.1": "2026/11/02", "1.0.2": "2026/11/16", "1.0.3": "2026/12/01"}


def game_version(index, rng_seed=7):
    """The game's files at VERSIONS[index]: each version changes a few things."""
    rng = random.Random(rng_seed)
    world = bytearray(rng.randbytes(96 * 1024 * 1024))  # a large archive, as games have
    files = {
        "KVO.exe": b"MZ placeholder game executable\n" * 64,
        "KVOLauncher.exe": b"MZ placeholder launcher\n" * 64,
        "data/textures.pak": rng.randbytes(2 * 1024 * 1024),
        "data/readme.txt": "Kavora Online 1.0.0\n".encode(),
    }
    for v in range(1, index + 1):
        change = random.Random(v)
        for _ in range(8):
            at = change.randrange(len(world) - 4096)
            world[at:at + 4096] = change.randbytes(4096)
        files["data/readme.txt"] = f"Kavora Online {VERSIONS[v]}\n".encode()
        files[f"data/event_{VERSIONS[v]}.pak"] = change.randbytes(300 * 1024)
        if v == 2:
            files.pop("data/event_1.0.1.pak")
    files["data/world.pak"] = bytes(world)
    return files


def write_tree(root, files):
    for rel, content in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)


def installed_version(install):
    text = (install / "CurrentPatchVer.XML").read_text(encoding="utf-8")
    return text.split('Client Ver="')[1].split('"')[0]


def make_installation(build_dir):
    demo = build_dir / "demo"
    install = demo / "KavoraOnline"
    package = install / "patch"
    trees = demo / "trees"
    shutil.rmtree(demo, ignore_errors=True)
    print("Making the demo installation and its patch package in", demo)
    for index, version in enumerate(VERSIONS):
        write_tree(trees / version, game_version(index))
    write_tree(install, game_version(0))
    # The operator's one command: a patch per step and the patch list naming them. A middle
    # compression level keeps the demo quick; operators use the default.
    args = [str(build_dir / "bin" / "lumvex-pack"), "package", str(package), "--level", "9"]
    args += [f"{version}={trees / version}" for version in VERSIONS]
    args += [f"--date={version}={date}" for version, date in DATES.items()]
    made = subprocess.run(args, check=True, stdout=subprocess.PIPE, text=True)
    for line in made.stdout.splitlines():
        print("  " + line)
    shutil.rmtree(trees)
    (install / "CurrentPatchVer.XML").write_text(
        '<?xml version="1.0" encoding = "UTF-8"?>\n<Version>\n'
        '  <Client Ver="1.0.0" Date="2026/10/20"/>\n  <Launcher Ver="1.0.0"/>\n</Version>\n',
        encoding="utf-8")
    return demo, install, package


def has_display():
    return bool(os.environ.get("DISPLAY")) and subprocess.run(
        ["xdpyinfo"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def run_unattended(program, package, screens):
    """Runs the patcher in a virtual X server and plays the player's part."""
    screens.mkdir(parents=True)
    server = XServer(width=800, height=480)
    server.start_window_manager(str(screens.parent / ".icewm"))
    windows = Windows(server)
    try:
        process = subprocess.Popen([str(program)], cwd=package, env=server.env(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        main = windows.wait_for("Lumvex", pid=process.pid)[0]
        time.sleep(0.5)
        windows.screenshot(screens / "1-ready.png")
        windows.press(main, "space")
        shots = boxes = 0
        while process.poll() is None:
            others = [w for w in windows.visible(".*", pid=process.pid) if w != main]
            if others:
                time.sleep(0.5)
                boxes += 1
                windows.screenshot(screens / f"3-box-{boxes}.png")
                for window in others:
                    windows.press(window, "Return")
                time.sleep(0.3)
            elif shots < 12:
                shots += 1
                windows.screenshot(screens / f"2-patching-{shots:02}.png")
                time.sleep(0.2)
            else:
                time.sleep(0.1)
        print(f"Pictures of the run: {screens} ({shots} during the run, {boxes} of boxes)")
    finally:
        windows.close()
        server.stop()


def main():
    build_dir = Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    program = build_dir / "bin" / "Lumvex"
    if not program.exists():
        sys.exit(f"no {program}: run 'make build' first")
    demo, install, package = make_installation(build_dir)
    print("Installed version before:", installed_version(install))
    if has_display():
        print("Starting the patcher on", os.environ["DISPLAY"], "in", package)
        subprocess.run([str(program)], cwd=package, check=False)
    else:
        print("No display: running the patcher in a virtual X server")
        run_unattended(program, package, demo / "screens")
    print("Installed version after: ", installed_version(install))


if __name__ == "__main__":
    main()
