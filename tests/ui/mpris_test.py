"""The media controls as a desktop's player applet and playerctl use them,
in the sequences that go wrong: Stop and Play one right after the other,
the status while a stalled sound server holds a STOP, LoopStatus as the
Repeat check box, Volume as the level slider, and the PropertiesChanged
that tell the desktop about both."""
import math
import re
import signal
import subprocess
import unittest

import listening
from desktop_bus import Monitor, playerctl, players
from harness import SoundServer, float_wav, no_sound_server, wait_for
from listening import RATE, ListeningTest, checked, set_value, steady, value_of

SECONDS = 20
FRAMES = SECONDS * RATE
STOP_LINE = r"\nplay_wave_file_o\(\):  Playback stopped after \d+ of %d noise frames\n" % FRAMES
PLAYING = r"^Playing Real_pink_noise\.wav\.\.\.$"
STALLED = r"^The sound server does not answer\. "


class MediaControlSequences(ListeningTest):
    def start_player(self, env):
        program = self.start(env)
        wait_for(lambda: "pinknoise" in players(), timeout=10, what="playerctl to list the player")
        return program

    def start_playing(self):
        # One server for the test: PulseAudio owns a name on the session
        # bus, so a second beside it would not start.
        if getattr(self, "server", None) is None:
            self.server = SoundServer()
            self.cleanups.append(self.server.stop)
            self.server.keep_sink_running()
        self.write_noise_file(float_wav([0.1] * FRAMES))
        program = self.start_player(self.server.env())
        program.click("PLAY")
        program.wait_for_status(PLAYING, timeout=5)
        wait_for(lambda: playerctl("status") == "Playing", timeout=5, what="the player to say Playing")
        return program

    def stall_server(self):
        # SoundServer.stop lets it run again before it ends it.
        self.server.signal(signal.SIGSTOP)

    def stop_lines(self, program):
        return re.findall(STOP_LINE, program.out)

    def test_stop_and_play_right_after_each_other_play_anew(self):
        # On a server that answers, and on one that holds the STOP until
        # both commands have been given: PLAY then waits for STOP's end.
        for stalled in (False, True):
            with self.subTest("stalled" if stalled else "answering"):
                program = self.start_playing()
                try:
                    self.play_after_stop(program, stalled)
                finally:
                    # The next case's copy takes the plain player name.
                    self.server.signal(signal.SIGCONT)
                    program.stop()
                    wait_for(lambda: "pinknoise" not in players(), timeout=10,
                             what="the player to leave the bus")

    def play_after_stop(self, program, stalled):
        if stalled:
            self.stall_server()
        given = subprocess.run("playerctl -p pinknoise stop; playerctl -p pinknoise play", shell=True,
                               capture_output=True, text=True, timeout=20)
        self.assertEqual(given.returncode, 0, given.stderr)
        if stalled:
            self.assertEqual(playerctl("status"), "Stopped", "the status while the STOP is held")
            self.assertEqual(self.stop_lines(program), [], "a STOP line before the worker was back")
            self.server.signal(signal.SIGCONT)
        wait_for(lambda: len(self.stop_lines(program)) == 1, timeout=10,
                 what=lambda: "the first playback's STOP line; got %r" % program.out)
        # The second playback, once the first has ended.
        wait_for(lambda: playerctl("status") == "Playing", timeout=10,
                 what=lambda: "the player to play again; it says %r" % playerctl("status", check=False))
        program.wait_for_status(PLAYING, timeout=5)
        self.assertTrue(program.sensitive("push button", "STOP"))
        self.assertFalse(program.sensitive("push button", "PLAY"))
        playerctl("stop")
        wait_for(lambda: len(self.stop_lines(program)) == 2, timeout=10,
                 what=lambda: "the second playback's STOP line; got %r" % program.out)
        self.assertRegex(program.out, r"^(%s){2}$" % STOP_LINE)
        wait_for(lambda: playerctl("status") == "Stopped", timeout=5, what="the player to stop")
        program.key("ctrl+q")
        self.assertEqual(program.wait_for_exit(10), 0)

    def test_the_status_says_stopped_as_soon_as_stop_is_asked_and_while_a_stalled_server_holds_it(self):
        program = self.start_playing()
        self.stall_server()
        playerctl("stop")
        self.assertEqual(playerctl("status"), "Stopped")
        # Until the window has said that the server does not answer, and on.
        seen = [playerctl("status")]
        wait_for(lambda: seen.append(playerctl("status")) or re.search(STALLED, program.status()), timeout=5,
                 interval=0.1, what=lambda: "the window to say that the server does not answer; it says %r"
                 % program.status())
        seen += steady(lambda: playerctl("status"), 0.5)
        self.assertEqual(set(seen), {"Stopped"}, "the player's status while the STOP was held")
        self.assertEqual(self.stop_lines(program), [])
        self.server.signal(signal.SIGCONT)
        wait_for(lambda: len(self.stop_lines(program)) == 1, timeout=15,
                 what=lambda: "the STOP line once the server runs; got %r" % program.out)
        program.wait_for_status(r"^Stopped at 0:\d\d of 0:%d\.$" % SECONDS, timeout=5)
        self.assertEqual(playerctl("status"), "Stopped")

    def test_loop_status_is_the_repeat_check_box_and_is_kept(self):
        program = self.start_player(no_sound_server(self.dir))
        monitor = Monitor()
        self.cleanups.append(monitor.stop)
        self.assertEqual(playerctl("loop"), "None")
        # There is one track: Track and Playlist both repeat it.
        steps = [("Track", "Playlist", True), ("None", "None", False), ("Playlist", "Playlist", True),
                 ("None", "None", False)]
        for asked, reads, on in steps:
            playerctl("loop", asked)
            wait_for(lambda: checked(program, "check box", "Repeat") == on, timeout=5,
                     what="the Repeat check box to show %s after loop %s" % (on, asked))
            self.assertEqual(playerctl("loop"), reads, "loop %s read back" % asked)
            wait_for(lambda: re.search(r"(?m)^repeat=%s$" % str(on).lower(), self.read_settings()), timeout=5,
                     what=lambda: "repeat=%s kept after loop %s; the file says %r"
                     % (str(on).lower(), asked, self.read_settings()))
        self.assertEqual(monitor.properties_changed("LoopStatus"), ["'%s'" % reads for _, reads, _ in steps])
        # And the check box, clicked, is what the bus reads.
        listening.click_control(program, "check box", "Repeat")
        wait_for(lambda: playerctl("loop") == "Playlist", timeout=5, what="the click to reach LoopStatus")
        monitor.wait_for_change("LoopStatus", "'Playlist'")

    def test_volume_is_the_level_as_a_gain(self):
        program = self.start_player(no_sound_server(self.dir))
        monitor = Monitor()
        self.cleanups.append(monitor.stop)
        self.assertAlmostEqual(float(playerctl("volume")), 10 ** (-22 / 20), delta=1e-6)
        # The volume asked for, the slider's dB and the volume read back:
        # beyond the slider's -60..0 dB it stops at its ends.
        cases = [(0.1, -20.0, 0.1), (0.5, 20 * math.log10(0.5), 0.5), (1.0, 0.0, 1.0), (0.0001, -60.0, 0.001),
                 (0.0, -60.0, 0.001), (0.25, 20 * math.log10(0.25), 0.25), (2.0, 0.0, 1.0)]
        for volume, db, reads in cases:
            with self.subTest(volume=volume):
                playerctl("volume", repr(volume))
                wait_for(lambda: abs(value_of(program, "slider", "Level") - db) < 1e-6, timeout=5,
                         what=lambda: "the slider to read %g dB; it reads %g"
                         % (db, value_of(program, "slider", "Level")))
                self.assertAlmostEqual(float(playerctl("volume")), reads, delta=1e-6)
                monitor.wait_for_change("Volume", reads)
                wait_for(lambda: self.kept_level() is not None and abs(self.kept_level() - db) < 1e-6, timeout=5,
                         what=lambda: "level=%g kept; the file says %r" % (db, self.read_settings()))
        # The slider moved as a screen reader moves it is what the bus reads.
        set_value(program, "slider", "Level", -40.0)
        wait_for(lambda: abs(float(playerctl("volume")) - 0.01) < 1e-6, timeout=5, what="volume 0.01")
        monitor.wait_for_change("Volume", 0.01)

    def kept_level(self):
        match = re.search(r"(?m)^level=(\S+)$", self.read_settings())
        return float(match.group(1)) if match else None


def tearDownModule():
    listening.stop_display()


if __name__ == "__main__":
    unittest.main()
