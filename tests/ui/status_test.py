"""The status line says what happened, for every outcome, each caused for
real; read as a screen reader reads it."""
import array
import math
import os
import re
import subprocess
import unittest

import harness
from harness import NOISE_FILE, SoundServer, UiTest, float_wav, no_output_device, recording_device, wait_for


def levels_of(path):
    samples = harness.floats(open(path, "rb").read(), 44)
    total = math.fsum(x * x for x in samples)
    peak = max(abs(x) for x in samples)
    return 20 * math.log10(math.sqrt(total / len(samples))), 20 * math.log10(peak)


def mount_tmpfs(test, folder, options):
    if os.geteuid() != 0:
        test.skipTest("needs root to mount a tmpfs")
    subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", folder], check=True)
    test.cleanups.append(lambda: subprocess.run(["umount", "-l", folder]))


class StatusLine(UiTest):
    def test_at_start_without_a_file_it_says_genNoise_makes_one(self):
        program = self.start()
        self.assertEqual(program.status(), "No noise file yet in %s. GenNoise makes one." % self.dir)
        self.assertEqual(program.position_time(), "0:00 / 0:00")

    def test_at_start_with_a_file_it_says_how_long_it_is(self):
        self.write_noise_file(float_wav([0.25] * (44100 * 75 + 100)))
        program = self.start()
        self.assertEqual(program.status(), "%s in %s is ready to play, 1:15 long." % (NOISE_FILE, self.dir))

    def test_the_buttons_read_as_before(self):
        program = self.start()
        for name in ("GenNoise", "PLAY", "STOP"):
            program.find("push button", name)
        self.assertTrue(program.sensitive("push button", "GenNoise"))
        self.assertFalse(program.sensitive("push button", "STOP"), "STOP is live with nothing playing")
        program.find("slider", "Level")
        program.find("progress bar", "Playback position")

    def test_after_genNoise_it_names_the_file_the_folder_and_the_levels(self):
        program = self.start()
        program.click("GenNoise")
        # Levels in dBFS, negative ones with the true minus sign.
        match = program.wait_for_status(r"^Saved (\S+) in (.+): (\d+:\d\d) long, RMS ([+\u2212]\d+\.\d) dBFS "
                                        r"\([+\u2212]\d+\.\d dB AES\), peak ([+\u2212]\d+\.\d) dBFS\.$")
        self.assertEqual(match.group(1), NOISE_FILE)
        self.assertEqual(match.group(2), self.dir)
        self.assertEqual(match.group(3), "1:40")
        rms, peak = levels_of(os.path.join(self.dir, NOISE_FILE))
        self.assertAlmostEqual(float(match.group(4).replace("\u2212", "-")), rms, delta=0.051)
        self.assertAlmostEqual(float(match.group(5).replace("\u2212", "-")), peak, delta=0.051)
        program.wait_for_output("Return code 0")

    def test_a_read_only_folder_gives_the_system_reason_and_keeps_the_file(self):
        mount_tmpfs(self, self.dir, "size=64m")
        program = self.start()
        program.click("GenNoise")
        program.wait_for_status("^Saved ")
        before = open(os.path.join(self.dir, NOISE_FILE), "rb").read()
        subprocess.run(["mount", "-o", "remount,ro", self.dir], check=True)
        program.click("GenNoise")
        program.wait_for_status("Read-only")
        self.assertEqual(program.status(), "Could not create the new noise file in %s: Read-only file system. "
                                           "The previous file is unchanged." % self.dir)
        self.assertEqual(open(os.path.join(self.dir, NOISE_FILE), "rb").read(), before)
        program.wait_for_output("File system or Privilege Error opening file")

    def test_a_full_disk_gives_the_system_reason_and_keeps_the_file(self):
        mount_tmpfs(self, self.dir, "size=24m")
        program = self.start()
        program.click("GenNoise")
        program.wait_for_status("^Saved ")
        program.click("GenNoise")
        program.wait_for_status("No space")
        self.assertEqual(program.status(), "Could not write the new noise file in %s: No space left on device. "
                                           "The previous file is unchanged." % self.dir)
        self.assertEqual(os.path.getsize(os.path.join(self.dir, NOISE_FILE)), harness.FULL_SIZE)
        self.assertEqual(sorted(os.listdir(self.dir)), ["Real_pink_noise.wav", "config"])

    def test_play_without_a_file_names_it_and_its_folder(self):
        program = self.start(recording_device(self.dir))
        program.click("PLAY")
        program.wait_for_status("There is no")
        self.assertEqual(program.status(), "There is no %s in %s to play. GenNoise makes one." % (NOISE_FILE, self.dir))

    def test_play_without_an_output_device(self):
        self.write_noise_file(float_wav([0.5] * 100))
        program = self.start(no_output_device(self.dir))
        program.click("PLAY")
        program.wait_for_status("No sound output device")
        self.assertEqual(program.status(), "No sound output device was found. Connect one or start the sound "
                                           "server, then press PLAY again.")

    def test_play_of_a_stereo_file(self):
        self.write_noise_file(float_wav([0.5] * 200, channels=2))
        program = self.start(recording_device(self.dir))
        program.click("PLAY")
        program.wait_for_status("channels")
        self.assertEqual(program.status(), "%s has 2 channels; only a one-channel file can be played." % NOISE_FILE)

    def test_play_of_a_file_the_audio_library_cannot_open_a_stream_for(self):
        # A rate no device offers: the stream fails to open, in the
        # library's own words.
        self.write_noise_file(float_wav([0.5] * 100, rate=1))
        program = self.start(recording_device(self.dir))
        program.click("PLAY")
        program.wait_for_status("sound system")
        match = re.fullmatch(r"The sound system failed: (.+)\.", program.status())
        self.assertIsNotNone(match, program.status())
        program.wait_for_output("Unable to open PortAudio stream")
        line = re.search(r"Unable to open PortAudio stream: (.+)\n", program.out)
        self.assertIsNotNone(line, program.out)
        self.assertTrue(match.group(1).startswith(line.group(1)), (match.group(1), line.group(1)))

    def test_after_play_it_says_how_long_it_played_and_where_it_ended(self):
        self.write_noise_file(float_wav([0.5] * (44100 * 2 + 500)))
        program = self.start(recording_device(self.dir))
        program.click("PLAY")
        program.wait_for_status("^Played ")
        self.assertEqual(program.status(), "Played 0:02 of noise to the end.")
        self.assertEqual(program.position_time(), "0:02 / 0:02")
        self.assertTrue(program.sensitive("push button", "PLAY"))


    def test_a_change_made_while_paused_names_the_noise_that_now_holds(self):
        # Endless noise on a real-time sink: it never ends by itself.
        server = SoundServer()
        self.cleanups.append(server.stop)
        self.write_settings(noise="pink")
        program = self.start(server.env())
        program.click("PLAY")
        program.wait_for_status(r"^Playing Pink, endless\.\.\.$", timeout=10)
        program.key("Pause")
        program.wait_for_status(r"^Paused at \d:\d\d of Pink, endless\.$", timeout=5)
        held = re.match(r"^Paused at (\d:\d\d) ", program.status()).group(1)
        for box, item, named in (("Noise", "Brown, endless", "Brown, endless"),
                                 ("Speakers", "Wide stereo", "Brown, endless, wide stereo")):
            with self.subTest(box):
                combo = program.find("combo box", box)
                menu = combo[0]
                combo.querySelection().selectChild([menu[i].name for i in range(menu.childCount)].index(item))
                program.wait_for_status(r"^Paused at %s of %s\.$" % (held, re.escape(named)), timeout=5)
        program.key("Pause")
        program.wait_for_status(r"^Playing Brown, endless, wide stereo\.\.\.$", timeout=5)
        program.click("STOP")
        program.wait_for_output("\nplay_wave_file_o():  Endless brown noise")


if __name__ == "__main__":
    unittest.main()
