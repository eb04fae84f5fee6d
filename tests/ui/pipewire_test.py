"""The window playing on PipeWire, as today's desktops run it: pipewire,
WirePlumber and pipewire-pulse on a runtime folder of the module's own, the
program reaching it as every PulseAudio client does (through ALSA's pulse
plugin), its null sink's monitor recorded as floats. At 0 dB the float path
carries every sample as it is: the sink hears the file bit for bit, to its
last sample, before the line says it has finished. Pause and STOP are
checked there too; the stream's name and identity in stream_identity_test."""
import array
import random
import re
import time
import unittest

import listening
import listening_test
from harness import PipeWireServer, float_wav, wait_for
from listening import (FADE_STEPS, RATE, SILENT, ListeningTest, click_control, first_mismatch, locate, marked_samples,
                       sounding, write_settings)

# What reaches this process from the monitor trails the sink by the
# monitor's own latency: parec's 10 ms and a cycle of the graph's.
MONITOR_LATENCY = int(0.03 * RATE)


def hot_samples(count, seed):
    """Marked samples, a third of them beyond full scale, which a float
    path carries as they are and any integer one would clip."""
    rng = random.Random(seed)
    return array.array("f", (rng.uniform(0.05, 1.9) * rng.choice((-1.0, 1.0)) for _ in range(count)))


def tearDownModule():
    listening.stop_display()


class OnPipeWire(ListeningTest):
    def setUp(self):
        super().setUp()
        self.server = PipeWireServer()
        self.cleanups.append(self.server.stop)
        self.server.keep_sink_running()

    def start_at_0_db(self, samples, env=None):
        write_settings(self.dir, level=0)
        self.write_noise_file(float_wav(samples))
        return self.start(dict(self.server.env(), **(env or {})))

    # Pause's checks, shared with the PulseAudio sink's.
    pause_resume_and_stop = listening_test.OnTheSink.pause_resume_and_stop
    pause_and_watch = listening_test.OnTheSink.pause_and_watch
    check_heard = listening_test.OnTheSink.check_heard
    assert_fade = listening_test.OnTheSink.assert_fade
    fade_start = listening_test.OnTheSink.fade_start

    def test_play_at_0_db_reaches_the_sink_bit_for_bit_and_whole_before_its_line(self):
        samples = hot_samples(3 * RATE, seed=5)
        program = self.start_at_0_db(samples)
        mark = len(self.server.heard())
        program.click("PLAY")
        line = "\nplay_wave_file_o():  PortAudio finished playing %d noise frames!\n" % len(samples)
        wait_for(lambda: line in program.out, timeout=20, interval=0.002, what="PLAY's line; got %r" % program.out)
        # What had reached this process from the sink when the line came;
        # and a moment later, when the monitor has caught up with the sink.
        at_line = len(self.server.heard()) - mark
        time.sleep(0.2)
        heard = self.server.heard()[mark:]
        self.assertEqual(program.out, line)
        found = sounding(heard)
        self.assertIsNotNone(found, "nothing reached the sink")
        # Aligned by the first samples the sink heard, exactly: the stream's
        # start is not lost either.
        first = found[0]
        hits = locate(samples, heard, first, tol=0.0)
        self.assertEqual(hits, [0], "the sink's first sounds are not the file's first samples")
        end = first + len(samples)
        self.assertLessEqual(end, len(heard), "the last %d samples never reached the sink" % (end - len(heard)))
        self.assertLessEqual(end - at_line, MONITOR_LATENCY,
                             "PLAY's line came %.0f ms before the last sample reached the sink, more than the "
                             "monitor lags" % (1000.0 * (end - at_line) / RATE))
        got = array.array("f", heard[first:end])
        want = samples
        if got.tobytes() != want.tobytes():
            wrong = next(i for i in range(len(want)) if got[i] != want[i])
            self.fail("sample %d of the file reached the sink as %r, not %r" % (wrong, got[wrong], want[wrong]))
        self.assertIsNone(sounding(heard, 0.0, end), "something sounded after the file's last sample")

    def test_pause_holds_the_sample_and_resume_goes_on_from_it(self):
        samples = marked_samples(10 * RATE, seed=21)
        program = self.start_at_0_db(samples)
        self.pause_resume_and_stop(program, lambda p: click_control(p, "toggle button", "Pause"), samples)

    def test_stop_fades_out_where_it_says_and_leaves_silence(self):
        samples = marked_samples(5 * RATE, seed=9)
        program = self.start_at_0_db(samples)
        mark = len(self.server.heard())
        program.click("PLAY")
        wait_for(lambda: program.sensitive("push button", "STOP"), what="playback to start")
        wait_for(lambda: sounding(self.server.heard()[mark:], SILENT) is not None, timeout=5,
                 what="the noise at the sink")
        time.sleep(0.5)
        program.click("STOP")
        line = wait_for(lambda: re.fullmatch(r"\nplay_wave_file_o\(\):  Playback stopped after (\d+) of %d noise "
                                             r"frames\n" % len(samples), program.out),
                        timeout=10, what="the STOP line; got %r" % program.out)
        program.wait_for_status(r"^Stopped at 0:0\d of 0:05\.$")
        wait_for(lambda: program.sensitive("push button", "PLAY"), what="PLAY to be live again")
        time.sleep(0.3)
        heard = self.server.heard()[mark:]
        first, _ = sounding(heard, SILENT)
        anchor = first + RATE // 20
        hits = locate(samples, heard, anchor)
        self.assertEqual(len(hits), 1, "the sink's sound is not the file's: %r" % hits)
        base = anchor - hits[0]
        expected = lambda i: samples[i - base] if 0 <= i - base < len(samples) else 0.0  # noqa: E731
        mismatch = first_mismatch(heard, anchor, len(heard), expected)
        self.assertIsNotNone(mismatch, "the whole file played through STOP")
        fade = self.fade_start(heard, mismatch, expected)
        self.assertEqual(int(line.group(1)), fade - base + FADE_STEPS - 1,
                         "the line says it stopped at %s, the sink's fade ends at %d" % (
                             line.group(1), fade - base + FADE_STEPS - 1))
        self.assertIsNone(sounding(heard, SILENT, fade + FADE_STEPS - 1), "a sound after STOP's fade")


if __name__ == "__main__":
    unittest.main()
