#!/usr/bin/python3
"""The window's start: from the launch to the window mapped and to its first
frame drawn, and the CPU time the start costs, for this program beside an
earlier build and beside a minimal GTK 3 window with the same three buttons
(bench/minimal_window), in one run.

Usage: measure-window-start.py PINKNOISE_BINARY [OTHER_BINARY...] [ROUNDS] [--minimal PATH] [--modes M,M]
ROUNDS defaults to 20. With more than one other binary, each is named by
its path. The minimal window is looked for beside the first
binary's build (build/bench/minimal_window); --minimal names it elsewhere.
Each program runs under an X server of its own, started once, in a folder
of its own that holds a 100 s noise file, so that what a start reads is
there as after a first GenNoise. The programs start in turn, a different
one first in each round; one start of each is made first and not counted
(the page cache). The time runs from just before the fork to the moment
this process, an X client watching SubstructureNotify on the root window,
reads the MapNotify of the program's top-level window; the first frame is
the first DAMAGE report on that window after its map (GTK paints the whole
window then). No window manager, no compositor. A second after the map the
CPU time all of the program's threads have used is read
(/proc/PID/task/*/schedstat, every 4 ms, so that a worker that ends in the
second counts: the start, and the portrait measured after it), and the
program is killed.

Modes (--modes, all three by default):
  terminal  no session bus (DBUS_SESSION_BUS_ADDRESS=disabled:), as started
            from a terminal where none is reachable: non-unique, no media
            controls, no accessibility bus.
  pink      the same with the settings' noise=pink (the endless noise is
            chosen; the earlier build and the minimal window ignore it).
  desktop   --desktop (the minimal window's registers the same way) on a
            private session bus, on which GTK starts the accessibility bus:
            the program registers its name, the media controls and the
            screen reader's bridge.
"""
import ctypes
import os
import random
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "ui"))
import harness  # noqa: E402

RATE = 44100
FILE_SECONDS = 100
SETTLE_SECONDS = 1.0
TIMEOUT_SECONDS = 10.0
MODES = ("terminal", "pink", "desktop")

SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
CREATE_NOTIFY, MAP_NOTIFY = 16, 19
DAMAGE_REPORT_NON_EMPTY = 3


class Watcher:
    """An X client on one display that sees every top-level window made and
    mapped, and the first painting into each."""

    ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)

    def __init__(self, display):
        x11 = self.x11 = ctypes.CDLL("libX11.so.6")
        damage = self.damage = ctypes.CDLL("libXdamage.so.1")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x11.XPending.argtypes = [ctypes.c_void_p]
        x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XSetErrorHandler.argtypes = [self.ERROR_HANDLER]
        damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                 ctypes.POINTER(ctypes.c_int)]
        damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        damage.XDamageCreate.restype = ctypes.c_ulong
        damage.XDamageDestroy.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        # A window gone before its damage is made, or an input-only one,
        # gives an error that means nothing here.
        self._ignore = self.ERROR_HANDLER(lambda display, event: 0)
        x11.XSetErrorHandler(self._ignore)
        self.display = x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open display %s" % display)
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not damage.XDamageQueryExtension(self.display, ctypes.byref(event_base), ctypes.byref(error_base)):
            raise RuntimeError("the X server has no DAMAGE extension")
        self.damage_notify = event_base.value
        x11.XSelectInput(self.display, x11.XDefaultRootWindow(self.display), SUBSTRUCTURE_NOTIFY_MASK)
        x11.XSync(self.display, 0)
        self.fd = x11.XConnectionNumber(self.display)
        self.event = (ctypes.c_long * 24)()
        self.damages = []

    def drain(self):
        """Forgets whatever earlier starts left."""
        self.x11.XSync(self.display, 0)
        while self.x11.XPending(self.display):
            self.x11.XNextEvent(self.display, self.event)
        for handle in self.damages:
            self.damage.XDamageDestroy(self.display, handle)
        self.damages = []
        self.x11.XSync(self.display, 0)

    def _next(self, deadline):
        while not self.x11.XPending(self.display):
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            select.select([self.fd], [], [], min(left, 0.05))
        self.x11.XNextEvent(self.display, self.event)
        return time.monotonic(), bytes(self.event)

    def watch(self, process, deadline):
        """When the first top-level window was mapped and when it was first
        painted after that, as monotonic times (None when not seen)."""
        mapped = window = None
        while True:
            got = self._next(deadline)
            if got is None or process.poll() is not None:
                return mapped, None
            when, raw = got
            kind = int.from_bytes(raw[0:4], "little")
            if kind == CREATE_NOTIFY:
                # XCreateWindowEvent: window at 40, override_redirect at 68.
                if not int.from_bytes(raw[68:72], "little"):
                    created = int.from_bytes(raw[40:48], "little")
                    self.damages.append(self.damage.XDamageCreate(self.display, created, DAMAGE_REPORT_NON_EMPTY))
                    self.x11.XFlush(self.display)
            elif kind == MAP_NOTIFY and mapped is None:
                # XMapEvent: window at 40, override_redirect at 48.
                if not int.from_bytes(raw[48:52], "little"):
                    mapped, window = when, int.from_bytes(raw[40:48], "little")
            elif kind == self.damage_notify and mapped is not None:
                # XDamageNotifyEvent: drawable at 32.
                if int.from_bytes(raw[32:40], "little") == window:
                    return mapped, when


