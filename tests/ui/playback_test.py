"""Playback on a real-time sound server of the test's own, which it can
watch, kill or stall: the position, the server dying, the server hanging."""
import math
import re
import signal
import time
import unittest

from harness import SoundServer, UiTest, float_wav, wait_for

# What PortAudio's ALSA layer prints for each of its calls that fails when
# the sound server goes away; known, and left to reach standard error.
PORTAUDIO_CHATTER = r"^Expression '.+' failed in 'src/hostapi/alsa/pa_linux_alsa\.c', line: \d+$"


class Playback(UiTest):
    def setUp(self):
        super().setUp()
        self.server = SoundServer()
        self.cleanups.append(self.server.stop)
        self.server.keep_sink_running()

    def start_playing(self, seconds):
        self.write_noise_file(float_wav([0.1] * int(44100 * seconds)))
        program = self.start(self.server.env())
        program.click("PLAY")
        wait_for(lambda: program.sensitive("push button", "STOP"), what="playback to start")
        return program

    def test_the_position_moves_while_it_plays_and_shows_where_it_ended(self):
        program = self.start_playing(4)
        bar = program.find("progress bar", "Playback position")
        fractions, times = [], []
        deadline = time.monotonic() + 2.0
        while time.monotonic() < deadline:
            fractions.append(bar.queryValue().currentValue)
            times.append(program.position_time())
            time.sleep(0.1)
        self.assertGreater(fractions[-1], fractions[0], "the bar did not move")
        self.assertTrue(all(b >= a for a, b in zip(fractions, fractions[1:])), fractions)
        self.assertGreaterEqual(len(set(fractions)), 8, "fewer than 8 different positions in 2 s: %r" % fractions)
        self.assertIn("0:01 / 0:04", times)
        program.click("STOP")
        program.wait_for_status(r"^Stopped at (\d:\d\d) of 0:04\.$")
        stopped_at = re.match(r"^Stopped at (\d:\d\d)", program.status()).group(1)
        self.assertEqual(program.position_time(), stopped_at + " / 0:04")
        self.assertLess(bar.queryValue().currentValue, 1.0)

    def test_a_level_set_through_the_accessibility_layer_while_it_plays_glides_there(self):
        # A slow sine of whole periods: it starts and ends at zero, so any
        # step larger than its own is the level jumping.
        amplitude, frequency, count = 0.8, 100.0, 3 * 44100
        self.write_noise_file(float_wav([amplitude * math.sin(2 * math.pi * frequency * i / 44100)
                                         for i in range(count)]))
        # From 0 dB, where the file's own amplitude is heard.
        self.write_settings(level=0)
        program = self.start(self.server.env())
        program.click("PLAY")
        wait_for(lambda: program.sensitive("push button", "STOP"), what="playback to start")
        time.sleep(1.0)
        program.find("slider", "Level").queryValue().currentValue = -20.0
        program.wait_for_output("finished playing %d noise frames" % count)
        time.sleep(0.3)
        heard = self.server.heard()
        sounding = [i for i, x in enumerate(heard) if abs(x) > 1e-3]
        self.assertTrue(sounding, "nothing reached the sink")
        # The server may drop a few milliseconds as a stream starts.
        first, last = sounding[0] + 44100 * 3 // 10, sounding[-1]
        self.assertGreater(last - first, 2 * 44100, "too little of the file reached the sink")
        signal_step = amplitude * 2 * math.pi * frequency / 44100
        glide = amplitude * 0.9 / 2048
        steps = [abs(heard[i + 1] - heard[i]) for i in range(first, last)]
        worst = max(range(len(steps)), key=steps.__getitem__)
        self.assertLessEqual(steps[worst], signal_step + 1.5 * glide + 1e-4,
                             "the level jumped %.4f at %.3f s" % (steps[worst], (worst + first - sounding[0]) / 44100))
        before = max(abs(x) for x in heard[first:first + 44100 // 4])
        after = max(abs(x) for x in heard[last - 44100 // 2:last + 1])
        self.assertAlmostEqual(before, amplitude, delta=2e-3)
        self.assertAlmostEqual(after, amplitude * 0.1, delta=2e-3)

    def test_a_server_killed_mid_play_is_reported_as_an_interruption(self):
        program = self.start_playing(10)
        time.sleep(1.0)
        self.server.signal(signal.SIGKILL)
        line = wait_for(lambda: re.search(r"\nplay_wave_file_o\(\):  Playback interrupted after (\d+) of 441000 "
                                          r"noise frames\n", program.out), timeout=10,
                        what="the interrupted line; got " + repr(program.out))
        self.assertGreater(int(line.group(1)), 0)
        self.assertLess(int(line.group(1)), 441000)
        self.assertNotIn("finished playing", program.out)
        program.wait_for_status(r"^Playback was interrupted at 0:0\d of 0:10: the sound output went away\.$")
        self.assertTrue(program.sensitive("push button", "PLAY"))
        # The program's line says what failed. Standard error is the
        # caller's own, so PortAudio's ALSA layer may say there which of its
        # expressions failed as the server went: those lines, in their own
        # form, and nothing else of the audio library's.
        program.key("ctrl+q")
        program.wait_for_exit()
        library_lines = [line for line in program.err.splitlines()
                         if "Expression '" in line or "pa_linux_alsa.c" in line or "src/hostapi" in line]
        for line in library_lines:
            self.assertRegex(line, PORTAUDIO_CHATTER, program.err)

    def test_a_stalled_server_never_freezes_the_window(self):
        program = self.start_playing(30)
        time.sleep(0.5)
        self.server.signal(signal.SIGSTOP)
        time.sleep(0.5)
        started = time.monotonic()
        program.click("STOP")
        # The window still answers: the click returned and the status can
        # be read, while the audio library waits for the server.
        # A second after STOP the window says the server does not answer.
        program.wait_for_status("^(Stopping|The sound server does not answer)", timeout=2)
        self.assertLess(time.monotonic() - started, 2.0)
        self.assertIsNotNone(program.position_time())
        started = time.monotonic()
        program.key("ctrl+q")
        self.assertEqual(program.wait_for_exit(5), 0)
        self.assertLess(time.monotonic() - started, 3.0, "closing took too long")

    def test_play_on_a_server_stalled_from_the_start_can_still_be_closed(self):
        self.write_noise_file(float_wav([0.1] * 44100))
        program = self.start(self.server.env())
        self.server.signal(signal.SIGSTOP)
        program.click("PLAY")
        wait_for(lambda: program.sensitive("push button", "STOP"), what="playback to start")
        program.click("STOP")
        program.wait_for_status("^(Stopping|The sound server does not answer)", timeout=2)
        started = time.monotonic()
        program.key("ctrl+w")
        self.assertEqual(program.wait_for_exit(5), 0)
        self.assertLess(time.monotonic() - started, 3.0)


if __name__ == "__main__":
    unittest.main()
