"""A session manager that takes its time to answer Inhibit (the stand-in's
--inhibit-delay): PLAY plays and the window and the media controls answer
at once meanwhile; the hold arrives late and is let go at STOP, also when
STOP came before it; closing meanwhile ends the program at once; every
playback takes a hold of its own."""
import re
import time
import unittest

import harness
from desktop_bus import playerctl
from harness import SoundServer, UiTest, float_wav, wait_for

DELAY_S = 6.0
# A screen reader's or a player applet's question that takes longer than
# this is a frozen program.
ANSWER_S = 1.0
SECONDS = 30
STOP_LINE = r"\nplay_wave_file_o\(\):  Playback stopped after \d+ of %d noise frames\n" % (SECONDS * 44100)
PLAYING = r"^Playing Real_pink_noise\.wav\.\.\.$"


class SlowSessionManager(UiTest):
    def setUp(self):
        super().setUp()
        self.server = SoundServer()
        self.cleanups.append(self.server.stop)
        self.server.keep_sink_running()
        self.manager = harness.SessionManagerStandIn(inhibit_delay=DELAY_S)
        self.cleanups.append(self.manager.stop)
        self.write_noise_file(float_wav([0.1] * (SECONDS * 44100)))
        self.program = self.start(self.server.env())

    def play(self):
        asked = len(self.manager.calls("InhibitAsked"))
        self.program.click("PLAY")
        self.program.wait_for_status(PLAYING, timeout=5)
        return self.manager.wait_for_calls("InhibitAsked", asked + 1, timeout=5)[-1]

    def stop(self):
        lines = len(re.findall(STOP_LINE, self.program.out))
        self.program.click("STOP")
        wait_for(lambda: len(re.findall(STOP_LINE, self.program.out)) == lines + 1, timeout=5,
                 what=lambda: "the STOP line; got %r" % self.program.out)

    def answered(self, count):
        """The Inhibit answers once there are count of them: each came the
        delay after it was asked for."""
        answers = self.manager.wait_for_calls("Inhibit", count, timeout=DELAY_S + 10)
        for answer in answers:
            self.assertGreaterEqual(answer["answered_at"] - answer["asked_at"], DELAY_S - 0.05)
            self.assertEqual((answer["flags"], answer["toplevel_xid"]), (4, int(self.program.window)))
        return answers

    def let_go(self, count):
        return [(c["cookie"], c["known"]) for c in self.manager.wait_for_calls("Uninhibit", count, timeout=5)]

    def assert_nothing_held(self):
        self.assertEqual(self.held(), [], "held and never let go: %r" % self.manager.calls())

    def test_the_program_answers_at_once_while_the_hold_comes_late_and_lets_go_at_stop(self):
        program = self.program
        self.play()
        rounds = 0
        while not self.manager.calls("Inhibit"):
            self.assertEqual(program.answers_within(ANSWER_S, "while the inhibit was on its way"),
                             "Playing Real_pink_noise.wav...")
            status, took = program.timed(lambda: playerctl("status"))
            self.assertEqual(status, "Playing")
            self.assertLess(took, ANSWER_S, "playerctl status took %.2f s while the inhibit was on its way" % took)
            rounds += 1
            time.sleep(0.2)
        self.assertGreaterEqual(rounds, 2, "the inhibit came before the program could be asked anything")
        (held,) = self.answered(1)
        self.assertEqual(self.manager.calls("Uninhibit"), [], "let go while still playing")
        program.wait_for_status(PLAYING)
        self.stop()
        self.assertEqual(self.let_go(1), [(held["cookie"], True)])
        self.assert_nothing_held()

    def test_a_stop_before_the_answer_gives_the_cookie_back_as_soon_as_it_comes(self):
        self.play()
        self.stop()
        self.assertEqual(self.manager.calls("Inhibit"), [], "the inhibit was answered before STOP")
        (held,) = self.answered(1)
        self.assertEqual(self.let_go(1), [(held["cookie"], True)])
        given_back = self.manager.calls("Uninhibit")[0]
        self.assertLess(given_back["at"] - held["answered_at"], ANSWER_S, "the cookie was kept after playback ended")
        time.sleep(0.5)
        self.assertEqual(len(self.manager.calls("InhibitAsked")), 1, "asked again with nothing playing")
        self.assert_nothing_held()

    def test_closing_while_the_answer_is_on_its_way_ends_the_program_at_once(self):
        self.play()
        closed = time.monotonic()
        self.program.key("ctrl+q")
        self.assertEqual(self.program.wait_for_exit(10), 0)
        self.assertLess(time.monotonic() - closed, 3.0, "closing waited for the session manager")
        self.assertRegex(self.program.out, "^%s$" % STOP_LINE)

    def test_each_playback_takes_a_hold_of_its_own(self):
        for round_ in (1, 2):
            self.play()
            held = self.answered(round_)[-1]
            self.stop()
            self.assertEqual(self.let_go(round_)[-1], (held["cookie"], True))
        cookies = [c["cookie"] for c in self.manager.calls("Inhibit")]
        self.assertEqual(len(set(cookies)), 2, "two playbacks, holds %r" % cookies)
        self.assert_nothing_held()

    def test_a_playback_started_again_before_the_answer_is_held_until_its_stop(self):
        self.play()
        self.stop()
        self.program.click("PLAY")
        self.program.wait_for_status(PLAYING, timeout=5)
        # Every answer asked for has come, and the playback that runs is held.
        wait_for(lambda: len(self.manager.calls("Inhibit")) == len(self.manager.calls("InhibitAsked")) >= 1,
                 timeout=2 * DELAY_S + 10, what=lambda: "the answers; the calls are %r" % self.manager.calls())
        self.answered(1)
        time.sleep(0.5)
        self.assertTrue(self.held(), "nothing held while the second playback plays: %r" % self.manager.calls())
        self.stop()
        wait_for(lambda: not self.held() and len(self.manager.calls("Inhibit")) ==
                 len(self.manager.calls("InhibitAsked")), timeout=2 * DELAY_S + 10,
                 what=lambda: "every hold let go; the calls are %r" % self.manager.calls())

    def held(self):
        """The cookies given and not yet taken back."""
        given = [c["cookie"] for c in self.manager.calls("Inhibit")]
        taken = {c["cookie"] for c in self.manager.calls("Uninhibit") if c["known"]}
        return [c for c in given if c not in taken]

if __name__ == "__main__":
    unittest.main()
