"""What plays is what the Noise, Speakers and Band boxes say: chosen as a
screen reader chooses (the box's Selection, or an item's action), heard at a
device that records what it is given and names its channels and rate, named
by the status line, the position and the heard level, kept between runs,
reached by the boxes' mnemonics, and described by the spectrum picture.

GTK 3's combo box shows its items to AT-SPI as a menu below the box whether
or not the list is open. Both ways a screen reader has to pick one work
there: Selection.selectChild(i) on the box (GTK sets the active item) and
the "click" action of the i-th menu item. The box's own Selection reports
the item shown."""
import math
import os
import re
import struct
import unittest

import harness
import listening
from harness import NOISE_FILE, no_sound_server, recording_device, wait_for
from listening import MINUS, ListeningTest, heard_label, position_label, set_value, write_settings

NOISES = ["Pink noise file", "Pink, endless", "Brown, endless", "White, endless", "SMPTE reference pink (ST 2095-1)",
          "Blue, endless", "Violet, endless", "Sloped, endless"]
SPEAKERS = ["Both", "Left only", "Right only", "Wide stereo", "5.1 surround", "7.1 surround"]
BANDS = ["Full range", "Speaker check, 500 Hz \u2013 2 kHz", "Subwoofer check, 20 \u2013 80 Hz"]
# What each box's items are kept as in the settings, in the same order.
KEPT = {
    "Noise": ("noise", NOISES, ["file", "pink", "brown", "white", "smpte", "blue", "violet", "slope"]),
    "Speakers": ("speakers", SPEAKERS, ["both", "left", "right", "wide", "5.1", "7.1"]),
    "Band": ("band", BANDS, ["full", "speaker", "sub"]),
}
# The octave and third-octave bands, each series a sub-list of the Band box
# after the bands of their own.
SERIES = {
    "Octave bands": ["%s octave" % c for c in ("31.5 Hz", "63 Hz", "125 Hz", "250 Hz", "500 Hz", "1 kHz", "2 kHz",
                                              "4 kHz", "8 kHz", "16 kHz")],
    "Third-octave bands": ["%s third-octave" % c for c in (
        "20 Hz", "25 Hz", "31.5 Hz", "40 Hz", "50 Hz", "63 Hz", "80 Hz", "100 Hz", "125 Hz", "160 Hz", "200 Hz",
        "250 Hz", "315 Hz", "400 Hz", "500 Hz", "630 Hz", "800 Hz", "1 kHz", "1.25 kHz", "1.6 kHz", "2 kHz",
        "2.5 kHz", "3.15 kHz", "4 kHz", "5 kHz", "6.3 kHz", "8 kHz", "10 kHz", "12.5 kHz", "16 kHz", "20 kHz")],
}
# How the status line and the heard level name a choice beyond the noise.
WHERE = {"Full range": "", BANDS[1]: ", speaker check, 500 Hz \u2013 2 kHz",
         BANDS[2]: ", subwoofer check, 20 \u2013 80 Hz",
         "Both": "", "Left only": ", left only", "Right only": ", right only", "Wide stereo": ", wide stereo",
         "5.1 surround": ", 5.1 surround, Front left", "7.1 surround": ", 7.1 surround, Front left"}
# And the console, in plain ASCII.
CONSOLE_BAND = {"Full range": "", BANDS[1]: ", 500 Hz - 2 kHz,", BANDS[2]: ", 20 - 80 Hz,"}
CONSOLE_NOISE = {"Pink, endless": "pink", "Brown, endless": "brown", "White, endless": "white",
                 "Blue, endless": "blue", "Violet, endless": "violet", "Sloped, endless": "slope"}


def described(noise, band="Full range", speakers="Both"):
    return noise + WHERE[band] + WHERE[speakers]


# --- the boxes, as a screen reader meets them ---

def box(program, name):
    return program.find("combo box", name)


def items(program, name):
    menu = box(program, name)[0]
    return [menu[i].name for i in range(menu.childCount)]


def shown(program, name):
    """The item the box shows, as its Selection reports it."""
    selection = box(program, name).querySelection()
    names = [selection.getSelectedChild(i).name for i in range(selection.nSelectedChildren)]
    return names[0] if len(names) == 1 else names


