"""Every way in starts its work and hands its end back through the window's
main loop: pressed through the accessibility action, against a sound server
of the test's own that plays in real time, stalls (SIGSTOP) or takes hours
of audio, the window keeps answering and STOP ends what PLAY started."""
import os
import re
import signal
import time
import unittest

from harness import NOISE_FILE, SoundServer, UiTest, float_wav, pcm16_wav_header, wait_for

# A screen reader's question that takes longer than this is a frozen window.
ANSWER_S = 1.0
SIX_HOURS = 6 * 3600 * 44100


class HandBack(UiTest):
    def setUp(self):
        super().setUp()
        self.server = SoundServer()
        self.cleanups.append(self.server.stop)
        self.server.keep_sink_running()

    def stall_server(self):
        self.server.signal(signal.SIGSTOP)
        # Whatever happens, the server runs again before it is stopped.
        self.cleanups.append(lambda: self.server.signal(signal.SIGCONT))

    def play(self, program, press):
        press("PLAY")
        wait_for(lambda: program.sensitive("push button", "STOP"), what="playback to start")

    def test_play_and_stop_through_the_accessibility_action(self):
        self.write_noise_file(float_wav([0.1] * (44100 * 20)))
        program = self.start(self.server.env())
        self.play(program, program.act)
        program.wait_for_status("^Playing ")
        # While it plays, every question is answered at once.
        deadline = time.monotonic() + 2.5
        positions = set()
        while time.monotonic() < deadline:
            self.assertEqual(program.answers_within(ANSWER_S), "Playing %s..." % NOISE_FILE)
            positions.add(program.position_time())
            time.sleep(0.1)
        self.assertGreaterEqual(len(positions), 2, "the position did not move: %r" % positions)
        self.assertNotIn("Playback", program.out)
        program.act("STOP")
        wait_for(lambda: re.search(r"\nplay_wave_file_o\(\):  Playback stopped after (\d+) of 882000 noise frames\n",
                                   program.out), timeout=5, what="the stopped line; got " + repr(program.out))
        program.wait_for_status(r"^Stopped at 0:0\d of 0:20\.$", timeout=5)
        self.assertTrue(program.sensitive("push button", "PLAY"))
        self.assertFalse(program.sensitive("push button", "STOP"))

    def test_a_stalled_server_lets_stop_answer_and_genNoise_work_until_it_runs_again(self):
        self.write_noise_file(float_wav([0.1] * (44100 * 20)))
        program = self.start(self.server.env())
        self.play(program, program.click)
        time.sleep(0.5)
        self.stall_server()
        time.sleep(0.3)
        pressed = time.monotonic()
        program.click("STOP")
        status = program.wait_for_status(r"^(Stopped at 0:0\d of 0:20\.|The sound server does not answer\. "
                                         r"Playback ends as soon as it does; PLAY waits until then, GenNoise works "
                                         r"meanwhile\.)$", timeout=3)
        # The window's own second, and a little for a busy machine.
        self.assertLess(time.monotonic() - pressed, 1.8, "STOP was not answered in time")
        answered = status.group(0).startswith("The sound server")
        if answered:
            self.assertTrue(program.sensitive("push button", "GenNoise"))
            # PLAY is taken now and plays once the worker is back.
            self.assertTrue(program.sensitive("push button", "PLAY"), "PLAY cannot be asked for")
        program.click("GenNoise")
        program.wait_for_status("^Saved %s in " % NOISE_FILE, timeout=20)
        program.wait_for_output("Return code 0")
        if not answered:
            self.server.signal(signal.SIGCONT)
            return
        self.server.signal(signal.SIGCONT)
        wait_for(lambda: "\nplay_wave_file_o():  Playback stopped after " in program.out, timeout=15,
                 what="the stopped line once the server runs; got " + repr(program.out))
        program.wait_for_status(r"^Stopped at 0:0\d of 0:20\.$", timeout=5)
        self.assertTrue(program.sensitive("push button", "PLAY"))
        # GenNoise's lines came whole, before the stopped line.
        self.assertRegex(program.out, r"^\ngenPinkNoise\(\):  Done writing WAV Header! \n"
                                      r"\ngenPinkNoise\(\): Done writing WAV file! Real_pink_noise\.wav \n"
                                      r"\ngenPinkNoise\(\): Return code 0 \n"
                                      r"\nplay_wave_file_o\(\):  Playback stopped after \d+ of 882000 noise frames\n$")

    def test_closing_while_the_server_is_stalled_ends_the_program(self):
        self.write_noise_file(float_wav([0.1] * (44100 * 20)))
        program = self.start(self.server.env())
        self.play(program, program.click)
        time.sleep(0.5)
        self.stall_server()
        time.sleep(0.3)
        closed = time.monotonic()
        program.key("ctrl+q")
        self.assertEqual(program.wait_for_exit(10), 0)
        self.assertLess(time.monotonic() - closed, 2.5, "closing took too long")

    def write_six_hours(self):
        # Sparse: the header, then a hole that reads as silence.
        with open(os.path.join(self.dir, NOISE_FILE), "wb") as f:
            f.write(pcm16_wav_header(SIX_HOURS))
            f.truncate(44 + SIX_HOURS * 2)

    def test_a_six_hour_file_shows_its_length_at_once_and_plays(self):
        self.write_six_hours()
        program = self.start(self.server.env())
        self.assertEqual(program.status(), "%s in %s is ready to play, 360:00 long." % (NOISE_FILE, self.dir))
        pressed = time.monotonic()
        program.act("PLAY")
        wait_for(lambda: program.position_time() == "0:00 / 360:00", timeout=ANSWER_S, interval=0.01,
                 what="the length from the header; it shows " + repr(program.position_time()))
        wait_for(lambda: program.position_time() == "0:01 / 360:00", timeout=3, interval=0.05,
                 what="the position to move; it shows " + repr(program.position_time()))
        self.assertLess(time.monotonic() - pressed, 3.0)
        program.answers_within(ANSWER_S)
        program.act("STOP")
        stopped = time.monotonic()
        wait_for(lambda: re.search(r"\nplay_wave_file_o\(\):  Playback stopped after \d+ of %d noise frames\n"
                                   % SIX_HOURS, program.out), timeout=5, what="the stopped line; got " + repr(program.out))
        self.assertLess(time.monotonic() - stopped, ANSWER_S, "STOP took too long")
        program.wait_for_status(r"^Stopped at 0:0\d of 360:00\.$")

    def test_stop_during_the_load_of_a_six_hour_file_ends_play_at_once(self):
        self.write_six_hours()
        program = self.start(self.server.env())
        program.act("PLAY")
        wait_for(lambda: program.sensitive("push button", "STOP"), timeout=ANSWER_S, interval=0.005,
                 what="STOP to come alive")
        program.act("STOP")
        stopped = time.monotonic()
        wait_for(lambda: re.search(r"\nplay_wave_file_o\(\):  Playback stopped after \d+ of %d noise frames\n"
                                   % SIX_HOURS, program.out), timeout=5, what="the stopped line; got " + repr(program.out))
        self.assertLess(time.monotonic() - stopped, ANSWER_S, "STOP during the load took too long")
        program.wait_for_status(r"^Stopped at 0:00 of 360:00\.$")
        self.assertTrue(program.sensitive("push button", "PLAY"))

    def test_closing_during_the_load_of_a_six_hour_file_ends_the_program(self):
        self.write_six_hours()
        program = self.start(self.server.env())
        program.act("PLAY")
        wait_for(lambda: program.sensitive("push button", "STOP"), timeout=ANSWER_S, interval=0.005,
                 what="STOP to come alive")
        closed = time.monotonic()
        program.key("ctrl+w")
        self.assertEqual(program.wait_for_exit(10), 0)
        self.assertLess(time.monotonic() - closed, 2.0, "closing during the load took too long")


if __name__ == "__main__":
    unittest.main()
