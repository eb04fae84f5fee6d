"""The level, set through the accessibility layer as assistive tools set it,
checked at a device that records what it is given."""
import os
import shutil
import unittest

import harness
from harness import UiTest, float_wav, recording_device, wait_for

SAMPLES = harness.HOT_SAMPLES
payload = harness.payload
as_float32 = harness.as_float32


class Level(UiTest):
    def play_and_record(self, program):
        os.makedirs(os.path.join(self.dir, "play"), exist_ok=True)
        program.click("PLAY")
        program.wait_for_output("finished playing")
        return harness.floats(open(os.path.join(self.dir, "played.raw"), "rb").read())

    def test_the_slider_runs_from_minus_60_to_0_db_and_starts_at_minus_22(self):
        program = self.start()
        value = program.find("slider", "Level").queryValue()
        self.assertEqual((value.minimumValue, value.maximumValue, value.currentValue), (-60.0, 0.0, -22.0))

    def test_at_0_db_every_sample_is_the_files_bit_for_bit(self):
        self.write_noise_file(float_wav(SAMPLES))
        program = self.start(recording_device(self.dir))
        # The slider starts lower; 0 dB is set as an assistive tool sets it.
        program.find("slider", "Level").queryValue().currentValue = 0.0
        wait_for(lambda: program.find("slider", "Level").queryValue().currentValue == 0.0)
        heard = payload(self.play_and_record(program), len(SAMPLES))
        expected = harness.floats(float_wav(SAMPLES), 44)
        self.assertEqual(heard.tobytes(), expected.tobytes())

    def test_at_minus_20_db_every_sample_is_the_files_times_a_tenth(self):
        self.write_noise_file(float_wav(SAMPLES))
        program = self.start(recording_device(self.dir))
        program.find("slider", "Level").queryValue().currentValue = -20.0
        wait_for(lambda: program.find("slider", "Level").queryValue().currentValue == -20.0)
        heard = payload(self.play_and_record(program), len(SAMPLES))
        self.assertEqual(len(heard), len(SAMPLES))
        for i, (got, x) in enumerate(zip(heard, harness.floats(float_wav(SAMPLES), 44))):
            want = as_float32(x) * 0.1
            self.assertLessEqual(abs(got - want), 2.0 ** -23 * abs(want), "sample %d: %r, not %r" % (i, got, want))

    def test_the_level_survives_a_restart(self):
        program = self.start()
        program.find("slider", "Level").queryValue().currentValue = -20.0
        program.key("ctrl+q")
        self.assertEqual(program.wait_for_exit(), 0)
        program = self.start()
        self.assertEqual(program.find("slider", "Level").queryValue().currentValue, -20.0)

    def test_a_corrupt_or_unwritable_settings_file_gives_the_default_and_a_working_window(self):
        # The default is -22 dB. In the store a level out of range is not
        # taken; in the settings.ini of earlier releases, moved over once,
        # a level above the range is clamped to 0 dB, as they read it.
        store, old = self.settings_file(), harness.old_settings_path(self.dir)
        cases = {
            "corrupt": (store, lambda: open(store, "wb").write(b"\x00\xffnot a key file\n[net/pinknoisegen/Pin"),
                        -22.0),
            "out of range": (store, lambda: harness.write_kept_settings(self.dir, level=12.0), -22.0),
            "not a number": (store, lambda: harness.write_kept_settings(self.dir, level="loud"), -22.0),
            "a folder in its place": (store, lambda: os.makedirs(store), -22.0),
            "the old file corrupt": (old, lambda: open(old, "wb").write(b"\x00\xffnot a key file\n[playback\nlevel_db"),
                                     -22.0),
            "the old file out of range": (old, lambda: open(old, "w").write("[playback]\nlevel_db=12\n"), 0.0),
            "the old file not a number": (old, lambda: open(old, "w").write("[playback]\nlevel_db=loud\n"), -22.0),
            "a folder in the old file's place": (old, lambda: os.makedirs(old), -22.0),
        }
        for name, (path, make, level) in cases.items():
            with self.subTest(name):
                # What an earlier case left (its program may have kept its settings).
                shutil.rmtree(os.path.join(self.dir, "config"), ignore_errors=True)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                make()
                program = self.start()
                self.assertEqual(program.find("slider", "Level").queryValue().currentValue, level)
                program.click("GenNoise")
                program.wait_for_status("^Saved ")
                program.wait_for_output("Return code 0")
                self.assertEqual(program.out, "\ngenPinkNoise():  Done writing WAV Header! \n"
                                              "\ngenPinkNoise(): Done writing WAV file! Real_pink_noise.wav \n"
                                              "\ngenPinkNoise(): Return code 0 \n")
                program.stop()

    def test_an_unwritable_settings_folder_changes_nothing_but_the_memory(self):
        os.makedirs(os.path.join(self.dir, "config"), exist_ok=True)
        # Where the store's folder would be (GLib's key file, the tests'
        # backend), and the program's own.
        for folder in ("glib-2.0", "pinknoise"):
            with open(os.path.join(self.dir, "config", folder), "w") as f:
                f.write("a file where the folder would be\n")
        program = self.start()
        program.find("slider", "Level").queryValue().currentValue = -12.0
        program.key("ctrl+w")
        self.assertEqual(program.wait_for_exit(), 0)
        self.assertEqual(program.out, "")
        program = self.start()
        self.assertEqual(program.find("slider", "Level").queryValue().currentValue, -22.0)


if __name__ == "__main__":
    unittest.main()
