"""The program as the desktop reaches it over the session bus: its actions
(org.gtk.Actions, as `gapplication action` and `gdbus call` use them), its
media controls (playerctl) and the signals it emits (gdbus monitor). Every
tool here is Debian's own client, run on the bus DBUS_SESSION_BUS_ADDRESS
names."""
import os
import re
import subprocess
import threading
import time

import gi

gi.require_version("GLib", "2.0")
from gi.repository import GLib  # noqa: E402

from harness import wait_for  # noqa: E402

APP_ID = "net.pinknoisegen.PinkNoise"
OBJECT_PATH = "/net/pinknoisegen/PinkNoise"
PLAYER = "pinknoise"


def run(command, timeout=10, check=True, env=None):
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout,
                            env=None if env is None else dict(os.environ, **env))
    if check and result.returncode != 0:
        raise AssertionError("%s failed with %d: %r" % (" ".join(command), result.returncode, result.stderr))
    return result


def gapplication_action(name, parameter=None):
    """Activates one of the program's actions as `gapplication action` does."""
    run(["gapplication", "action", APP_ID, name] + ([] if parameter is None else [parameter]))


def describe_all():
    """Every action the program exports: {name: (enabled, state or None)}."""
    out = run(["gdbus", "call", "--session", "--dest", APP_ID, "--object-path", OBJECT_PATH, "--method",
               "org.gtk.Actions.DescribeAll"]).stdout
    (described,) = GLib.Variant.parse(None, out.strip(), None, None).unpack()
    return {name: (enabled, state[0] if state else None) for name, (enabled, _, state) in described.items()}


def playerctl(*args, player=PLAYER, check=True):
    result = run(["playerctl", "-p", player] + list(args), check=check)
    return result.stdout.strip()


def players():
    return set(run(["playerctl", "-l"], check=False).stdout.split())


class Monitor:
    """`gdbus monitor` on the player's bus name: the signals it emits, as
    gdbus prints them, one line each."""

    def __init__(self, name="org.mpris.MediaPlayer2." + PLAYER):
        self.process = subprocess.Popen(["gdbus", "monitor", "--session", "--dest", name], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        # Its match rule is in place once it has been told who owns the name.
        wait_for(lambda: any("is owned by" in line for line in self.seen()), timeout=10,
                 what=lambda: "gdbus monitor to watch %s; it printed %r" % (name, self.seen()))

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def seen(self):
        with self.lock:
            return list(self.lines)

    def properties_changed(self, name):
        """The values PropertiesChanged announced for the player's property
        name, in order, as gdbus prints them ('Playlist', 0.10000000000000001)."""
        values = []
        for line in self.seen():
            if "org.freedesktop.DBus.Properties.PropertiesChanged ('org.mpris.MediaPlayer2.Player'" not in line:
                continue
            match = re.search(r"'%s': <([^>]*)>" % re.escape(name), line)
            if match:
                values.append(match.group(1))
        return values

    def wait_for_change(self, name, value, timeout=5.0):
        """Waits for a PropertiesChanged that announces name with value (as
        gdbus prints it, or a float within 1e-9)."""
        def announced():
            for shown in self.properties_changed(name):
                if shown == value:
                    return True
                try:
                    if isinstance(value, float) and abs(float(shown) - value) < 1e-9:
                        return True
                except ValueError:
                    pass
            return False
        return wait_for(announced, timeout, what=lambda: "a PropertiesChanged of %s to %r; seen %r" % (
            name, value, self.properties_changed(name)))

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


def desktop_home(folder, name="home"):
    """A home of the test's own for --desktop, which then works in
    home/Music/Pink Noise; returns (environment, that folder)."""
    home = os.path.join(folder, name)
    os.makedirs(home, exist_ok=True)
    return {"HOME": home}, os.path.join(home, "Music", "Pink Noise")


def wait_gone(process, timeout):
    """The process's exit status once it has ended, within timeout seconds."""
    started = time.monotonic()
    status = process.wait(timeout)
    return status, time.monotonic() - started
