"""The keys, as real key events through XTEST on the focused window."""
import os
import unittest

from harness import UiTest, float_wav, recording_device, wait_for

LONG_ENOUGH = 44100 * 30  # seconds on the real-time server


def real_time_server():
    """The sound server the test command started: playback there takes as
    long as the audio, so a key can land while it plays."""
    if not os.environ.get("XDG_RUNTIME_DIR") or not os.path.exists(
            os.path.join(os.environ["XDG_RUNTIME_DIR"], "pulse", "native")):
        if os.environ.get("PINKNOISE_REQUIRE_SOUND_SERVER") == "1":
            raise AssertionError("the sound server the test command started is not reachable")
        raise unittest.SkipTest("no PulseAudio server reachable (scripts/test.sh starts one)")
    return {}


class Keys(UiTest):
    def test_alt_g_alt_p_run_genNoise_and_play(self):
        program = self.start(recording_device(self.dir))
        program.key("alt+g")
        program.wait_for_output("Return code 0")
        # The save hands its end back to the window after its last line.
        program.wait_for_status("^Saved ")
        program.key("alt+p")
        program.wait_for_output("finished playing 4410000 noise frames!")
        program.wait_for_status("^Played ")
        self.assertEqual(program.status(), "Played 1:40 of noise to the end.")

    def test_escape_and_alt_s_stop_playback(self):
        env = real_time_server()
        self.write_noise_file(float_wav([0.1] * LONG_ENOUGH))
        program = self.start(env)
        for stop_key in ("Escape", "alt+s"):
            with self.subTest(stop_key):
                before = program.out.count("Playback stopped after")
                program.key("alt+p")
                wait_for(lambda: program.sensitive("push button", "STOP"), what="playback to start")
                program.key(stop_key)
                wait_for(lambda: program.out.count("Playback stopped after") > before, timeout=5,
                         what="the stopped line; got " + repr(program.out))
                program.wait_for_status("^Stopped at 0:0\\d of 0:30\\.$")
                self.assertTrue(program.sensitive("push button", "PLAY"))

    def test_ctrl_q_and_ctrl_w_close_the_window_like_its_close_button(self):
        for close_key in ("ctrl+q", "ctrl+w"):
            with self.subTest(close_key):
                program = self.start()
                program.key(close_key)
                self.assertEqual(program.wait_for_exit(5), 0)

    def test_closing_with_a_key_while_playing_ends_the_program(self):
        env = real_time_server()
        self.write_noise_file(float_wav([0.1] * LONG_ENOUGH))
        program = self.start(env)
        program.key("alt+p")
        wait_for(lambda: program.sensitive("push button", "STOP"), what="playback to start")
        program.key("ctrl+q")
        self.assertEqual(program.wait_for_exit(5), 0)
        self.assertIn("Playback stopped after", program.out)

    def test_tab_moves_through_the_controls_in_order(self):
        self.write_noise_file(float_wav([0.1] * 100))
        program = self.start()
        program.focus()
        self.assertEqual(wait_for(program.focused_name, what="a focused control"), ("push button", "GenNoise"), "GenNoise does not start with the focus")
        seen = []
        # Past the level come the Noise, Speakers and Band combo boxes, whose
        # focus GTK 3 keeps on a button inside that the accessibility tree
        # does not show as focused: the order is checked up to the level.
        for _ in range(4):
            program.key("Tab")
            seen.append(wait_for(program.focused_name, what="a focused control"))
        # STOP and Pause are insensitive while nothing plays, so Tab passes
        # them by.
        self.assertEqual(seen[:4], [("push button", "PLAY"), ("check box", "Repeat"), ("spin button", "Stop after"),
                                    ("slider", "Level")])
        program.key("shift+Tab")
        self.assertEqual(wait_for(program.focused_name), seen[2])


if __name__ == "__main__":
    unittest.main()
