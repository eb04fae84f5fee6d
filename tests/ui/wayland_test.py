"""The window on Wayland with no X server anywhere: a headless Weston, the
toolkit's Wayland backend, the session bus and the accessibility tree of
the module's own. Pressed as a screen reader or switch access presses
(the accessibility action; there is no XTEST here), driven by playerctl
as the desktop's media controls, its suspend inhibit recorded by the
session manager's stand-in. Standard error holds nothing but the toolkit's
own line about a compositor without a seat."""
import os
import re
import subprocess
import unittest

import harness
from harness import (NOISE_FILE, SessionManagerStandIn, SoundServer, WaylandDisplay, WaylandProgram,
                     beyond_the_toolkits_own, private_config, wait_for)

PLAYING = r"^Playing Real_pink_noise\.wav\.\.\.$"
FRAMES = 4410000


def playerctl(*args):
    result = subprocess.run(["playerctl"] + list(args), capture_output=True, text=True, timeout=10)
    if result.returncode != 0:
        raise AssertionError("playerctl %s failed with %d: %r" % (" ".join(args), result.returncode, result.stderr))
    return result.stdout.strip()


def player_status():
    return subprocess.run(["playerctl", "-p", "pinknoise", "status"], capture_output=True, text=True,
                          timeout=10).stdout.strip()


def quit_through_the_media_controls():
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.pinknoise", "--object-path",
                    "/org/mpris/MediaPlayer2", "--method", "org.mpris.MediaPlayer2.Quit"],
                   check=True, capture_output=True, timeout=10)


class OnWayland(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not harness.BINARY or not os.access(harness.BINARY, os.X_OK):
            raise unittest.SkipTest("PINKNOISE_BINARY does not name the built program")
        cls.display = WaylandDisplay()
        cls.server = SoundServer()
        cls.server.keep_sink_running()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.display.stop()

    def setUp(self):
        self.dir = harness.tempfile.mkdtemp(prefix="pinknoise-wayland-ui-")
        self.manager = SessionManagerStandIn()
        self.program = None

    def tearDown(self):
        if self.program is not None:
            self.program.stop()
        self.manager.stop()
        harness.shutil.rmtree(self.dir, ignore_errors=True)

    def start(self):
        environment = dict(self.server.env(), **private_config(self.dir))
        # The compositor's runtime folder; the sound server is named outright.
        environment.update(self.display.compositor.env())
        self.program = WaylandProgram(self.dir, environment)
        return self.program

    def close_and_check_standard_error(self, program):
        quit_through_the_media_controls()
        self.assertEqual(program.wait_for_exit(10), 0)
        program.stop()
        self.assertEqual(beyond_the_toolkits_own(program.err), [], "standard error: %r" % program.err)

    def test_the_window_makes_plays_and_stops_the_noise(self):
        program = self.start()
        self.assertNotIn("DISPLAY", open("/proc/%d/environ" % program.process.pid, "rb").read().decode(
            errors="replace").split("\0"))
        program.find("frame", "Pink Noise Generator")
        self.assertEqual(program.status(), "No noise file yet in %s. GenNoise makes one." % self.dir)
        self.assertFalse(program.sensitive("push button", "STOP"))

        program.act("GenNoise")
        program.wait_for_status(r"^Saved %s in " % re.escape(NOISE_FILE), timeout=30)
        program.wait_for_output("\ngenPinkNoise(): Return code 0 \n")
        self.assertEqual(os.path.getsize(os.path.join(self.dir, NOISE_FILE)), harness.FULL_SIZE)
        wait_for(lambda: program.sensitive("push button", "PLAY"), what="PLAY to be live after GenNoise")

        mark = len(self.server.heard())
        program.act("PLAY")
        program.wait_for_status(PLAYING, timeout=10)
        wait_for(lambda: any(abs(x) > 1e-3 for x in self.server.heard()[mark:]), timeout=10,
                 what="the noise at the sink")
        wait_for(lambda: program.sensitive("push button", "STOP"), what="STOP to be live")
        program.act("STOP")
        wait_for(lambda: re.search(r"\nplay_wave_file_o\(\):  Playback stopped after \d+ of %d noise frames\n$"
                                   % FRAMES, program.out), timeout=10, what="the STOP line; got %r" % program.out)
        program.wait_for_status(r"^Stopped at 0:0\d of 1:40\.$")
        wait_for(lambda: program.sensitive("push button", "PLAY"), what="PLAY to be live after STOP")
        self.close_and_check_standard_error(program)

    def test_the_media_controls_and_the_suspend_inhibit_work_there_too(self):
        with open(os.path.join(self.dir, NOISE_FILE), "wb") as f:
            f.write(harness.float_wav([0.1] * (20 * 44100)))
        program = self.start()
        wait_for(lambda: player_status() == "Stopped", timeout=10, what="playerctl to find the player")
        playerctl("-p", "pinknoise", "play")
        wait_for(lambda: player_status() == "Playing", timeout=5, what="the player to say Playing")
        program.wait_for_status(PLAYING, timeout=5)
        call = self.manager.wait_for_calls("Inhibit")[-1]
        self.assertEqual(call["flags"], 4, "PLAY asked to hold off %r, not suspend alone" % call)
        # No X window to name here.
        self.assertEqual(call["toplevel_xid"], 0)
        playerctl("-p", "pinknoise", "pause")
        wait_for(lambda: player_status() == "Paused", timeout=5, what="the player to say Paused")
        program.wait_for_status(r"^Paused at 0:\d\d of 0:20\.$", timeout=5)
        playerctl("-p", "pinknoise", "play")
        wait_for(lambda: player_status() == "Playing", timeout=5, what="the player to say Playing again")
        playerctl("-p", "pinknoise", "stop")
        program.wait_for_output("\nplay_wave_file_o():  Playback stopped after ")
        wait_for(lambda: player_status() == "Stopped", timeout=5, what="the player to say Stopped")
        let_go = self.manager.wait_for_calls("Uninhibit")
        self.assertEqual([(c["cookie"], c["known"]) for c in let_go], [(call["cookie"], True)])
        self.assertEqual(len(self.manager.calls("Inhibit")), 1)
        self.close_and_check_standard_error(program)


if __name__ == "__main__":
    unittest.main()
