"""What the program keeps between runs, read from a settings file the test
writes as an earlier run would, and what it does with it: the level on the
slider is the level heard from the first PLAY on, the level keys move it,
and the desktop launch works in the music folder the user configured."""
import os
import re
import struct
import unittest

import harness
from harness import FULL_SIZE, NOISE_FILE, UiTest, float_wav, recording_device, wait_for

SAMPLES = [0.25 + (i % 1000) / 500.0 * (1 if i % 3 else -1) for i in range(20000)]


def payload(recorded, count):
    """The count samples after the device's leading silence."""
    start = 0
    while start < len(recorded) and recorded[start] == 0.0:
        start += 1
    return recorded[start:start + count]


def as_float32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


class KeptSettings(UiTest):
    def level(self, program):
        return program.find("slider", "Level").queryValue().currentValue

    def test_a_kept_level_is_heard_from_the_first_play(self):
        self.write_settings("[playback]\nlevel_db=-20\n")
        self.write_noise_file(float_wav(SAMPLES))
        program = self.start(recording_device(self.dir))
        self.assertEqual(self.level(program), -20.0)
        # The slider is not touched: what it shows is what plays.
        program.click("PLAY")
        program.wait_for_output("finished playing %d noise frames!" % len(SAMPLES))
        heard = payload(harness.floats(open(os.path.join(self.dir, "played.raw"), "rb").read()), len(SAMPLES))
        self.assertEqual(len(heard), len(SAMPLES))
        for i, (got, x) in enumerate(zip(heard, harness.floats(float_wav(SAMPLES), 44))):
            want = as_float32(x) * 0.1
            self.assertLessEqual(abs(got - want), 2.0 ** -23 * abs(want), "sample %d: %r, not %r" % (i, got, want))

    def test_the_level_is_read_and_kept_under_its_own_key(self):
        # As earlier releases wrote it.
        self.write_settings("[playback]\nlevel_db=-12\n")
        program = self.start()
        self.assertEqual(self.level(program), -12.0)
        program.find("slider", "Level").queryValue().currentValue = -15.0
        wait_for(lambda: self.level(program) == -15.0)
        program.key("ctrl+q")
        self.assertEqual(program.wait_for_exit(10), 0)
        kept = open(self.settings_file()).read()
        self.assertRegex(kept, r"(?m)^\[playback\]$")
        self.assertRegex(kept, r"(?m)^level_db=-15(\.0*)?$")

    def test_a_level_that_is_not_finite_gives_the_default(self):
        for written in ("nan", "NaN", "inf", "-inf", "infinity", "-Infinity"):
            with self.subTest(written):
                self.write_settings("[playback]\nlevel_db=%s\nrepeat=true\n" % written)
                program = self.start()
                self.assertEqual(self.level(program), -22.0)
                # The rest of the file is still read.
                self.assertTrue(program.find("check box", "Repeat").getState().contains(
                    harness.pyatspi.STATE_CHECKED))
                program.stop()
                self.programs.remove(program)

    def test_the_level_keys_make_it_louder_and_quieter(self):
        self.write_settings("[playback]\nlevel_db=-30\n")
        program = self.start()
        program.key("alt+l")
        wait_for(lambda: program.focused_name() == ("slider", "Level"), what="the slider to take the focus")
        steps = [("Up", -29.0), ("Page_Up", -23.0), ("Right", -22.0), ("Down", -23.0), ("Page_Down", -29.0),
                 ("Left", -30.0)]
        # Each step from where the one before left it: the first wrong one fails.
        for key, after in steps:
            program.key(key)
            wait_for(lambda: self.level(program) == after, timeout=5,
                     what="%s to bring the level to %g dB; it is %g" % (key, after, self.level(program)))

    def test_the_desktop_launch_works_in_the_configured_music_folder(self):
        home = os.path.join(self.dir, "home")
        config = os.path.join(home, ".config")
        os.makedirs(config)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_MUSIC_DIR="$HOME/Tunes"\n')
        os.makedirs(os.path.join(home, "Tunes"))
        program = self.start({"HOME": home, "XDG_CONFIG_HOME": config}, args=["--desktop"])
        folder = os.path.join(home, "Tunes", "Pink Noise")
        self.assertEqual(program.status(), "No noise file yet in %s. GenNoise makes one." % folder)
        program.click("GenNoise")
        match = program.wait_for_status(r"^Saved %s in (.+): " % re.escape(NOISE_FILE), timeout=20)
        self.assertEqual(match.group(1), folder)
        self.assertEqual(os.path.getsize(os.path.join(folder, NOISE_FILE)), FULL_SIZE)
        self.assertFalse(os.path.exists(os.path.join(home, "Music")), "it worked in ~/Music")


if __name__ == "__main__":
    unittest.main()
