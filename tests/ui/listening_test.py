"""What a listener gets from the window's lower rows: the level as it starts
and what the Heard label makes of it, Repeat seam after seam, Pause and
resume on the same sample, the sleep timer's minute, and all three kept
between runs. Checked at a device that records what it is given and at a
real-time sink whose monitor is recorded."""
import array
import os
import re
import time
import unittest

import harness
import listening
from harness import NOISE_FILE, SoundServer, float_wav, no_sound_server, recording_device, wait_for
from listening import (FADE_STEPS, RATE, SILENT, SINK_TOLERANCE, ListeningTest, as_float32, checked, click_control,
                       file_samples, first_mismatch, heard_label, locate, marked_samples, parse_heard,
                       position_fraction, position_label, rms_and_peak_db, set_value, sounding, steady,
                       timer_left_label, value_of, write_settings)

DEFAULT_LEVEL_DB = -22.0


def saved_noise(program, folder):
    program.click("GenNoise")
    program.wait_for_status("^Saved ", timeout=30)
    return file_samples(os.path.join(folder, NOISE_FILE))


def share_beyond(samples, level_db):
    limit = 10.0 ** (-level_db / 20.0)
    return sum(1 for x in samples if abs(x) > limit) / len(samples)


class LevelAtTheDevice(ListeningTest):
    def test_with_no_settings_it_plays_at_minus_22_db_and_says_how_loud_that_is(self):
        program = self.start(recording_device(self.dir))
        level = program.find("slider", "Level").queryValue()
        self.assertEqual((level.minimumValue, level.maximumValue, level.currentValue), (-60.0, 0.0, DEFAULT_LEVEL_DB))
        samples = saved_noise(program, self.dir)
        rms, peak = rms_and_peak_db(samples)
        text = heard_label(program)
        heard = parse_heard(text)
        self.assertIsNotNone(heard, "the Heard level label says %r" % text)
        self.assertNotIn("clip", text)
        self.assertAlmostEqual(heard[0], rms + DEFAULT_LEVEL_DB, delta=0.1, msg=text)
        self.assertAlmostEqual(heard[1], peak + DEFAULT_LEVEL_DB, delta=0.1, msg=text)
        self.assertTrue(-21.0 < heard[0] < -19.0, "a fresh file is heard at about -20 dBFS RMS: %r" % text)

        program.click("PLAY")
        program.wait_for_output("\nplay_wave_file_o():  PortAudio finished playing %d noise frames!\n" % len(samples),
                                timeout=30)
        recorded = harness.floats(open(os.path.join(self.dir, "played.raw"), "rb").read())
        gain = as_float32(10.0 ** (DEFAULT_LEVEL_DB / 20.0))
        # A product of two floats is exact in a double: rounding it to a
        # float gives what the callback computed.
        expected = array.array("f", (x * gain for x in samples if x != 0.0))
        # An unpaced device can take the samples faster than the file is
        # decoded: the callback then hands out silence and the position
        # waits. What sounds is the file's, in order, none left out.
        played = array.array("f", (x for x in recorded if x != 0.0))
        self.assertEqual(len(played), len(expected), "the device got %d sounding samples of the file's %d" % (
            len(played), len(expected)))
        if played.tobytes() != expected.tobytes():
            for i, (got, want) in enumerate(zip(played, expected)):
                self.assertLessEqual(abs(got - want), 2.0 ** -23 * abs(want), "sample %d: %r, not %r" % (i, got, want))
        self.assertLessEqual(max(abs(x) for x in played), 1.0, "a fresh file clips at the default level")

    def test_the_heard_label_follows_the_slider_and_says_how_much_clips(self):
        program = self.start(no_sound_server(self.dir))
        samples = saved_noise(program, self.dir)
        rms, peak = rms_and_peak_db(samples)
        self.assertGreater(share_beyond(samples, 0.0), 0.3, "a fresh file clips at the top of the slider")
        for level in (0.0, -6.0, -12.0, -30.0, DEFAULT_LEVEL_DB):
            with self.subTest(level=level):
                share = share_beyond(samples, level)
                began = time.monotonic()
                program.find("slider", "Level").queryValue().currentValue = level

                def follows():
                    heard = parse_heard(heard_label(program))
                    return heard is not None and abs(heard[0] - (rms + level)) < 0.1
                wait_for(follows, timeout=0.5, interval=0.01,
                         what="the Heard level label to follow the slider to %g dB; it says %r" % (
                             level, heard_label(program)))
                self.assertLess(time.monotonic() - began, 0.5)
                text = heard_label(program)
                heard_rms, heard_peak, clip = parse_heard(text)
                self.assertAlmostEqual(heard_peak, peak + level, delta=0.1, msg=text)
                if share == 0.0:
                    self.assertNotIn("clip", text)
                    continue
                self.assertIsNotNone(clip, "%.3f %% of the samples clip at %g dB, and the label says %r" % (
                    100 * share, level, text))
                # Whole percent, or tenths (rounded up) below one percent.
                self.assertLessEqual(abs(clip - 100 * share), 0.5 if share >= 0.01 else 0.1, text)
                self.assertGreater(clip, 0.0)
        self.assertEqual(share_beyond(samples, -30.0), 0.0, "a fresh file clips even at -30 dB")