class Contender:
    def __init__(self, name, binary, folder, minimal=False):
        self.name = name
        self.binary = binary
        self.folder = folder
        self.minimal = minimal
        self.x = harness.XServer()
        self.watcher = Watcher(self.x.display)
        self.maps = {mode: [] for mode in MODES}
        self.frames = {mode: [] for mode in MODES}
        self.cpus = {mode: [] for mode in MODES}

    def prepare(self, noise):
        """A folder as a user's after GenNoise, for the terminal's start and
        for the desktop's (the music folder's "Pink Noise")."""
        for where in (self.folder, os.path.join(self.folder, "Music", "Pink Noise")):
            os.makedirs(where, exist_ok=True)
            shutil.copyfile(noise, os.path.join(where, harness.NOISE_FILE))
        self.runtime = os.path.join(self.folder, "runtime")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        for mode in MODES:
            config = os.path.join(self.folder, "config-" + mode, "pinknoise")
            os.makedirs(config, exist_ok=True)
            with open(os.path.join(config, "settings.ini"), "w") as f:
                f.write("[playback]\nnoise=%s\n" % ("pink" if mode == "pink" else "file"))

    def start_once(self, mode, bus):
        env = dict(os.environ, DISPLAY=self.x.display, HOME=self.folder,
                   XDG_CONFIG_HOME=os.path.join(self.folder, "config-" + mode))
        for name in ("XDG_RUNTIME_DIR", "PULSE_SERVER", "NO_AT_BRIDGE", "GTK_A11Y", "XDG_MUSIC_DIR"):
            env.pop(name, None)
        args = [self.binary]
        if mode == "desktop":
            env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
            env["XDG_RUNTIME_DIR"] = bus.runtime
            args.append("--desktop")
        else:
            env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"
            env["XDG_RUNTIME_DIR"] = self.runtime
        self.watcher.drain()
        start = time.monotonic()
        process = subprocess.Popen(args, cwd=self.folder, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            mapped, drawn = self.watcher.watch(process, start + TIMEOUT_SECONDS)
            # Read every few milliseconds, so that a worker that ends within
            # the second (the portrait's) is counted too.
            seen = {}
            while time.monotonic() < (mapped or start) + SETTLE_SECONDS:
                thread_cpu(process.pid, seen)
                time.sleep(0.004)
            thread_cpu(process.pid, seen)
            cpu = sum(seen.values()) / 1e9
        finally:
            process.kill()
            process.wait()
        return (None if mapped is None else mapped - start), (None if drawn is None else drawn - start), cpu

    def stop(self):
        self.x.stop()


def thread_cpu(pid, seen):
    """Notes in seen the CPU time of each thread of the process so far, to
    the nanosecond; a thread that has ended keeps what was last seen of it
    (the process's own utime and stime count in clock ticks only)."""
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except (FileNotFoundError, ProcessLookupError):
        return
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                seen[task] = max(seen.get(task, 0), int(f.read().split()[0]))
        except (FileNotFoundError, ProcessLookupError):
            continue


def write_noise(path):
    """100 s of float noise, by sox when it is there (0.1 s), else here."""
    sox = shutil.which("sox")
    if sox is not None:
        subprocess.run([sox, "-r", str(RATE), "-n", "-e", "floating-point", "-b", "32", "-c", "1", path, "synth",
                        str(FILE_SECONDS), "pinknoise", "vol", "0.3"], check=True)
        return
    noise = random.Random(1)
    with open(path, "wb") as f:
        f.write(harness.float_wav([noise.uniform(-0.3, 0.3) for _ in range(RATE * FILE_SECONDS)]))


def summary(values):
    values = [v * 1000 for v in values if v is not None]
    if not values:
        return "none seen"
    return "%.0f ms (%.0f-%.0f)" % (statistics.median(values), min(values), max(values))


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def main():
    args = sys.argv[1:]
    minimal = None
    modes = list(MODES)
    if "--minimal" in args:
        i = args.index("--minimal")
        minimal = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    if "--modes" in args:
        i = args.index("--modes")
        modes = args[i + 1].split(",")
        del args[i:i + 2]
    binaries = [os.path.abspath(a) for a in args if not a.isdigit()]
    counts = [int(a) for a in args if a.isdigit()]
    if not binaries or any(m not in MODES for m in modes):
        sys.exit(__doc__)
    rounds = counts[0] if counts else 20
    if minimal is None:
        minimal = os.path.join(os.path.dirname(os.path.dirname(binaries[0])), "bench", "minimal_window")
    if not os.access(minimal, os.X_OK):
        sys.exit("no minimal window at %s (build the target minimal_window, or name it with --minimal)" % minimal)
    work = tempfile.mkdtemp(prefix="pinknoise-window-start-")
    contenders = []
    bus = None
    try:
        noise = os.path.join(work, "noise.wav")
        write_noise(noise)
        names = ["this build", "earlier build"][:len(binaries)]
        if len(binaries) > 2:
            names = [os.path.relpath(a) for a in args if not a.isdigit()]
        for i, (name, binary) in enumerate(zip(names, binaries)):
            contenders.append(Contender(name, binary, os.path.join(work, "program%d" % (i + 1))))
        contenders.append(Contender("minimal GTK window", minimal, os.path.join(work, "minimal"), minimal=True))
        for contender in contenders:
            contender.prepare(noise)
        if "desktop" in modes:
            # dconf's service, which the bus starts for the program's
            # settings, keeps them where this build reads them, never in the
            # user's own.
            os.environ["XDG_CONFIG_HOME"] = os.path.join(contenders[0].folder, "config-desktop")
            bus = harness.SessionBus()
        for mode in modes:
            for contender in contenders:
                contender.start_once(mode, bus)
            for round in range(rounds):
                shift = round % len(contenders)
                for contender in contenders[shift:] + contenders[:shift]:
                    time.sleep(0.2)
                    mapped, drawn, cpu = contender.start_once(mode, bus)
                    contender.maps[mode].append(mapped)
                    contender.frames[mode].append(drawn)
                    contender.cpus[mode].append(cpu)
        print("launch to the window mapped, to its first frame drawn, and the CPU time of its first second "
              "after the map; median of %d rounds (min-max), in turn, each under an X server of its own" % rounds)
        yardstick = contenders[-1]
        width = max(20, max(len(c.name) for c in contenders))
        for mode in modes:
            print("%s:" % mode)
            for contender in contenders:
                line = "  %-*s mapped %-18s first frame %-18s CPU %-18s" % (
                    width, contender.name, summary(contender.maps[mode]), summary(contender.frames[mode]),
                    summary(contender.cpus[mode]))
                if contender is not yardstick:
                    line += " %.2fx and %.2fx the minimal window's" % (
                        median(contender.maps[mode]) / median(yardstick.maps[mode]),
                        median(contender.frames[mode]) / median(yardstick.frames[mode]))
                print(line)
        if os.environ.get("SHOW"):
            for contender in contenders:
                for mode in modes:
                    print(contender.name, mode, ["%.1f" % (v * 1000) for v in contender.frames[mode] if v])
    finally:
        for contender in contenders:
            contender.stop()
        if bus is not None:
            bus.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
