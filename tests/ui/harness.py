"""Drives the real program as a person and a screen reader meet it.

Each test module gets a private X server and a private session bus; the
program runs as its own process in a working folder of the test's own.
Pointer clicks and keys go through XTEST (xdotool); names, texts and values
are read and set through AT-SPI (pyatspi), as assistive tools do.
"""
import array
import ctypes
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import unittest

BINARY = os.environ.get("PINKNOISE_BINARY", "")
TOOLS = os.environ.get("PINKNOISE_TEST_TOOLS", "")
SOUND_SERVER = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "sound-server.sh")
PIPEWIRE_SERVER = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "pipewire-server.sh")
NOISE_FILE = "Real_pink_noise.wav"
FULL_SIZE = 44 + 4 * 4410000

pyatspi = None


def wait_for(predicate, timeout=10.0, interval=0.02, what="the condition"):
    """Polls until predicate() is true; returns its value or fails. what
    may be a callable, asked at the failure, so that it tells how things
    stood then."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            told = what() if callable(what) else what
            raise AssertionError("timed out after %.1f s waiting for %s" % (timeout, told))
        time.sleep(interval)


def read_line_from(fd, timeout=10.0):
    deadline = time.monotonic() + timeout
    data = b""
    while not data.endswith(b"\n"):
        if time.monotonic() > deadline:
            raise AssertionError("no line from a helper within %.0f s" % timeout)
        chunk = os.read(fd, 256)
        if not chunk:
            break
        data += chunk
    return data.decode().strip()


class XServer:
    """A private Xvfb; its display is in self.display."""

    def __init__(self):
        read_end, write_end = os.pipe()
        # -noreset: no program stays connected between tests, and a server
        # that resets as the last one leaves can refuse the next one's
        # connection, which reads as a program that never showed a window.
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.display = ":" + read_line_from(read_end)
        os.close(read_end)

    def stop(self):
        self.process.terminate()
        self.process.wait()


class SessionBus:
    """A private D-Bus session bus, on which GTK starts the accessibility bus."""

    def __init__(self):
        read_end, write_end = os.pipe()
        # The accessibility bus puts its socket in the runtime folder it
        # starts with; one of its own outlives every program's.
        self.runtime = tempfile.mkdtemp(prefix="pinknoise-bus-")
        self.process = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=%d" % write_end],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime))
        os.close(write_end)
        self.address = read_line_from(read_end)
        os.close(read_end)

    def stop(self):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.runtime, ignore_errors=True)


class SoundServer:
    """A private real-time PulseAudio server with a null sink, that a test may
    stall or kill without disturbing the others."""

    def __init__(self):
        out = subprocess.run(["bash", SOUND_SERVER, "start"], check=True, capture_output=True, text=True).stdout
        self.runtime = re.search(r"XDG_RUNTIME_DIR=(\S+)", out).group(1)
        with open(os.path.join(self.runtime, "pid")) as f:
            self.pid = int(f.read())

    def env(self):
        return {"XDG_RUNTIME_DIR": self.runtime, "PULSE_SERVER": "unix:" + os.path.join(self.runtime, "pulse", "native")}

    def keep_sink_running(self):
        """A stream of zeros, as another program playing would be: an idle
        null sink takes about a second to start again for a new stream."""
        env = dict(os.environ, **self.env())
        self.zeros = subprocess.Popen(
            ["pacat", "--raw", "--format=float32le", "--channels=1", "--rate=44100", "/dev/zero"], env=env)
        self.listener = subprocess.Popen(
            ["parec", "-d", "nul.monitor", "--raw", "--format=float32le", "--channels=1", "--rate=44100",
             "--latency-msec=10"], env=env, stdout=subprocess.PIPE)
        # Under way once the monitor delivers.
        os.read(self.listener.stdout.fileno(), 4096)
        self.monitor = bytearray()
        self.monitor_lock = threading.Lock()
        threading.Thread(target=self._listen, daemon=True).start()

    def _listen(self):
        for chunk in iter(lambda: self.listener.stdout.read1(65536), b""):
            with self.monitor_lock:
                self.monitor += chunk

    def heard(self):
        """Everything the sink has played since the sink was kept running,
        as floats (the null sink holds 16-bit samples)."""
        with self.monitor_lock:
            return floats(bytes(self.monitor))

    def signal(self, number):
        os.kill(self.pid, number)

    def stop(self):
        for helper in (getattr(self, "zeros", None), getattr(self, "listener", None)):
            if helper is not None:
                helper.kill()
                helper.wait()
        try:
            os.kill(self.pid, signal.SIGCONT)
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        shutil.rmtree(self.runtime, ignore_errors=True)


class PipeWireServer(SoundServer):
    """A private PipeWire server, with WirePlumber and pipewire-pulse, as a
    desktop runs them today; its null sink holds one channel of floats at
    44.1 kHz, the graph's rate, so a stream of floats reaches it untouched."""

    def __init__(self):
        for program in ("pipewire", "wireplumber", "pipewire-pulse", "pw-dump"):
            if shutil.which(program) is None:
                raise unittest.SkipTest("%s is not installed (scripts/install-deps.sh test installs it)" % program)
        out = subprocess.run(["bash", PIPEWIRE_SERVER, "start"], check=True, capture_output=True, text=True,
                             timeout=60).stdout
        self.runtime = re.search(r"PINKNOISE_PIPEWIRE_RUNTIME=(\S+)", out).group(1)
        with open(os.path.join(self.runtime, "pipewire-pulse.pid")) as f:
            self.pid = int(f.read())

    def stop(self):
        for helper in (getattr(self, "zeros", None), getattr(self, "listener", None)):
            if helper is not None:
                helper.kill()
                helper.wait()
        subprocess.run(["bash", PIPEWIRE_SERVER, "stop", self.runtime], timeout=60)

    def nodes(self, pid):
        """The properties of the playback streams process pid has on the
        PipeWire graph, as pw-dump gives them."""
        dumped = subprocess.run(["pw-dump", "--no-colors"], env=dict(os.environ, **self.env()), check=True,
                                capture_output=True, text=True, timeout=20).stdout
        found = []
        for item in json.loads(dumped):
            props = (item.get("info") or {}).get("props") or {}
            if props.get("media.class") == "Stream/Output/Audio" and \
                    str(props.get("application.process.id")) == str(pid):
                found.append(props)
        return found