def by_selection(program, name, item):
    if not box(program, name).querySelection().selectChild(items(program, name).index(item)):
        raise AssertionError("the %s box refused to select %r" % (name, item))


def by_item_action(program, name, item):
    entry = box(program, name)[0][items(program, name).index(item)]
    if not entry.queryAction().doAction(0):
        raise AssertionError("the item %r of the %s box refused its action" % (item, name))


def choose(program, name, item, way=by_selection):
    way(program, name, item)
    wait_for(lambda: shown(program, name) == item, timeout=5,
             what="the %s box to show %r; it shows %r" % (name, item, shown(program, name)))


def seconds_of(clock):
    """"1:05" or "1:02:05" as seconds."""
    seconds = 0
    for part in clock.split(":"):
        seconds = 60 * seconds + int(part)
    return seconds


def clock_of(seconds):
    if seconds < 3600:
        return "%d:%02d" % (seconds // 60, seconds % 60)
    return "%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)


def key_here(program, *keys):
    """Keys to whatever has the keyboard now (an open list included),
    without giving the main window the focus first."""
    harness.xdotool(program.display, "key", "--clearmodifiers", *keys)


# --- what the device got ---

def null_device(folder):
    """An unpaced device that keeps nothing: endless noise runs there as
    fast as it is made, until STOP, and writes nothing."""
    conf = os.path.join(folder, "alsa-null.conf")
    with open(conf, "w") as f:
        f.write("pcm.!default { type null }\n")
    return no_sound_server(folder, {"ALSA_CONFIG_PATH": conf})


def read_recording(path):
    """(channels, rate, samples) of what the WAV file device wrote: its
    header's channels and rate, and the float32 frames after it."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE" or data[36:40] != b"data":
        raise AssertionError("the device wrote no WAV header: %r" % data[:44])
    channels, rate = struct.unpack_from("<HI", data, 22)
    return channels, rate, harness.floats(data, 44)


def sounding_frames(samples, channels):
    """First and last frame where any channel is not exactly zero (the
    device writes silence ahead of the stream's first buffer)."""
    first = next(i for i in range(len(samples)) if samples[i] != 0.0) // channels
    last = next(i for i in range(len(samples) - 1, -1, -1) if samples[i] != 0.0) // channels
    return first, last


def lag_one_and_level(samples, channels, channel, start, count):
    """The lag-one correlation of one channel (white near 0, pink about
    0.8, brown above 0.99) and its RMS in dBFS; (None, None) for silence."""
    x = samples[channels * start + channel:channels * (start + count):channels]
    power = math.fsum(v * v for v in x)
    if power == 0.0:
        return None, None
    lagged = math.fsum(a * b for a, b in zip(x, x[1:]))
    return lagged / power, 10.0 * math.log10(power / len(x))


def correlation(samples, start, count):
    """Of the two channels' steps from sample to sample: brown noise's own
    slow sway would leave ten seconds too few independent samples to tell
    two streams apart."""
    left = samples[2 * start:2 * (start + count):2]
    right = samples[2 * start + 1:2 * (start + count):2]
    left = [b - a for a, b in zip(left, left[1:])]
    right = [b - a for a, b in zip(right, right[1:])]
    both = math.fsum(a * b for a, b in zip(left, right))
    return both / math.sqrt(math.fsum(a * a for a in left) * math.fsum(b * b for b in right))


# Each colour's lag-one correlation, and how far its RMS over 20 s strays
# from the -20 dBFS the default level gives: brown noise's slow sway moves
# it by up to 0.4 dB from one 20 s stretch to the next, pink's by 0.25 dB.
COLOUR = {"Pink, endless": (0.6, 0.95, 0.4), "Brown, endless": (0.99, 1.0, 0.8),
          "White, endless": (-0.05, 0.05, 0.1)}


class ChoicesAtTheDevice(ListeningTest):
    def setUp(self):
        super().setUp()
        # The recordings live in a small tmpfs: a playback that never ends
        # fills it and stops growing; a minute of stereo is 21 MB.
        self.recordings = os.path.join(self.dir, "recordings")
        harness.mount_tmpfs(self, self.recordings, "size=48m")

    def test_the_boxes_offer_their_items_and_start_at_pink_noise_file_both_full_range(self):
        program = self.start(no_sound_server(self.dir))
        for name, (_, labels, _) in KEPT.items():
            with self.subTest(name):
                self.assertEqual(items(program, name), labels + (list(SERIES) if name == "Band" else []))
                self.assertEqual(shown(program, name), labels[0])
        self.assertTrue(program.sensitive("check box", "Repeat"))

    def test_each_noise_and_speakers_choice_is_what_the_device_gets_until_the_timer(self):
        cases = [
            # noise, speakers, the device's channels, how it is chosen
            ("Brown, endless", "Both", 1, by_selection),
            ("Pink, endless", "Left only", 2, by_item_action),
            ("White, endless", "Right only", 2, by_selection),
            ("Brown, endless", "Wide stereo", 2, by_item_action),
        ]
        played = os.path.join(self.recordings, "played.wav")
        program = self.start(recording_device(self.recordings, "played.wav", "wav"))
        set_value(program, "spin button", "Stop after", 1.0)
        for noise, speakers, channels, way in cases:
            with self.subTest(noise=noise, speakers=speakers):
                before = program.out
                choose(program, "Noise", noise, way)
                choose(program, "Speakers", speakers, way)
                # Endless noise has no end to go round.
                self.assertFalse(program.sensitive("check box", "Repeat"), "Repeat is live for %s" % noise)
                program.click("PLAY")
                line = wait_for(lambda: re.search(r"\nplay_wave_file_o\(\):  Endless %s noise ended by the timer "
                                                  r"after (\d+) frames at (\d+) Hz\n" % CONSOLE_NOISE[noise],
                                                  program.out[len(before):]),
                                timeout=20, what="the timer's line for %s; the console says %r" % (
                                    noise, program.out[len(before):]))
                frames, rate = int(line.group(1)), int(line.group(2))
                self.assertEqual(program.out[len(before):], line.group(0))
                self.assertEqual(frames, 60 * rate, "a minute on the timer is not a minute of frames")
                program.wait_for_status(r"^The sleep timer ended playback after 1:00 of noise\.$")
                # The time it played, without a length to go to.
                self.assertEqual(position_label(program), "1:00")
                # Its levels come with its picture, measured on a worker.
                named = described(noise, speakers=speakers) + ". Heard at "
                wait_for(lambda: heard_label(program).startswith(named), timeout=20,
                         what=lambda: "the heard level to name %r; it says %r" % (named, heard_label(program)))

                got_channels, got_rate, samples = read_recording(played)
                self.assertEqual((got_channels, got_rate), (channels, rate))
                first, last = sounding_frames(samples, channels)
                self.assertEqual(last - first + 1, frames, "the device got %d sounding frames" % (last - first + 1))
                # Twenty seconds, before the timer's fade (its last half minute).
                start, count = first + rate, 20 * rate
                heard = [lag_one_and_level(samples, channels, c, start, count) for c in range(channels)]
                silent = {"Left only": [1], "Right only": [0]}.get(speakers, [])
                low, high, stray = COLOUR[noise]
                for c, (lag, level) in enumerate(heard):
                    if c in silent:
                        self.assertIsNone(lag, "channel %d sounds with %s" % (c, speakers))
                        continue
                    self.assertIsNotNone(lag, "channel %d is silent with %s" % (c, speakers))
                    self.assertTrue(low <= lag <= high, "channel %d's lag-one correlation is %.4f for %s" % (
                        c, lag, noise))
                    self.assertAlmostEqual(level, -20.0, delta=stray, msg="channel %d's level" % c)
                if speakers == "Wide stereo":
                    self.assertLess(abs(correlation(samples, start, count)), 0.02, "the wide speakers correlate")
                os.unlink(played)

        choose(program, "Noise", "Pink noise file")
        self.assertTrue(program.sensitive("check box", "Repeat"), "Repeat stays dead for the file")

    def test_while_endless_noise_plays_the_window_names_it_and_a_new_choice_takes_over(self):
        program = self.start(null_device(self.dir))
        choose(program, "Noise", "Pink, endless")
        choose(program, "Band", BANDS[1], by_item_action)
        program.click("PLAY")
        pink = described("Pink, endless", BANDS[1])
        program.wait_for_status(r"^Playing %s\.\.\.$" % re.escape(pink))
        wait_for(lambda: heard_label(program).startswith(pink + ". Heard at "), timeout=20,
                 what=lambda: "the heard level to name the pink noise; it says %r" % heard_label(program))
        # The time played, counting up; an endless noise has no " / length".
        seen = set()

        def counts_up():
            text = position_label(program)
            self.assertRegex(text, r"^\d+:\d\d(:\d\d)?$")
            seen.add(text)
            return len(seen) >= 3
        wait_for(counts_up, timeout=10, what="the position to count up; it read %r" % sorted(seen))

        # Another noise while it plays: the same playback goes on with the
        # white, in a stream of its own, its time counting on, and ends with
        # one line naming it.
        mark = len(program.out)
        before = seconds_of(position_label(program))
        choose(program, "Noise", "White, endless")
        white = described("White, endless", BANDS[1])
        program.wait_for_status(r"^Playing %s\.\.\.$" % re.escape(white))
        self.assertGreaterEqual(seconds_of(position_label(program)), before, "the time started again")
        wait_for(lambda: program.sensitive("push button", "STOP"), what="the white noise to play")
        program.click("STOP")
        line = wait_for(lambda: re.search(r"\nplay_wave_file_o\(\):  Endless white noise, 500 Hz - 2 kHz, stopped "
                                          r"after (\d+) frames at (\d+) Hz\n", program.out[mark:]),
                        timeout=10, what="the white noise's line; got %r" % program.out[mark:])
        self.assertEqual(program.out[mark:], line.group(0), "the change of noise had a line of its own")
        frames, rate = int(line.group(1)), int(line.group(2))
        self.assertGreaterEqual(frames // rate, before, "the count started again with the white noise")
        clock = clock_of(frames // rate)
        program.wait_for_status(r"^Stopped %s after %s\.$" % (re.escape(white), clock))
        self.assertEqual(position_label(program), clock)

    def test_between_the_file_and_an_endless_noise_playback_starts_anew(self):
        self.write_noise_file(harness.float_wav([0.25, -0.25] * 44100))
        program = self.start(null_device(self.dir))
        choose(program, "Noise", "Brown, endless")
        program.click("PLAY")
        program.wait_for_status(r"^Playing Brown, endless\.\.\.$")
        choose(program, "Noise", "Pink noise file")
        program.wait_for_output("\nplay_wave_file_o():  PortAudio finished playing 88200 noise frames!\n")
        self.assertRegex(program.out, r"^\nplay_wave_file_o\(\):  Endless brown noise stopped after \d+ frames at "
                                      r"\d+ Hz\n\nplay_wave_file_o\(\):  PortAudio finished playing 88200 noise "
                                      r"frames!\n$")
        program.wait_for_status(r"^Played 0:02 of noise to the end\.$")
        self.assertEqual(position_label(program), "0:02 / 0:02")

    def test_repeat_is_live_for_the_file_alone(self):
        program = self.start(no_sound_server(self.dir))
        for noise in NOISES[1:] + NOISES[:1]:
            with self.subTest(noise):
                choose(program, "Noise", noise)
                wait_for(lambda: program.sensitive("check box", "Repeat") == (noise == "Pink noise file"), timeout=5,
                         what="Repeat to be %s for %s" % ("live" if noise == NOISES[0] else "dead", noise))


class ChoicesKept(ListeningTest):
    def kept(self):
        with open(self.settings_file()) as f:
            text = f.read()
        self.assertRegex(text, r"(?m)^%s$" % re.escape(harness.SCHEMA_GROUP))
        return dict(re.findall(r"(?m)^(noise|speakers|band)='(.*)'$", text))

    def test_the_choice_is_kept_and_shown_again_after_a_restart(self):
        rounds = [("Brown, endless", "Right only", BANDS[2]), ("White, endless", "Wide stereo", BANDS[1]),
                  ("Pink noise file", "Left only", BANDS[0]), ("Pink, endless", "Both", BANDS[2])]
        program = self.start(no_sound_server(self.dir))
        for chosen in rounds:
            with self.subTest(chosen):
                for name, item in zip(("Noise", "Speakers", "Band"), chosen):
                    choose(program, name, item)
                program.key("ctrl+q")
                self.assertEqual(program.wait_for_exit(), 0)
                self.assertEqual(self.kept(), {KEPT[name][0]: KEPT[name][2][KEPT[name][1].index(item)]
                                               for name, item in zip(("Noise", "Speakers", "Band"), chosen)})
                program = self.start(no_sound_server(self.dir))
                for name, item in zip(("Noise", "Speakers", "Band"), chosen):
                    self.assertEqual(shown(program, name), item)
                self.assertEqual(program.sensitive("check box", "Repeat"), chosen[0] == "Pink noise file")

    def test_a_band_of_a_series_is_found_in_its_sub_list_named_and_kept(self):
        program = self.start(no_sound_server(self.dir))
        menu = box(program, "Band")[0]
        for i, (series, labels) in enumerate(SERIES.items()):
            sub = menu[len(BANDS) + i]
            self.assertEqual(sub.name, series)
            self.assertEqual([sub[j].name for j in range(sub.childCount)], labels)
        third = menu[len(BANDS) + 1]
        item = third[SERIES["Third-octave bands"].index("1.25 kHz third-octave")]
        self.assertTrue(item.queryAction().doAction(0))
        # The box's selection names the sub-list; its description, the band.
        wait_for(lambda: box(program, "Band").description == "1.25 kHz third-octave", timeout=5,
                 what=lambda: "the Band box to say the band; it says %r" % box(program, "Band").description)
        self.assertEqual(shown(program, "Band"), "Third-octave bands")
        choose(program, "Noise", "SMPTE reference pink (ST 2095-1)")
        named = "SMPTE reference pink (ST 2095-1), repeats by design, 1.25 kHz third-octave. Heard at "
        wait_for(lambda: heard_label(program).startswith(named), timeout=20,
                 what=lambda: "the heard level to name %r; it says %r" % (named, heard_label(program)))
        program.key("ctrl+q")
        self.assertEqual(program.wait_for_exit(), 0)
        self.assertEqual(self.kept(), {"noise": "smpte", "band": "third-1250", "speakers": "both"})
        # Kept, it is shown again, and a kept band of a series is read back.
        program = self.start(no_sound_server(self.dir))
        self.assertEqual(shown(program, "Band"), "Third-octave bands")
        self.assertEqual(box(program, "Band").description, "1.25 kHz third-octave")
        wait_for(lambda: heard_label(program).startswith(named), timeout=20,
                 what=lambda: "the heard level to name %r again; it says %r" % (named, heard_label(program)))
        program.key("ctrl+q")
        self.assertEqual(program.wait_for_exit(), 0)

    def test_closing_the_window_while_a_new_choice_is_measured_ends_the_program_cleanly(self):
        # The choice is measured on a worker, which is still at it when
        # Ctrl+Q comes right after the choice.
        for noise, band in [("Pink, endless", BANDS[2]), ("Brown, endless", BANDS[1]), ("White, endless", BANDS[0]),
                            ("Pink, endless", BANDS[0]), ("Brown, endless", BANDS[2])]:
            with self.subTest(noise=noise, band=band):
                program = self.start(no_sound_server(self.dir))
                program.focus()
                # Without waiting for the boxes to show it: the sooner the
                # key follows, the likelier the worker is still measuring.
                by_selection(program, "Noise", noise)
                by_selection(program, "Band", band)
                key_here(program, "ctrl+q")
                self.assertEqual(program.wait_for_exit(10), 0, "standard error: %r" % program.err[-2000:])
                # And the choice was kept as it closed.
                self.assertEqual({k: v for k, v in self.kept().items() if k != "speakers"},
                                 {"noise": KEPT["Noise"][2][NOISES.index(noise)],
                                  "band": KEPT["Band"][2][BANDS.index(band)]})
                self.programs.remove(program)
                program.stop()

    def test_unknown_kept_values_give_the_defaults_without_complaint(self):
        cases = [
            ({"noise": "purple", "band": "loud", "speakers": "left"}, ("Pink noise file", "Left only", BANDS[0])),
            ({"noise": "grey", "speakers": "sideways", "band": "sub"}, ("Pink noise file", "Both", BANDS[2])),
            ({"noise": "white", "speakers": "", "band": "speaker check"}, ("White, endless", "Both", BANDS[0])),
            ({"noise": "Smpte", "band": "third-1260", "speakers": "both"}, ("Pink noise file", "Both", BANDS[0])),
            ({"noise": "smpte", "band": "octave-1k", "speakers": "both"}, (NOISES[4], "Both", BANDS[0])),
        ]
        for values, expected in cases:
            with self.subTest(values):
                # The rest of the file is still read.
                write_settings(self.dir, level=-30, **values)
                program = self.start(no_sound_server(self.dir))
                for name, item in zip(("Noise", "Speakers", "Band"), expected):
                    self.assertEqual(shown(program, name), item, "%s after %r" % (name, values))
                self.assertEqual(program.find("slider", "Level").queryValue().currentValue, -30.0)
                self.assertRegex(program.status(), r"^No noise file yet in ")
                program.key("ctrl+q")
                self.assertEqual(program.wait_for_exit(), 0)
                self.assertEqual(program.out, "")
                for value in values.values():
                    if value:
                        self.assertNotIn(value, program.err, "it complained about %r" % value)
                self.programs.remove(program)
                program.stop()


class ChoicesByKeys(ListeningTest):
    """Alt+N, Alt+K and Alt+B. GTK 3 gives the focus to the box's inner
    button, which AT-SPI does not show (nothing reads as focused, not the box
    either), so the focus is checked by what the next key does to the box:
    Down and End move a closed box's item, space opens its list."""

    def test_the_mnemonics_reach_each_box(self):
        program = self.start(no_sound_server(self.dir))
        program.key("alt+n")
        program.key("Down")
        wait_for(lambda: shown(program, "Noise") == "Pink, endless", timeout=5,
                 what="Alt+N and Down to move the Noise box on; it shows %r" % shown(program, "Noise"))
        program.key("alt+k")
        program.key("End")
        wait_for(lambda: shown(program, "Speakers") == "7.1 surround", timeout=5,
                 what="Alt+K and End to move the Speakers box to its end; it shows %r" % shown(program, "Speakers"))
        self.assertEqual(shown(program, "Noise"), "Pink, endless", "End moved the Noise box too")

        menu = box(program, "Band")[0]
        self.assertFalse(menu.getState().contains(harness.pyatspi.STATE_SHOWING))
        program.key("alt+b")
        program.key("space")
        wait_for(lambda: menu.getState().contains(harness.pyatspi.STATE_SHOWING), timeout=5,
                 what="Alt+B and space to open the Band list")
        key_here(program, "Down")
        key_here(program, "Return")
        wait_for(lambda: not menu.getState().contains(harness.pyatspi.STATE_SHOWING), timeout=5,
                 what="Return to close the Band list")
        wait_for(lambda: shown(program, "Band") == BANDS[1], timeout=5,
                 what="the Band list to take its second item; it shows %r" % shown(program, "Band"))
        # Each took what it was given, and what it plays followed.
        program.key("ctrl+q")
        self.assertEqual(program.wait_for_exit(), 0)
        with open(self.settings_file()) as f:
            text = f.read()
        for line in ("noise='pink'", "speakers='7.1'", "band='speaker'"):
            self.assertRegex(text, r"(?m)^%s$" % line)


# "Brown, endless: −6.02 dB per octave from 25 Hz to 16 kHz, within 0.3 dB"
SPECTRUM = re.compile(r"^(?P<noise>.+): (?P<slope>%s?\d+\.\d\d) dB per octave from (?P<low>\d+(?:\.\d+)? k?Hz) "
                      r"to (?P<high>\d+(?:\.\d+)? k?Hz), within (?P<within>\d+\.\d) dB$" % MINUS)


def spectrum(program):
    return program.find("image", "Spectrum").description


def measured(program, noise, timeout=20.0):
    """The spectrum's description once it gives the measurement of noise
    (a name as the status line gives it), as a match."""
    def found():
        match = SPECTRUM.match(spectrum(program))
        return match if match is not None and match.group("noise") == noise else None
    return wait_for(found, timeout=timeout, what="the spectrum to describe %r; it says %r" % (noise, spectrum(program)))


def slope_of(match):
    return float(match.group("slope").replace(MINUS, "-"))


class SpectrumDescribed(ListeningTest):
    """The picture's description, as a screen reader reads it: the slope
    fitted to third-octave bands of what is chosen, the range fitted and
    the worst band's distance from the line."""

    def test_the_file_after_genNoise_is_pink_as_its_filter_bank_makes_it(self):
        program = self.start(no_sound_server(self.dir))
        # Nothing to measure yet: the name alone.
        self.assertEqual(spectrum(program), "Pink noise file")
        program.click("GenNoise")
        program.wait_for_status("^Saved ", timeout=30)
        match = measured(program, "Pink noise file")
        self.assertAlmostEqual(slope_of(match), -3.01, delta=0.15, msg=match.group(0))
        self.assertEqual((match.group("low"), match.group("high")), ("25 Hz", "16 kHz"), match.group(0))
        # The file's filter bank flattens towards its top bands (about a
        # decibel off at 16 kHz); the window says so rather than the ideal.
        # Over its first half minute, as the window measures it: median 0.9,
        # worst 1.19 over 60 seeds (bench/portrait_spread 600).
        self.assertLess(float(match.group("within")), 1.5, match.group(0))
        self.assertTrue(os.path.exists(os.path.join(self.dir, NOISE_FILE)))

    def test_it_follows_the_noise_and_the_band(self):
        # The endless noise is measured from eight seconds of a new seed
        # each time, and the lowest bands' own scatter sets "within"
        # (bench/portrait_spread): median 0.7 dB, 1.5 at the 99th
        # percentile, 2.2 at worst in 12,000 seeds, and 2.3 was once seen
        # here; not the 0.3 dB of a minute's measurement. It is held to 3 dB;
        # the slope, within 0.09 dB per octave of the colour's over the full
        # range, is what tells the colours apart. Inside the speaker band
        # the slope strays by up to 0.44 dB per octave, inside the sub
        # band's five bands by up to 3.1.
        cases = [
            # noise, band, slope, its tolerance, range fitted, within at most
            ("Brown, endless", BANDS[0], -6.02, 0.15, ("25 Hz", "16 kHz"), 3.0),
            ("White, endless", BANDS[0], 0.0, 0.15, ("25 Hz", "16 kHz"), 3.0),
            ("White, endless", BANDS[1], 0.0, 0.6, ("630 Hz", "1.6 kHz"), 1.0),
            ("Brown, endless", BANDS[1], -6.02, 0.6, ("630 Hz", "1.6 kHz"), 1.0),
            ("Pink, endless", BANDS[2], -3.01, 4.0, ("25 Hz", "63 Hz"), 3.0),
            ("Pink, endless", BANDS[0], -3.01, 0.15, ("25 Hz", "16 kHz"), 3.0),
        ]
        program = self.start(no_sound_server(self.dir))
        for noise, band, slope, tolerance, fitted, within in cases:
            with self.subTest(noise=noise, band=band):
                choose(program, "Noise", noise)
                choose(program, "Band", band)
                match = measured(program, described(noise, band))
                self.assertAlmostEqual(slope_of(match), slope, delta=tolerance, msg=match.group(0))
                self.assertEqual((match.group("low"), match.group("high")), fitted, match.group(0))
                self.assertLess(float(match.group("within")), within, match.group(0))

    def test_the_speakers_leave_its_description_alone(self):
        # It pictures one speaker's noise, whichever speakers play it.
        program = self.start(no_sound_server(self.dir))
        choose(program, "Noise", "White, endless")
        before = measured(program, "White, endless").group(0)
        for speakers in SPEAKERS[1:] + SPEAKERS[:1]:
            with self.subTest(speakers):
                choose(program, "Speakers", speakers)
                heard = described("White, endless", speakers=speakers) + ". Heard at "
                wait_for(lambda: heard_label(program).startswith(heard), timeout=5,
                         what="the heard level to name %r; it says %r" % (speakers, heard_label(program)))
                self.assertEqual(spectrum(program), before)
        choose(program, "Speakers", "Wide stereo")
        choose(program, "Noise", "Brown, endless")
        measured(program, "Brown, endless")

    def test_a_kept_choice_is_measured_at_start(self):
        write_settings(self.dir, noise="brown", band="speaker")
        program = self.start(no_sound_server(self.dir))
        match = measured(program, described("Brown, endless", BANDS[1]))
        self.assertEqual((match.group("low"), match.group("high")), ("630 Hz", "1.6 kHz"))


def tearDownModule():
    listening.stop_display()


if __name__ == "__main__":
    unittest.main()
