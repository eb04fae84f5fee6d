"""The window where the world around it is unkind: standard output closed or
a pipe that nobody reads, a disk that takes seconds to sync, folders whose
names are not UTF-8, are very long or refuse chmod, things at the noise
file's name that are not a noise file (at start and at PLAY), and a save
stuck on its disk when the window closes."""
import fcntl
import os
import re
import subprocess
import time
import unittest

import harness
from harness import FULL_SIZE, NOISE_FILE, UiTest, float_wav, recording_device

ANSWER_S = 1.0
GEN_LINES = ("\ngenPinkNoise():  Done writing WAV Header! \n"
             "\ngenPinkNoise(): Done writing WAV file! Real_pink_noise.wav \n"
             "\ngenPinkNoise(): Return code 0 \n")
LEVEL = r"[+\u2212]\d+\.\d dBFS"
AES = r"\([+\u2212]\d+\.\d dB AES\)"


def saved_pattern(shown_folder):
    return r"^Saved %s in %s: 1:40 long, RMS %s %s, peak %s\.$" % (re.escape(NOISE_FILE), re.escape(shown_folder),
                                                                 LEVEL, AES, LEVEL)


def preload_env(library):
    """LD_PRELOAD of one library; a build with AddressSanitizer wants its
    runtime first and is told not to mind."""
    asan = (os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
    return {"LD_PRELOAD": library, "ASAN_OPTIONS": asan}


# One class: the accessibility layer of this process stays with the first
# display's bus.
class Hostile(UiTest):
    HALF_SECOND = [0.25 - (i % 441) / 1000.0 for i in range(22050)]

    def gen_noise_and_play(self, program):
        program.click("GenNoise")
        program.wait_for_status(saved_pattern(self.dir), timeout=20)
        program.answers_within(ANSWER_S)
        self.write_noise_file(float_wav(self.HALF_SECOND))
        program.click("PLAY")
        program.wait_for_status(r"^Played 0:00 of noise to the end\.$", timeout=20)
        program.answers_within(ANSWER_S)

    def test_with_standard_output_closed_the_window_works(self):
        program = self.start(recording_device(self.dir), binary="/bin/sh",
                             args=("-c", 'exec "$0" "$@" >&-', harness.BINARY))
        # Nothing the program opened took the free descriptor.
        self.assertEqual(os.readlink("/proc/%d/fd/1" % program.process.pid), "/dev/null")
        self.gen_noise_and_play(program)
        program.key("ctrl+q")
        self.assertEqual(program.wait_for_exit(10), 0)

    def test_with_a_full_pipe_nobody_reads_the_window_works_and_every_line_follows(self):
        read_end, write_end = os.pipe()
        self.cleanups.append(lambda: os.close(read_end))
        # Full before the program writes: its first line would block.
        flags = fcntl.fcntl(write_end, fcntl.F_GETFL)
        fcntl.fcntl(write_end, fcntl.F_SETFL, flags | os.O_NONBLOCK)
        filler = 0
        try:
            while True:
                filler += os.write(write_end, b"#" * 4096)
        except BlockingIOError:
            pass
        fcntl.fcntl(write_end, fcntl.F_SETFL, flags)
        try:
            program = self.start(recording_device(self.dir), stdout=write_end)
        finally:
            os.close(write_end)
        self.gen_noise_and_play(program)
        expected = (GEN_LINES + "\nplay_wave_file_o():  PortAudio finished playing 22050 noise frames!\n").encode()
        got = b""
        deadline = time.monotonic() + 10
        while len(got) < filler + len(expected) and time.monotonic() < deadline:
            got += os.read(read_end, 65536)
        self.assertEqual(got[:filler], b"#" * filler)
        self.assertEqual(got[filler:].decode(errors="replace"), expected.decode())
        program.key("ctrl+q")
        self.assertEqual(program.wait_for_exit(10), 0)
        os.set_blocking(read_end, False)
        try:
            rest = os.read(read_end, 65536)
        except BlockingIOError:
            rest = b"(nothing, yet the pipe is open)"
        self.assertEqual(rest, b"", "more came after the lines, or the pipe was never closed")


    def test_while_a_sync_takes_seconds_the_window_answers_and_says_it_is_saving(self):
        library = os.path.join(harness.TOOLS, "libslow_fsync.so")
        self.assertTrue(os.path.exists(library), "%s is not built (target slow_fsync)" % library)
        program = self.start(preload_env(library))
        started = time.monotonic()
        program.click("GenNoise")
        program.wait_for_status("^Saving\u2026$", timeout=ANSWER_S)
        looks = 0
        while program.status() == "Saving\u2026":
            self.assertEqual(program.answers_within(ANSWER_S), "Saving\u2026")
            self.assertFalse(program.sensitive("push button", "GenNoise"), "GenNoise is live during the save")
            self.assertFalse(program.sensitive("push button", "PLAY"), "PLAY is live during the save")
            looks += 1
            self.assertLess(time.monotonic() - started, 30, "the save never ended")
            time.sleep(0.1)
        # The sync alone is made to take 3 s.
        self.assertGreater(time.monotonic() - started, 2.5)
        self.assertGreater(looks, 10)
        program.wait_for_status(saved_pattern(self.dir), timeout=ANSWER_S)
        self.assertTrue(program.sensitive("push button", "GenNoise"))
        self.assertTrue(program.sensitive("push button", "PLAY"))
        program.wait_for_output("Return code 0")
        self.assertEqual(program.out, GEN_LINES)
        self.assertEqual(os.path.getsize(os.path.join(self.dir, NOISE_FILE)), FULL_SIZE)


    def test_while_a_sync_takes_seconds_keeping_the_settings_never_freezes_the_window(self):
        library = os.path.join(harness.TOOLS, "libslow_fsync.so")
        self.assertTrue(os.path.exists(library), "%s is not built (target slow_fsync)" % library)
        program = self.start(preload_env(library))
        level = program.find("slider", "Level").queryValue()
        # The first keeps a new file, the next ones replace it.
        for db in (-10.0, -11.0, -12.0):
            level.currentValue = db
            deadline = time.monotonic() + 1.2
            while time.monotonic() < deadline:
                program.answers_within(ANSWER_S, "the window keeping its settings")
                time.sleep(0.05)
        closed = time.monotonic()
        program.key("ctrl+q")
        self.assertEqual(program.wait_for_exit(15), 0)
        self.assertLess(time.monotonic() - closed, 2.0, "closing waited for the disk")
        program = self.start()
        self.assertEqual(program.find("slider", "Level").queryValue().currentValue, -12.0)

    def save_in(self, folder, shown):
        program = self.start(cwd=folder)
        self.assertEqual(program.status(), "No noise file yet in %s. GenNoise makes one." % shown)
        program.click("GenNoise")
        program.wait_for_status("^(Saved|Could not)", timeout=20)
        self.assertRegex(program.status(), saved_pattern(shown))
        self.assertEqual(os.path.getsize(os.path.join(os.fsencode(folder), os.fsencode(NOISE_FILE))), FULL_SIZE)
        program.stop()
        self.programs.remove(program)

    def test_genNoise_saves_in_unusual_folders_and_says_so_in_a_whole_sentence(self):
        base = os.fsencode(self.dir)
        long = os.path.join(base, *[b"%02d-" % i + b"n" * 80 for i in range(13)])
        cases = {
            # Shown as the file manager shows it: the byte that is not UTF-8
            # as U+FFFD.
            "a name that is not UTF-8": (os.path.join(base, b"caf\xe9"), self.dir + "/caf\ufffd"),
            "a path over a kilobyte": (long, os.fsdecode(long)),
        }
        self.assertGreater(len(long), 1024)
        for name, (folder, shown) in cases.items():
            with self.subTest(name):
                os.makedirs(folder)
                self.save_in(folder, shown)

    def test_genNoise_saves_on_a_file_system_that_refuses_chmod(self):
        source, mount = os.path.join(self.dir, "source"), os.path.join(self.dir, "mount")
        os.makedirs(source)
        os.makedirs(mount)
        try:
            made = subprocess.run(["bindfs", "--chmod-deny", source, mount], capture_output=True, text=True,
                                  timeout=20)
        except OSError as failure:
            self.skipTest("bindfs cannot run here: %s" % failure)
        if made.returncode != 0:
            self.skipTest("FUSE cannot mount here (bindfs said %r)" % made.stderr.strip())
        self.cleanups.append(lambda: subprocess.run(["umount", "-l", mount], stderr=subprocess.DEVNULL))
        probe = os.path.join(mount, "probe")
        open(probe, "w").close()
        with self.assertRaises(PermissionError, msg="the mount lets chmod through"):
            os.chmod(probe, 0o600)
        os.unlink(probe)
        self.save_in(mount, mount)
        self.assertEqual(os.path.getsize(os.path.join(source, NOISE_FILE)), FULL_SIZE)

    def test_a_failed_genNoise_without_a_previous_file_says_there_was_none(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to mount a tmpfs")
        folder = os.path.join(self.dir, "read-only")
        os.makedirs(folder)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", folder], check=True)
        self.cleanups.append(lambda: subprocess.run(["umount", "-l", folder]))
        program = self.start(cwd=folder)
        program.click("GenNoise")
        program.wait_for_status("^Could not", timeout=20)
        self.assertEqual(program.status(), "Could not create the new noise file in %s: Read-only file system. "
                                           "There was no previous file." % folder)
        self.assertFalse(os.path.exists(os.path.join(folder, NOISE_FILE)))


    def test_at_start_it_says_what_stands_at_the_noise_files_name(self):
        not_sound = r"is not a sound file that can be read: \S.*\. GenNoise replaces it with a new noise file\."

        def write(data):
            return lambda path: open(path, "wb").write(data)

        cases = {
            "a file of no bytes": (write(b""), not_sound),
            "a folder": (os.mkdir, re.escape("is a folder, not a noise file. GenNoise cannot replace it.")),
            "a FIFO": (os.mkfifo, re.escape("is not a regular file. GenNoise replaces it with a new noise file.")),
            "a link to a character device": (lambda path: os.symlink("/dev/zero", path),
                                             re.escape("is not a regular file. GenNoise replaces it with a new noise "
                                                       "file.")),
            "a text file": (write(b"these are not the samples you are looking for\n"), not_sound),
            "a stereo file": (write(float_wav([0.5] * 200, channels=2)),
                              re.escape("has 2 channels; only a one-channel file can be played. GenNoise replaces "
                                        "it with a new noise file.")),
            "2 s at 8000 samples a second": (write(float_wav([0.25] * 16000, rate=8000)),
                                             re.escape("is ready to play, 0:02 long.")),
        }
        for number, (name, (make, said)) in enumerate(cases.items()):
            with self.subTest(name):
                folder = os.path.join(self.dir, "case%d" % number)
                os.makedirs(folder)
                make(os.path.join(folder, NOISE_FILE))
                program = self.start(cwd=folder)
                status = program.status()
                self.assertRegex(status, "^%s in %s %s$" % (re.escape(NOISE_FILE), re.escape(folder), said))
                self.assertNotIn("No noise file yet", status)
                program.stop()
                self.programs.remove(program)

    def test_at_play_what_stands_at_the_noise_files_name_is_refused_with_its_line_and_the_reason(self):
        not_regular = "cannot be played: it is not a regular file."
        cases = {
            "a FIFO": (os.mkfifo, not_regular),
            "a folder": (os.mkdir, "cannot be played: Is a directory."),
            "a link to a character device": (lambda path: os.symlink("/dev/zero", path), not_regular),
        }
        for number, (name, (make, said)) in enumerate(cases.items()):
            with self.subTest(name):
                folder = os.path.join(self.dir, "case%d" % number)
                os.makedirs(folder)
                make(os.path.join(folder, NOISE_FILE))
                program = self.start(recording_device(self.dir), cwd=folder)
                program.click("PLAY")
                program.wait_for_output("Error opening wave file")
                program.wait_for_status("cannot be played", timeout=ANSWER_S)
                self.assertEqual(program.status(), "%s in %s %s" % (NOISE_FILE, folder, said))
                self.assertEqual(program.out, "\nplay_wave_file_o():  Error opening wave file\n")
                self.assertTrue(program.sensitive("push button", "PLAY"))
                closed = time.monotonic()
                program.key("ctrl+q")
                self.assertEqual(program.wait_for_exit(10), 0)
                self.assertLess(time.monotonic() - closed, 2.0)
                program.stop()
                self.programs.remove(program)

    def test_a_save_stuck_on_its_disk_is_left_behind_within_the_exit_grace(self):
        library = os.path.join(harness.TOOLS, "libslow_fsync.so")
        self.assertTrue(os.path.exists(library), "%s is not built (target slow_fsync)" % library)
        self.write_noise_file(float_wav(self.HALF_SECOND))
        before = open(os.path.join(self.dir, NOISE_FILE), "rb").read()
        program = self.start(preload_env(library))
        program.click("GenNoise")
        program.wait_for_status("^Saving\u2026$", timeout=ANSWER_S)
        closed = time.monotonic()
        program.key("ctrl+q")
        self.assertEqual(program.wait_for_exit(10), 0)
        # The sync alone is made to take 3 s.
        self.assertLess(time.monotonic() - closed, 2.0, "closing waited for the save")
        # Never half a file: the earlier one, or (had the rename come) the whole new one.
        after = open(os.path.join(self.dir, NOISE_FILE), "rb").read()
        self.assertIn(len(after), (len(before), FULL_SIZE))
        if len(after) == len(before):
            self.assertEqual(after, before)
        self.assertEqual([name for name in os.listdir(self.dir) if name.startswith(".")], [])


if __name__ == "__main__":
    unittest.main()