def sink_inputs(server, pid):
    """The properties of process pid's streams on a sound server, as
    pactl lists them."""
    listed = subprocess.run(["pactl", "--format=json", "list", "sink-inputs"], env=dict(os.environ, **server.env()),
                            check=True, capture_output=True, text=True, timeout=20).stdout
    return [entry["properties"] for entry in json.loads(listed or "[]")
            if entry.get("properties", {}).get("application.process.id") == str(pid)]


# Every program started beside a private bus keeps its settings (and GTK
# its own) in GLib's key file under its XDG_CONFIG_HOME: on dconf they would
# go to the service the bus starts, which writes into this process's own
# configuration folder, the user's.
KEYFILE_EVERYWHERE = "keyfile"


class Display:
    """An X server and a session bus, and this process set up to read them."""

    def __init__(self):
        global pyatspi
        self.x = XServer()
        self.bus = SessionBus()
        os.environ["DISPLAY"] = self.x.display
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        os.environ["GSETTINGS_BACKEND"] = KEYFILE_EVERYWHERE
        if pyatspi is None:
            import pyatspi as module
            pyatspi = module

    def stop(self):
        self.bus.stop()
        self.x.stop()


class WaylandDisplay:
    """A headless Wayland compositor and a session bus, with no X server at
    all, and this process set up to read the accessibility tree there."""

    def __init__(self):
        global pyatspi
        # Before the bus starts: its accessibility bus would otherwise find
        # the X server and announce itself there.
        os.environ.pop("DISPLAY", None)
        self.compositor = Compositor()
        try:
            self.bus = SessionBus()
        except BaseException:
            self.compositor.stop()
            raise
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        os.environ["GSETTINGS_BACKEND"] = KEYFILE_EVERYWHERE
        if pyatspi is None:
            import pyatspi as module
            pyatspi = module

    def stop(self):
        self.bus.stop()
        self.compositor.stop()


