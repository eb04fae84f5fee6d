#!/usr/bin/python3
"""How long the window takes to show and what the start costs in CPU, for
this build beside another (an earlier release, say), in one run.

Usage: measure-window-start.py PINKNOISE_BINARY OTHER_BINARY [ROUNDS]
Each round starts both programs in turn (the order alternating), each in a
fresh folder with fresh settings, under one private X server and session
bus, with no accessibility bridge and no sound server: from the start of
the process to the X server's MapNotify for the window titled "Pink Noise
Generator", as this process receives it; then, a second later, the CPU time
all of the program's threads have used (/proc/PID/task/*/schedstat). Medians
with the range."""
import ctypes
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "ui"))
import harness  # noqa: E402

MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
TITLE = b"Pink Noise Generator"


class MapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("map", MapEvent), ("pad", ctypes.c_long * 24)]


class MapWatcher:
    """The X server's word, on the root window, that a window was mapped."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XPending.argtypes = [ctypes.c_void_p]
        self.x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(Event)]
        self.x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        self.display = self.x11.XOpenDisplay(display.encode())
        self.x11.XSelectInput(self.display, self.x11.XDefaultRootWindow(self.display), SUBSTRUCTURE_NOTIFY_MASK)
        self.x11.XFlush(self.display)
        self.fd = self.x11.XConnectionNumber(self.display)

    def drain(self):
        event = Event()
        while self.x11.XPending(self.display):
            self.x11.XNextEvent(self.display, ctypes.byref(event))

    def wait_for_window(self, timeout=20.0):
        """When the window titled TITLE was mapped, as this process saw it."""
        deadline = time.monotonic() + timeout
        event = Event()
        while time.monotonic() < deadline:
            if not self.x11.XPending(self.display):
                select.select([self.fd], [], [], 0.05)
                continue
            self.x11.XNextEvent(self.display, ctypes.byref(event))
            seen = time.monotonic()
            if event.type != MAP_NOTIFY:
                continue
            name = ctypes.c_char_p()
            if self.x11.XFetchName(self.display, event.map.window, ctypes.byref(name)) and name.value == TITLE:
                return seen
        raise AssertionError("no window within %.0f s" % timeout)


def cpu_seconds(pid):
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            continue
    return total / 1e9


def one_start(binary, x, watcher):
    folder = tempfile.mkdtemp(prefix="pinknoise-start-")
    try:
        env = dict(os.environ, DISPLAY=x.display, NO_AT_BRIDGE="1", XDG_CONFIG_HOME=os.path.join(folder, "config"),
                   **harness.no_sound_server(folder))
        watcher.drain()
        started = time.monotonic()
        program = subprocess.Popen([binary], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            shown = watcher.wait_for_window()
            time.sleep(1.0)
            cpu = cpu_seconds(program.pid)
        finally:
            program.kill()
            program.wait()
        return shown - started, cpu
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def summary(values, scale, unit):
    values = [v * scale for v in values]
    return "%.1f %s (%.1f-%.1f)" % (statistics.median(values), unit, min(values), max(values))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    binaries = [os.path.abspath(b) for b in sys.argv[1:3]]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    x = harness.XServer()
    bus = harness.SessionBus()
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    try:
        watcher = MapWatcher(x.display)
        # One start each first, unmeasured: the page cache and the font cache.
        for binary in binaries:
            one_start(binary, x, watcher)
        figures = {binary: ([], []) for binary in binaries}
        for round_number in range(rounds):
            order = binaries if round_number % 2 == 0 else list(reversed(binaries))
            for binary in order:
                shown, cpu = one_start(binary, x, watcher)
                figures[binary][0].append(shown)
                figures[binary][1].append(cpu)
        for binary in binaries:
            shown, cpu = figures[binary]
            print("%s: window shown after %s, CPU for the start %s" % (binary, summary(shown, 1000, "ms"),
                                                                     summary(cpu, 1000, "ms")))
        differences = [a - b for a, b in zip(figures[binaries[0]][0], figures[binaries[1]][0])]
        print("first minus second, round by round: shown %s" % summary(differences, 1000, "ms"))
        differences = [a - b for a, b in zip(figures[binaries[0]][1], figures[binaries[1]][1])]
        print("first minus second, round by round: CPU %s" % summary(differences, 1000, "ms"))
    finally:
        bus.stop()
        x.stop()


if __name__ == "__main__":
    main()