class OnTheSink(ListeningTest):
    """Real time: the sink's monitor, kept running, holds what was heard."""

    def setUp(self):
        super().setUp()
        self.server = SoundServer()
        self.cleanups.append(self.server.stop)
        self.server.keep_sink_running()

    def start_at_0_db(self, samples, **settings):
        write_settings(self.dir, level=0, **settings)
        self.write_noise_file(float_wav(samples))
        return self.start(self.server.env())

    def assert_fade(self, heard, at, expected, fall):
        """heard from at on is expected(j) ramped down (fall) or up over the
        ramp's steps, in the callback's arithmetic."""
        for j in range(FADE_STEPS - 1 if fall else FADE_STEPS):
            factor = (FADE_STEPS - 1 - j) / FADE_STEPS if fall else (j + 1) / FADE_STEPS
            want = as_float32(expected(j) * as_float32(factor))
            self.assertLessEqual(abs(heard[at + j] - want), SINK_TOLERANCE,
                                 "step %d of the %s: %r, not %r" % (j, "fade-out" if fall else "fade-in",
                                                                     heard[at + j], want))

    def fade_start(self, heard, mismatch, expected):
        """Where the fade-out that mismatch falls in began: the one start
        near it from which the whole ramp fits."""
        for start in range(mismatch - 3, mismatch + 1):
            try:
                self.assert_fade(heard, start, lambda j: expected(start + j), fall=True)
                return start
            except AssertionError:
                continue
        self.fail("no fade-out at %d fits what the sink heard there: %r" % (mismatch, list(heard[mismatch - 3:
                                                                                                mismatch + 8])))

    def test_repeat_plays_pass_after_pass_without_a_gap_and_stop_says_where(self):
        samples = marked_samples(RATE // 2, seed=7)
        count = len(samples)
        program = self.start_at_0_db(samples)
        self.assertFalse(checked(program, "check box", "Repeat"))
        program.key("alt+r")
        wait_for(lambda: checked(program, "check box", "Repeat"), what="Alt+R to check Repeat")
        mark = len(self.server.heard())
        program.click("PLAY")
        wait_for(lambda: program.sensitive("push button", "STOP"), what="playback to start")
        passes = []

        def far_enough():
            text = position_label(program)
            match = re.match(r"^Pass (\d+): 0:00 / 0:00$", text)
            self.assertIsNotNone(match, "the position reads %r with Repeat on" % text)
            passes.append(int(match.group(1)))
            return passes[-1] >= 6
        wait_for(far_enough, timeout=15, interval=0.05, what="the sixth pass")
        self.assertEqual(passes, sorted(passes))
        self.assertGreaterEqual(len(set(passes)), 3, "the pass number jumped: %r" % passes)
        program.click("STOP")
        line = wait_for(lambda: re.search(r"\nplay_wave_file_o\(\):  Playback stopped after (\d+) noise frames: "
                                          r"pass (\d+), (\d+) of %d\n" % count, program.out),
                        timeout=10, what="the STOP line of Repeat; got %r" % program.out)
        played, pass_number, within = (int(g) for g in line.groups())
        self.assertEqual(played, (pass_number - 1) * count + within)
        self.assertGreaterEqual(pass_number, 6)
        self.assertEqual(program.out, line.group(0))
        program.wait_for_status(r"^Stopped in pass %d at 0:00 of 0:00\.$" % pass_number)
        time.sleep(0.3)

        heard = self.server.heard()[mark:]
        first, last = sounding(heard, SILENT)
        # The server may drop the stream's first milliseconds.
        anchor = first + RATE // 20
        found = locate(samples, heard, anchor)
        self.assertEqual(len(found), 1, "the sink's sound is not the file's: %r" % found)
        base = anchor - found[0]
        # Short of STOP's fade.
        end = last - 2 * FADE_STEPS
        wrong = first_mismatch(heard, anchor, end, lambda i: samples[(i - base) % count])
        self.assertIsNone(wrong, "at %s into pass %s the sink heard %r, not %r" % (
            None if wrong is None else (wrong - base) % count, None if wrong is None else (wrong - base) // count + 1,
            None if wrong is None else heard[wrong], None if wrong is None else samples[(wrong - base) % count]))
        whole = [p for p in range(0, 20) if anchor <= base + p * count and base + (p + 1) * count <= end]
        self.assertGreaterEqual(len(whole), 3, "fewer than three whole passes reached the sink")
        self.assertEqual(whole, list(range(whole[0], whole[0] + len(whole))))

    def test_pause_holds_the_sample_and_resume_goes_on_from_it(self):
        ways = {
            "the pointer on the Pause button": lambda program: click_control(program, "toggle button", "Pause"),
            "the Pause key": lambda program: program.key("Pause"),
        }
        for seed, (way, press) in enumerate(ways.items()):
            with self.subTest(way):
                samples = marked_samples(10 * RATE, seed=seed + 11)
                program = self.start_at_0_db(samples)
                try:
                    self.pause_resume_and_stop(program, press, samples)
                finally:
                    # A copy left sounding would sound in the next case's monitor.
                    program.stop()

    def pause_resume_and_stop(self, program, press, samples):
        total = len(samples)
        mark = len(self.server.heard())
        program.click("PLAY")
        wait_for(lambda: program.sensitive("push button", "STOP"), what="playback to start")
        time.sleep(1.5)
        held = self.pause_and_watch(program, press)

        press(program)
        program.wait_for_status(r"^Playing Real_pink_noise\.wav\.\.\.$", timeout=2)
        wait_for(lambda: re.match(r"^0:0\d / 0:10$", position_label(program)), timeout=2,
                 what="the position to drop its Paused; it reads %r" % position_label(program))
        wait_for(lambda: position_fraction(program) > held[0] / total, timeout=2,
                 what="the bar to move on after resume")
        time.sleep(1.0)
        held_again = self.pause_and_watch(program, press)
        program.click("STOP")
        line = wait_for(lambda: re.search(r"\nplay_wave_file_o\(\):  Playback stopped after (\d+) of %d noise frames\n"
                                          % total, program.out),
                        timeout=10, what="the STOP line; got %r" % program.out)
        self.assertEqual(program.out, line.group(0))
        program.wait_for_status(r"^Stopped at 0:0\d of 0:10\.$")
        self.assertFalse(program.sensitive("toggle button", "Pause"))
        time.sleep(0.3)
        self.check_heard(self.server.heard()[mark:], samples, held, held_again, int(line.group(1)))

    def pause_and_watch(self, program, press):
        """Pauses; checks that the window holds still and says so; returns
        the held position as the bar and the label give it."""
        press(program)
        program.wait_for_status(r"^Paused at 0:0\d of 0:10\.$", timeout=2)
        wait_for(lambda: listening.pressed_in(program), timeout=2, what="the Pause button to show pressed")
        wait_for(lambda: re.match(r"^Paused: 0:0\d / 0:10$", position_label(program)), timeout=2,
                 what="the position to say Paused; it reads %r" % position_label(program))
        # The ramp and the next look at the position are over well within this.
        time.sleep(0.3)
        seen = steady(lambda: (position_label(program), position_fraction(program), program.status()), 1.0)
        self.assertEqual(len(set(seen)), 1, "the position moved while paused: %r" % seen)
        label, fraction, _ = seen[0]
        return round(fraction * 10 * RATE), label

    def check_heard(self, heard, samples, held, held_again, stopped_at):
        """The sink heard the file up to a fade, silence, a fade-in on the
        held sample and the file on from there, a fade and silence to the end."""
        found = sounding(heard, SILENT)
        self.assertIsNotNone(found, "nothing reached the sink")
        anchor = found[0] + RATE // 20
        hits = locate(samples, heard, anchor)
        self.assertEqual(len(hits), 1, "the sink's sound is not the file's: %r" % hits)
        base = anchor - hits[0]
        expected = lambda i: samples[i - base] if 0 <= i - base < len(samples) else 0.0  # noqa: E731
        mismatch = first_mismatch(heard, anchor, len(heard), expected)
        self.assertIsNotNone(mismatch, "the sound never paused")
        fade = self.fade_start(heard, mismatch, expected)
        held_at = fade - base + FADE_STEPS - 1
        self.assertEqual(held_at, held[0], "the bar holds at %d, the sound at %d" % (held[0], held_at))
        self.assertEqual(held[1], "Paused: 0:%02d / 0:10" % (held_at // RATE))
        silent_from = fade + FADE_STEPS - 1
        resumed = sounding(heard, SILENT, silent_from)
        self.assertIsNotNone(resumed, "the sound never resumed")
        self.assertGreater(resumed[0] - silent_from, 1.2 * RATE, "the sink was silent for less than the pause")

        # The held sample, found by matching past the fade-in.
        probe = resumed[0] + 2 * FADE_STEPS
        hits = locate(samples, heard, probe)
        self.assertEqual(len(hits), 1, "the resumed sound is not the file's: %r" % hits)
        ramp = probe - (hits[0] - held_at)
        self.assertIn(ramp, range(resumed[0] - 3, resumed[0] + 1),
                      "the sound resumed at sample %d, not at the held %d" % (hits[0] - (probe - resumed[0]), held_at))
        self.assert_fade(heard, ramp, lambda j: samples[held_at + j], fall=False)
        expected = lambda i: samples[held_at + i - ramp] if 0 <= held_at + i - ramp < len(samples) else 0.0  # noqa
        mismatch = first_mismatch(heard, ramp + FADE_STEPS, len(heard), expected)
        self.assertIsNotNone(mismatch, "the sound never paused again")
        fade = self.fade_start(heard, mismatch, expected)
        held_again_at = held_at + fade - ramp + FADE_STEPS - 1
        self.assertEqual(held_again_at, held_again[0])
        self.assertEqual(stopped_at, held_again_at, "STOP while paused moved the position")
        self.assertIsNone(sounding(heard, SILENT, fade + FADE_STEPS - 1), "STOP while paused made a sound")

    def test_the_time_left_on_the_timer_counts_down_while_it_plays(self):
        program = self.start_at_0_db(marked_samples(5 * RATE, seed=3), repeat=True)
        set_value(program, "spin button", "Stop after", 1.0)
        self.assertEqual(timer_left_label(program), "")
        program.click("PLAY")
        wait_for(lambda: program.sensitive("push button", "STOP"), what="playback to start")
        seen = steady(lambda: timer_left_label(program), 2.5, interval=0.05)
        shown = [text for text in seen if text]
        self.assertTrue(all(re.fullmatch(r"\d:\d\d left", text) for text in shown), seen)
        self.assertIn("1:00 left", shown)
        self.assertIn("0:59 left", shown)
        self.assertEqual(shown, sorted(shown, reverse=True), "the time left went up")
        program.click("STOP")
        program.wait_for_output("\nplay_wave_file_o():  Playback stopped after ")
        wait_for(lambda: timer_left_label(program) == "", timeout=2,
                 what="the time left to go once stopped; it reads %r" % timer_left_label(program))


class TimerAtTheDevice(ListeningTest):
    def test_one_minute_on_the_timer_plays_exactly_a_minute_with_repeat_on(self):
        # Never silent, so that every frame it played can be counted.
        samples = marked_samples(7 * RATE, seed=5)
        count, minute, fade = len(samples), 60 * RATE, 30 * RATE
        write_settings(self.dir, level=0, repeat=True)
        self.write_noise_file(float_wav(samples))
        program = self.start(recording_device(self.dir))
        self.assertTrue(checked(program, "check box", "Repeat"))
        set_value(program, "spin button", "Stop after", 1.0)
        program.click("PLAY")
        line = "\nplay_wave_file_o():  Playback ended by the timer after %d noise frames: pass %d, %d of %d\n" % (
            minute, minute // count + 1, minute % count, count)
        program.wait_for_output(line, timeout=60)
        self.assertEqual(program.out, line)
        program.wait_for_status(r"^The sleep timer ended playback after 1:00 of noise\.$")
        self.assertEqual(timer_left_label(program), "")

        recorded = harness.floats(open(os.path.join(self.dir, "played.raw"), "rb").read())
        first, last = sounding(recorded)
        self.assertEqual(last - first + 1, minute, "the timer did not end after exactly a minute of sound")
        played = recorded[first:last + 1]
        # The file again and again, faded out over the last half minute in
        # the callback's float arithmetic.
        expected = array.array("f", (samples[p % count] if minute - p >= fade else
                                     samples[p % count] * as_float32((minute - p) / fade) for p in range(minute)))
        if played.tobytes() != expected.tobytes():
            for p, (got, want) in enumerate(zip(played, expected)):
                self.assertLessEqual(abs(got - want), 2.0 ** -23 * abs(want), "frame %d: %r, not %r" % (p, got, want))


class Remembered(ListeningTest):
    def test_repeat_the_timer_and_the_level_are_there_again_after_a_restart(self):
        rounds = [(True, 5.0, -7.0), (False, 0.0, -41.0), (True, 720.0, 0.0)]
        program = self.start(no_sound_server(self.dir))
        for repeat, minutes, level in rounds:
            with self.subTest(repeat=repeat, minutes=minutes, level=level):
                if checked(program, "check box", "Repeat") != repeat:
                    program.key("alt+r")
                    wait_for(lambda: checked(program, "check box", "Repeat") == repeat, what="Alt+R to take")
                set_value(program, "spin button", "Stop after", minutes)
                set_value(program, "slider", "Level", level)
                program.key("ctrl+q")
                self.assertEqual(program.wait_for_exit(), 0)
                program = self.start(no_sound_server(self.dir))
                self.assertEqual(checked(program, "check box", "Repeat"), repeat)
                self.assertEqual(value_of(program, "spin button", "Stop after"), minutes)
                self.assertEqual(value_of(program, "slider", "Level"), level)


def tearDownModule():
    listening.stop_display()


if __name__ == "__main__":
    unittest.main()
