#!/usr/bin/env python3
"""Runs a command and measures, besides its wall time, the most the used space of a file
system rose above its level before the command, polled every few milliseconds while the
command runs. Writes "SECONDS PEAK_EXTRA_BYTES" to REPORT; exits with the command's status.
The measure is only meaningful when nothing else writes to that file system meanwhile.

usage: disk_peak.py REPORT DIR COMMAND...   (DIR: any folder on the file system)
"""

import os
import subprocess
import sys
import threading
import time

POLL_SECONDS = 0.002


def used_bytes(folder):
    st = os.statvfs(folder)
    return (st.f_blocks - st.f_bfree) * st.f_frsize


class PeakWatcher:
    """Polls the used space of the file system of `folder` in a thread, keeping its peak."""

    def __init__(self, folder):
        self.folder = folder
        self.before = used_bytes(folder)
        self.peak = self.before
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._poll)

    def _poll(self):
        while not self.done.is_set():
            self.peak = max(self.peak, used_bytes(self.folder))
            time.sleep(POLL_SECONDS)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.done.set()
        self.thread.join()
        self.peak = max(self.peak, used_bytes(self.folder))

    def extra(self):
        return self.peak - self.before


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__.strip().splitlines()[-1])
    report, folder, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    with PeakWatcher(folder) as watcher:
        start = time.monotonic()
        status = subprocess.call(command)
        seconds = time.monotonic() - start
    with open(report, "w") as f:
        f.write(f"{seconds:.2f} {watcher.extra()}\n")
    sys.exit(status)


if __name__ == "__main__":
    main()
