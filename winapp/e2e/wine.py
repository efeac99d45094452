"""Windows programs under Wine, as the Windows build's tests run them: through the
repository's scripts (scripts/wine-run.sh, scripts/wine-server.sh), in the prefix that
scripts/wine-env.sh names and makes."""

import subprocess
from pathlib import Path

SCRIPTS = Path(__file__).resolve().parents[2] / "scripts"
WINE_RUN = SCRIPTS / "wine-run.sh"
WINE_SERVER = SCRIPTS / "wine-server.sh"


def windows_path(path):
    """The name a Windows program gives `path`: Wine's drive Z: is the Unix root."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def command(program, *args):
    """The command line that runs the Windows `program` with `args` under Wine."""
    return [str(WINE_RUN), str(program), *map(str, args)]


class WineServer:
    """The prefix's persistent wineserver for as long as this object lives: the one
    already running (make windows-test starts one for all the tests), or else one started
    here and stopped again by stop(), which ends every Wine process with it."""

    def __init__(self):
        self._own = subprocess.run([WINE_SERVER, "status"]).returncode != 0
        if self._own:
            subprocess.run([WINE_SERVER, "start"], check=True, stdin=subprocess.DEVNULL,
                           timeout=300)

    def stop(self):
        if self._own:
            subprocess.run([WINE_SERVER, "stop"], check=True, timeout=120)
            self._own = False


def is_hidden(path):
    """Whether Windows sees `path` as hidden, as its `attrib` command lists it: the
    attribute letters come before the file's name."""
    name = windows_path(path)
    listed = subprocess.run(command("cmd", "/c", "attrib", name), check=True,
                            capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
    line = listed.stdout.decode("utf-8", errors="replace").strip()
    attributes, found, _ = line.partition(name)
    if not found:
        raise AssertionError(f"attrib did not list {name}: {line!r}")
    return "H" in attributes.split()
