"""The session bus goes away while the noise plays (its daemon is killed):
the program plays on, STOP and the level keys work as before, the level
is kept at the end, and once a new bus runs at the same address the media
controls are found there again.

The accessibility layer goes with the bus, so this module reads the
program through its console, /proc, the sound server's sink and playerctl
alone; it has an X server and a bus of its own."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from desktop_bus import playerctl, players
from harness import SoundServer, XServer, float_wav, read_line_from, wait_for

RATE = 44100
SECONDS = 60
STOP_LINE = r"\nplay_wave_file_o\(\):  Playback stopped after (\d+) of %d noise frames\n" % (SECONDS * RATE)
# The null sink keeps 16-bit samples.
SINK_TOLERANCE = 2e-4


class Bus:
    """A session bus at an address of the test's choosing, without the
    daemon's guid in it, so that a daemon started later at the same
    address is the same bus to its clients."""

    def __init__(self, folder):
        self.folder = folder
        self.address = "unix:path=" + os.path.join(folder, "bus")
        self.start()

    def start(self):
        socket = os.path.join(self.folder, "bus")
        if os.path.exists(socket):
            os.unlink(socket)
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--address=" + self.address, "--print-address=%d" % write_end],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=dict(os.environ, XDG_RUNTIME_DIR=self.folder))
        os.close(write_end)
        read_line_from(read_end)
        os.close(read_end)

    def kill(self):
        self.process.kill()
        self.process.wait()


def alive(pid):
    """Whether the process runs (it is neither gone nor a zombie), from /proc."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except FileNotFoundError:
        return False


class LostBus(unittest.TestCase):
    def setUp(self):
        if not harness.BINARY or not os.access(harness.BINARY, os.X_OK):
            self.skipTest("PINKNOISE_BINARY does not name the built program")
        self.dir = tempfile.mkdtemp(prefix="pinknoise-ui-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.x = XServer()
        self.addCleanup(self.x.stop)
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        # The sound server is no client of the bus: it must not go with it.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent"
        self.server = SoundServer()
        self.addCleanup(self.server.stop)
        self.server.keep_sink_running()
        folder = os.path.join(self.dir, "bus")
        os.makedirs(folder, mode=0o700)
        self.bus = Bus(folder)
        self.addCleanup(lambda: self.bus.process.poll() is None and self.bus.kill())
        os.environ.update(DBUS_SESSION_BUS_ADDRESS=self.bus.address, DISPLAY=self.x.display)

    def assert_plays_on(self, program, gain, what):
        """A second more of the noise reaches the sink, at its level."""
        start = len(self.server.heard())
        want = 0.1 * gain

        def more():
            return sum(1 for x in self.server.heard()[start:] if abs(x - want) <= SINK_TOLERANCE)
        wait_for(lambda: more() >= RATE, timeout=10, interval=0.2,
                 what=lambda: "a second more of the noise at the sink %s; %d samples of it came, and the program %s"
                 % (what, more(), "runs" if alive(program.process.pid) else "has ended: %r" % program.err[-2000:]))

    def test_the_program_plays_on_without_the_bus_and_finds_the_new_one(self):
        with open(os.path.join(self.dir, harness.NOISE_FILE), "wb") as f:
            f.write(float_wav([0.1] * (SECONDS * RATE)))
        env = dict(self.server.env(), **harness.private_config(self.dir))
        program = harness.WindowOnly(self.x.display, self.dir, env)
        self.addCleanup(program.stop)
        wait_for(lambda: "pinknoise" in players(), timeout=10, what="playerctl to list the player")
        program.key("alt+p")
        wait_for(lambda: playerctl("status") == "Playing", timeout=5, what="the player to say Playing")
        # One step quieter with the slider's key, just before the bus goes.
        program.key("alt+l")
        program.key("Down")
        wait_for(lambda: abs(float(playerctl("volume")) - 10 ** (-23 / 20)) < 1e-6, timeout=5,
                 what=lambda: "the level key to reach the level; the volume is %s" % playerctl("volume"))
        self.bus.kill()

        gain = 10 ** (-23 / 20)
        self.assert_plays_on(program, gain, "after the bus went away")
        self.assertTrue(alive(program.process.pid), "the program ended with the bus: %r" % program.err[-2000:])
        self.assertEqual(program.out, "", "the bus's end printed a line")

        program.key("Escape")
        wait_for(lambda: re.fullmatch(STOP_LINE, program.out), timeout=5,
                 what=lambda: "the STOP line; got %r" % program.out)
        program.key("alt+p")
        self.assert_plays_on(program, gain, "after PLAY without a bus")

        # A new bus where the old one was: the player is there again.
        self.bus.start()
        wait_for(lambda: "pinknoise" in players(), timeout=10, interval=0.2,
                 what=lambda: "playerctl to find the player on the new bus; it lists %r" % players())
        self.assertEqual(playerctl("status"), "Playing")
        self.assertAlmostEqual(float(playerctl("volume")), gain, delta=1e-6)
        playerctl("stop")
        wait_for(lambda: re.fullmatch("(%s){2}" % STOP_LINE, program.out), timeout=5,
                 what=lambda: "the second STOP line; got %r" % program.out)

        program.key("ctrl+q")
        self.assertEqual(program.wait_for_exit(10), 0, "not ended as closing ends it")
        with open(harness.settings_path(self.dir)) as f:
            self.assertRegex(f.read(), r"(?m)^level=-23(\.0*)?$")


if __name__ == "__main__":
    unittest.main()
