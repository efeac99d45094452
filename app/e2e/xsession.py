"""A real X server (Xvfb) and the few window operations the end-to-end tests need.

Bare Xvfb runs no window manager: a window gets the keyboard focus only when asked
(xdotool windowfocus), and the close box is a WM_DELETE_WINDOW client message, which
is what a window manager sends when the user clicks it.
"""

import os
import subprocess
import time

from Xlib import X, display as xdisplay, protocol


class XServer:
    """Starts Xvfb on a free display and stops it again."""

    def __init__(self, width=1024, height=768):
        read_fd, write_fd = os.pipe()
        self._process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as announced:
            number = announced.readline().strip()
        if not number:
            self._process.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"

    def start_window_manager(self, config_dir):
        """IceWM, for title bars in pictures; it honours the buttons a window asks for."""
        os.makedirs(config_dir, exist_ok=True)
        with open(os.path.join(config_dir, "preferences"), "w") as prefs:
            prefs.write("ShowTaskBar=0\n")
        self._window_manager = subprocess.Popen(
            ["icewm"], env=self.env(ICEWM_PRIVCFG=config_dir),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)

    def env(self, **extra):
        env = dict(os.environ, DISPLAY=self.name, QT_QPA_PLATFORM="xcb")
        env.update(extra)
        return env

    def stop(self):
        if getattr(self, "_window_manager", None) is not None:
            self._window_manager.terminate()
            self._window_manager.wait(timeout=10)
        self._process.terminate()
        self._process.wait(timeout=10)


class Windows:
    """Finds, focuses, types into and closes top-level windows on one display."""

    def __init__(self, server):
        self._server = server
        self._display = xdisplay.Display(server.name)

    def _xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self._server.env(),
                              capture_output=True, text=True, timeout=30)

    def visible(self, title, pid=None):
        """Ids of the mapped windows whose title is exactly `title` (a regular
        expression), of process `pid` when given."""
        result = self._xdotool("search", "--onlyvisible", "--name", f"^{title}$")
        found = [int(w) for w in result.stdout.split()]
        if pid is not None:
            found = [w for w in found if self._pid_of(w) == pid]
        return found

    def _pid_of(self, window):
        """The process a window says it belongs to (_NET_WM_PID); window managers' own
        windows carry none."""
        try:
            prop = self._display.create_resource_object("window", window).get_full_property(
                self._display.intern_atom("_NET_WM_PID"), X.AnyPropertyType)
        except Exception:  # the window went away meanwhile
            return None
        return prop.value[0] if prop else None

    def owner(self, window):
        """The window `window` is transient for (WM_TRANSIENT_FOR: its owner, for a dialog
        box), or None."""
        target = self._display.create_resource_object("window", window)
        owner = target.get_wm_transient_for()
        return owner.id if owner is not None else None

    def wait_for(self, title, pid=None, count=1, timeout=30.0, exclude=()):
        """Waits until at least `count` visible windows titled `title` (of process `pid`
        when given, beside those in `exclude`) exist; returns their ids."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [w for w in self.visible(title, pid) if w not in exclude]
            if len(found) >= count:
                return found
            time.sleep(0.05)
        raise TimeoutError(f"no window titled {title!r}")

    def press(self, window, key):
        self._xdotool("windowfocus", "--sync", str(window))
        self._xdotool("key", "--window", str(window), key)

    def close_box(self, window):
        """What a window manager sends when the user clicks the close box."""
        d = self._display
        target = d.create_resource_object("window", window)
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=target, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        target.send_event(event, event_mask=X.NoEventMask)
        d.flush()

    def screenshot(self, path):
        subprocess.run(["import", "-display", self._server.name, "-window", "root", str(path)],
                       check=True, timeout=30)

    def close(self):
        self._display.close()