def xdotool(display, *args):
    return subprocess.run(["xdotool"] + [str(a) for a in args], env=dict(os.environ, DISPLAY=display),
                          check=True, capture_output=True, text=True, timeout=20).stdout


class Pointer:
    """Presses and releases the first button through XTEST on a display,
    from this process, so that the moment of the click is known to the
    microsecond (xdotool, a process of its own, takes about 100 ms)."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XSync(self.display, 0)

    def click_at(self, x, y):
        """From outside the window onto the point (GTK 3 ignores a click on
        a button made sensitive again under a pointer that has not moved),
        then the click; returns the moment of the release."""
        self.move(630, 470)
        self.move(x, y)
        return self.click()

    def click(self):
        """Returns the moment the button was released, when GTK's click is due."""
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.x11.XSync(self.display, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XSync(self.display, 0)
        return time.monotonic()


def allow_preloading(environment):
    """A build with AddressSanitizer wants its runtime first among the
    libraries, and one preloaded for a test comes before it."""
    if environment.get("LD_PRELOAD") and "verify_asan_link_order=0" not in environment.get("ASAN_OPTIONS", ""):
        environment["ASAN_OPTIONS"] = (environment.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
    return environment


class Program:
    """The pinknoise binary in a folder, its console collected line by line."""

    def __init__(self, display, cwd, env=None, args=(), binary=None, stdout=None):
        """stdout: a descriptor for the program's standard output instead of
        a pipe collected here (self.out then stays empty)."""
        self.display = display
        self.cwd = cwd
        environment = dict(os.environ)
        environment.update({"NO_AT_BRIDGE": "0", "GTK_A11Y": "atspi"})
        if display is not None:
            environment["DISPLAY"] = display
        else:
            # Wayland's (WaylandProgram): no X server to reach at all.
            environment.pop("DISPLAY", None)
        environment.update(env or {})
        # None: the variable is unset.
        environment = {k: v for k, v in environment.items() if v is not None}
        allow_preloading(environment)
        self.process = subprocess.Popen([binary or BINARY] + list(args), cwd=cwd, env=environment,
                                        stdout=subprocess.PIPE if stdout is None else stdout, stderr=subprocess.PIPE)
        self._out = b""
        self._err = b""
        self._lock = threading.Lock()
        self._readers = [threading.Thread(target=self._collect, args=(self.process.stderr, "_err"), daemon=True)]
        if self.process.stdout is not None:
            self._readers.append(threading.Thread(target=self._collect, args=(self.process.stdout, "_out"),
                                                  daemon=True))
        for reader in self._readers:
            reader.start()
        try:
            self.window = wait_for(self._find_window, what="the program's window").split()[0]
            # Gently: the registry also has to answer the program itself.
            self.app = wait_for(self._find_app, timeout=20, interval=0.25, what="the program on the accessibility bus")
        except AssertionError as failure:
            ended = self.process.poll()
            raise AssertionError("%s (the program %s; its console: %r; its standard error: %r)" % (
                failure, "runs" if ended is None else "has ended with %d" % ended, self.out[-2000:],
                self.err[-2000:]))

    def _collect(self, stream, name):
        for chunk in iter(lambda: stream.read1(4096), b""):
            with self._lock:
                setattr(self, name, getattr(self, name) + chunk)

    def _find_window(self):
        try:
            return xdotool(self.display, "search", "--onlyvisible", "--pid", self.process.pid, "--name",
                           "^Pink Noise Generator$").strip()
        except subprocess.CalledProcessError:
            return None

    def _find_app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
            except Exception:
                continue
        return None

    @property
    def out(self):
        with self._lock:
            return self._out.decode(errors="replace")

    @property
    def err(self):
        with self._lock:
            return self._err.decode(errors="replace")

    def wait_for_output(self, text, timeout=15.0):
        return wait_for(lambda: text in self.out, timeout, what=repr(text) + " on the console; got " + repr(self.out))

    # --- what a screen reader sees ---
    def find(self, role, name):
        """The control, looked up once: walking the tree asks the program
        over the bus for every node."""
        cache = self.__dict__.setdefault("_found", {})
        if (role, name) not in cache:
            found = pyatspi.findDescendant(self.app, lambda a: a.getRoleName() == role and a.name == name)
            if found is None:
                raise AssertionError("no %s named %r in the window" % (role, name))
            cache[(role, name)] = found
        return cache[(role, name)]

    def status(self):
        # A translated window names its status line in its language; other
        # classes borrow this method, so the English name is the default.
        text = self.find("label", getattr(self, "status_name", "Status")).queryText()
        return text.getText(0, -1)

    def position_time(self):
        cache = self.__dict__.setdefault("_found", {})
        if "time" not in cache:
            labels = pyatspi.findAllDescendants(self.app, lambda a: a.getRoleName() == "label")
            # Found by the time it holds: with Repeat the label also names
            # the pass ("Pass 2: 0:12 / 1:40"), and paused it says so.
            for label in labels:
                if re.search(r"\d+:\d\d / \d+:\d\d", label.queryText().getText(0, -1)):
                    cache["time"] = label
        if "time" not in cache:
            raise AssertionError("no playback time in the window")
        return cache["time"].queryText().getText(0, -1)

    def sensitive(self, role, name):
        return self.find(role, name).getState().contains(pyatspi.STATE_SENSITIVE)

    def focused_name(self):
        found = pyatspi.findDescendant(self.app, lambda a: a.getState().contains(pyatspi.STATE_FOCUSED))
        return None if found is None else (found.getRoleName(), found.name)

    def wait_for_status(self, pattern, timeout=15.0):
        return wait_for(lambda: re.search(pattern, self.status()), timeout, interval=0.05,
                        what="a status matching %r; it says %r" % (pattern, self.status()))

    def timed(self, query):
        """What query() returns and how long the program took to answer it."""
        started = time.monotonic()
        value = query()
        return value, time.monotonic() - started

    def answers_within(self, seconds, what="the window"):
        """Reads the status, the position and the buttons' states, each of
        which must be answered within seconds; returns the status."""
        status = None
        for name, query in (("the status", self.status), ("the position", self.position_time),
                            ("GenNoise's state", lambda: self.sensitive("push button", "GenNoise")),
                            ("PLAY's state", lambda: self.sensitive("push button", "PLAY"))):
            value, took = self.timed(query)
            if took > seconds:
                raise AssertionError("%s took %.2f s to answer for %s" % (what, took, name))
            if status is None:
                status = value
        return status

    # --- what a person does ---
    def act(self, name):
        """The button's action, as a screen reader or switch access presses it."""
        if not self.find("push button", name).queryAction().doAction(0):
            raise AssertionError("%s refused its action" % name)

    def click(self, name):
        """A pointer click in the middle of the button, through XTEST."""
        button = self.find("push button", name)
        box = button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        # From outside the window, as a hand moves: a button made sensitive
        # again under a pointer that has not moved since does not take the
        # click in GTK 3.
        xdotool(self.display, "mousemove", "--sync", 630, 470)
        xdotool(self.display, "mousemove", "--sync", box.x + box.width // 2, box.y + box.height // 2, "click", 1)

    def focus(self):
        xdotool(self.display, "windowfocus", "--sync", self.window)

    def point_of(self, name):
        """The middle of a button, on the screen."""
        box = self.find("push button", name).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return box.x + box.width // 2, box.y + box.height // 2

    def key(self, *keys):
        self.focus()
        xdotool(self.display, "key", "--clearmodifiers", *keys)

    def wait_for_exit(self, timeout=10.0):
        return self.process.wait(timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for reader in self._readers:
            reader.join(5)
        for stream in (self.process.stdout, self.process.stderr):
            if stream is not None:
                stream.close()


class Compositor:
    """A headless Weston: a Wayland display without a screen, in a runtime
    folder of its own, which the programs it shows share."""

    SOCKET = "wayland-pinknoise"

    def __init__(self):
        if shutil.which("weston") is None:
            raise unittest.SkipTest("weston is not installed (scripts/install-deps.sh test installs it)")
        self.runtime = tempfile.mkdtemp(prefix="pinknoise-wayland-")
        os.chmod(self.runtime, 0o700)
        self.log = open(os.path.join(self.runtime, "weston.log"), "wb")
        environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        environment["XDG_RUNTIME_DIR"] = self.runtime
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--socket=" + self.SOCKET, "--idle-time=0"],
            env=environment, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        try:
            wait_for(lambda: os.path.exists(os.path.join(self.runtime, self.SOCKET)) or self.process.poll() is not None,
                     what="weston's socket")
            if self.process.poll() is not None:
                raise AssertionError("weston ended with %d" % self.process.returncode)
        except AssertionError:
            self.stop()
            raise

    def env(self):
        return {"WAYLAND_DISPLAY": self.SOCKET, "GDK_BACKEND": "wayland", "XDG_RUNTIME_DIR": self.runtime}

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


class WindowOnly(Program):
    """The program found by its window alone (without a session bus there
    is no accessibility layer)."""

    def _find_app(self):
        return "not read through the accessibility layer"


class WaylandProgram(Program):
    """The program on a Wayland compositor, which has no window ids to look
    for: the window is there once the accessibility tree shows its frame.
    Reached through AT-SPI alone (act(), not click() or key())."""

    def __init__(self, cwd, env=None, args=()):
        super().__init__(None, cwd, env, args)

    def _find_window(self):
        app = self._find_app()
        if app is None:
            return None
        try:
            frame = pyatspi.findDescendant(app, lambda a: a.getRoleName() == "frame" and
                                           a.name == "Pink Noise Generator")
        except Exception:
            return None
        return "wayland" if frame is not None and frame.getState().contains(pyatspi.STATE_SHOWING) else None


# What GTK 3 itself prints for a compositor without a seat, in any program.
SEATLESS = re.compile(r"^\(pinknoise:\d+\): Gdk-CRITICAL \*\*: [\d:.]+: gdk_seat_get_keyboard: "
                      r"assertion 'GDK_IS_SEAT \(seat\)' failed$")


def beyond_the_toolkits_own(stderr):
    """Standard error's lines but the toolkit's about the missing seat."""
    return [line for line in stderr.splitlines() if line.strip() and not SEATLESS.match(line)]


def mount_tmpfs(test, folder, options):
    """A tmpfs of the test's own at folder (as root), unmounted with the test."""
    if os.geteuid() != 0:
        test.skipTest("needs root to mount a tmpfs")
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", folder], check=True)
    test.cleanups.append(lambda: subprocess.run(["umount", "-l", folder]))


def float_wav(samples, rate=44100, channels=1):
    """A RIFF WAVE image of 32-bit float samples."""
    data = array.array("f", samples).tobytes()
    header = b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little")
    header += (3).to_bytes(2, "little") + channels.to_bytes(2, "little") + rate.to_bytes(4, "little")
    header += (rate * 4 * channels).to_bytes(4, "little") + (4 * channels).to_bytes(2, "little")
    header += (32).to_bytes(2, "little") + b"data" + len(data).to_bytes(4, "little")
    return header + data


def pcm16_wav_header(frames, rate=44100, channels=1):
    """A RIFF WAVE header for frames of 16-bit integer samples; the data
    itself is left to the caller (a sparse file reads it as silence)."""
    size = frames * 2 * channels
    header = b"RIFF" + (36 + size).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little")
    header += (1).to_bytes(2, "little") + channels.to_bytes(2, "little") + rate.to_bytes(4, "little")
    header += (rate * 2 * channels).to_bytes(4, "little") + (2 * channels).to_bytes(2, "little")
    header += (16).to_bytes(2, "little") + b"data" + size.to_bytes(4, "little")
    return header


def floats(data, offset=0):
    values = array.array("f")
    values.frombytes(data[offset:offset + (len(data) - offset) // 4 * 4])
    return values

# Distinct, never silent, partly beyond full scale: what the level tests play.
HOT_SAMPLES = [0.25 + (i % 1000) / 500.0 * (1 if i % 3 else -1) for i in range(20000)]


def payload(recorded, count):
    """The count samples after the device's leading silence."""
    start = 0
    while start < len(recorded) and recorded[start] == 0.0:
        start += 1
    return recorded[start:start + count]


def as_float32(x):
    """x rounded to single precision, as the program holds it."""
    return struct.unpack("f", struct.pack("f", x))[0]



def recording_device(folder, name="played.raw", fmt="raw"):
    """An ALSA configuration of one default device that records what it is
    given into folder/name, and the environment that selects it alone."""
    conf = os.path.join(folder, "alsa-test.conf")
    with open(conf, "w") as f:
        f.write('pcm.!default { type file slave.pcm { type null } file "%s" format "%s" }\n'
                % (os.path.join(folder, name), fmt))
    return no_sound_server(folder, {"ALSA_CONFIG_PATH": conf})


def no_output_device(folder):
    conf = os.path.join(folder, "alsa-test.conf")
    with open(conf, "w") as f:
        f.write("pcm.!default { type hw card 7 }\n")
    return no_sound_server(folder, {"ALSA_CONFIG_PATH": conf})


def no_sound_server(folder, env=None):
    runtime = os.path.join(folder, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    result = {"XDG_RUNTIME_DIR": runtime, "PULSE_SERVER": "unix:/nonexistent"}
    result.update(env or {})
    return result


# The settings: GSettings on GLib's key file backend in the test's private
# configuration (never the user's dconf), where `gsettings` run with
# settings_env(folder) reads and sets them too.
SCHEMA = "net.pinknoisegen.PinkNoise"
SCHEMA_GROUP = "[net/pinknoisegen/PinkNoise]"


def private_config(folder):
    config = os.path.join(folder, "config")
    os.makedirs(config, exist_ok=True)
    return {"XDG_CONFIG_HOME": config, "GSETTINGS_BACKEND": "keyfile"}


def settings_path(folder):
    """The key file the program started with private_config(folder) keeps
    its settings in."""
    return os.path.join(folder, "config", "glib-2.0", "settings", "keyfile")


def old_settings_path(folder):
    """settings.ini of the releases before GSettings, moved over once."""
    return os.path.join(folder, "config", "pinknoise", "settings.ini")


def settings_env(folder):
    """The environment in which `gsettings` sees what the program keeps:
    the same key file, and the schema the build compiled beside it."""
    return dict(os.environ, GSETTINGS_SCHEMA_DIR=os.path.dirname(BINARY), **private_config(folder))


def gsettings(folder, *args):
    return subprocess.run(["gsettings"] + list(args), env=settings_env(folder), check=True, timeout=10,
                          stdout=subprocess.PIPE, universal_newlines=True).stdout.strip()


def kept_value(value):
    """A value as the key file holds it: GVariant's text."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return "'%s'" % value
    return str(value)


def write_kept_settings(folder, **values):
    """Settings for the next start as the program keeps them, by key
    (timer_minutes for timer-minutes): a test that compares samples bit
    for bit writes level=0 here."""
    path = settings_path(folder)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(SCHEMA_GROUP + "\n")
        for key, value in values.items():
            f.write("%s=%s\n" % (key.replace("_", "-"), kept_value(value)))
    return path


class UiTest(unittest.TestCase):
    """One display for the module's tests; a fresh folder for each test."""

    display = None

    @classmethod
    def setUpClass(cls):
        if not BINARY or not os.access(BINARY, os.X_OK):
            raise unittest.SkipTest("PINKNOISE_BINARY does not name the built program")
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        if cls.display is not None:
            cls.display.stop()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pinknoise-ui-")
        self.programs = []
        self.cleanups = []

    def tearDown(self):
        for program in self.programs:
            program.stop()
        for cleanup in reversed(self.cleanups):
            cleanup()
        subprocess.run(["umount", "-l", self.dir], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, env=None, cwd=None, args=(), binary=None, stdout=None):
        environment = private_config(self.dir)
        environment.update(env or {})
        program = Program(self.display.x.display, cwd or self.dir, environment, args, binary, stdout)
        self.programs.append(program)
        return program

    def settings_file(self):
        """The program's settings in the test's private configuration."""
        return settings_path(self.dir)

    def read_settings(self):
        """What the program has kept so far, or "" before it first kept any."""
        try:
            with open(self.settings_file()) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def write_settings(self, **values):
        """Settings for the next start (write_kept_settings)."""
        write_kept_settings(self.dir, **values)

    def write_noise_file(self, data, folder=None):
        with open(os.path.join(folder or self.dir, NOISE_FILE), "wb") as f:
            f.write(data)


# For the session manager's stand-in below.
import select  # noqa: E402
import sys  # noqa: E402


class SessionManagerStandIn:
    """The GNOME session manager's stand-in (session_manager.py) on the
    session bus DBUS_SESSION_BUS_ADDRESS names now, recording the calls it
    gets in a folder of its own (or folder). Start it before the program:
    GTK looks for the session manager once, as the application starts.
    inhibit_delay: seconds it takes to answer each Inhibit (session_manager.py's
    --inhibit-delay), answering everything else at once meanwhile."""

    SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "session_manager.py")

    def __init__(self, folder=None, timeout=10.0, inhibit_delay=None):
        self.own_folder = folder is None
        self.folder = tempfile.mkdtemp(prefix="pinknoise-session-") if folder is None else folder
        self.record = os.path.join(self.folder, "session-manager-calls.jsonl")
        self.stopped = False
        self.final_calls = []
        self.error = ""
        delay = [] if inhibit_delay is None else ["--inhibit-delay", str(inhibit_delay)]
        self.process = subprocess.Popen([sys.executable, self.SCRIPT] + delay + [self.record], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=dict(os.environ))
        line = self._first_line(timeout)
        if line != "ready":
            self.stop()
            raise AssertionError("the session manager's stand-in did not start (it said %r; its standard error: %r)"
                                 % (line, self.error))

    def _first_line(self, timeout):
        deadline = time.monotonic() + timeout
        data = b""
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                break
            chunk = os.read(self.process.stdout.fileno(), 256)
            if not chunk:
                break
            data += chunk
        return data.decode(errors="replace").strip()

    def calls(self, method=None):
        """Every call recorded so far, in order, as dicts; or those of one
        method. After stop(), the calls it had recorded by then."""
        if self.stopped:
            found = self.final_calls
            return [c for c in found if method is None or c["method"] == method]
        try:
            with open(self.record) as f:
                # Only whole lines: the last one may be under way.
                lines = f.read().split("\n")[:-1]
        except FileNotFoundError:
            return []
        found = [json.loads(line) for line in lines if line.strip()]
        return [c for c in found if method is None or c["method"] == method]

    def wait_for_calls(self, method, count=1, timeout=10.0):
        """The calls of one method, once there are count of them."""
        deadline = time.monotonic() + timeout
        while len(self.calls(method)) < count:
            if time.monotonic() >= deadline:
                raise AssertionError("timed out after %.1f s waiting for %d %s call(s) at the session manager; "
                                     "it has %r" % (timeout, count, method, self.calls()))
            time.sleep(0.02)
        return self.calls(method)

    def stop(self):
        if self.stopped:
            return
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.error = self.process.stderr.read().decode(errors="replace")
        self.process.stdout.close()
        self.process.stderr.close()
        self.final_calls = self.calls()
        self.stopped = True
        if self.own_folder:
            shutil.rmtree(self.folder, ignore_errors=True)
