"""What the program keeps between runs, in GSettings (GLib's key file backend
in the test's private folder), written as an earlier run would, and what it
does with it: the level on the slider is the level heard from the first PLAY
on, the level keys move it, and the desktop launch works in the music folder
the user configured. The settings.ini of earlier releases is moved over once;
a change made with `gsettings` while the window is open is shown; a bad kept
value, a FIFO at a settings file's name, and a machine with neither dconf nor
a session bus leave a working window."""
import os
import re
import shutil
import subprocess
import time
import unittest

import harness
from harness import FULL_SIZE, NOISE_FILE, UiTest, float_wav, recording_device, wait_for

SAMPLES = harness.HOT_SAMPLES
payload = harness.payload
as_float32 = harness.as_float32


def write_raw_settings(folder, lines):
    path = harness.settings_path(folder)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(harness.SCHEMA_GROUP + "\n" + lines)


def write_old_settings(folder, text):
    path = harness.old_settings_path(folder)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    return path


def shown_in(program, name):
    selection = program.find("combo box", name).querySelection()
    return selection.getSelectedChild(0).name


# Within seconds, or the window is taken to hang.
PROMPTLY_S = 10


class KeptSettings(UiTest):
    def level(self, program):
        return program.find("slider", "Level").queryValue().currentValue

    def test_a_kept_level_is_heard_from_the_first_play(self):
        self.write_settings(level=-20)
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
        self.write_settings(level=-12)
        program = self.start()
        self.assertEqual(self.level(program), -12.0)
        program.find("slider", "Level").queryValue().currentValue = -15.0
        wait_for(lambda: self.level(program) == -15.0)
        program.key("ctrl+q")
        self.assertEqual(program.wait_for_exit(10), 0)
        kept = open(self.settings_file()).read()
        self.assertRegex(kept, r"(?m)^%s$" % re.escape(harness.SCHEMA_GROUP))
        self.assertRegex(kept, r"(?m)^level=-15(\.0*)?$")

    def test_a_level_that_is_not_finite_gives_the_default(self):
        for written in ("nan", "NaN", "inf", "-inf", "infinity", "-Infinity"):
            with self.subTest(written):
                write_raw_settings(self.dir, "level=%s\nrepeat=true\n" % written)
                program = self.start()
                self.assertEqual(self.level(program), -22.0)
                # The rest of the file is still read.
                self.assertTrue(program.find("check box", "Repeat").getState().contains(
                    harness.pyatspi.STATE_CHECKED))
                program.stop()
                self.programs.remove(program)

    def test_the_level_keys_make_it_louder_and_quieter(self):
        self.write_settings(level=-30)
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

    # --- the store ---

    def timer(self, program):
        return program.find("spin button", "Stop after").queryValue().currentValue

    def test_the_settings_of_earlier_releases_are_moved_over_once_and_the_old_file_left_alone(self):
        old = write_old_settings(self.dir, "[playback]\nlevel_db=-30\nrepeat=true\ntimer_minutes=100000\n"
                                           "noise=brown\nspeakers=left\nband=sub\n")
        with open(old, "rb") as f:
            before = f.read()
        program = self.start()
        self.assertEqual(self.level(program), -30.0)
        # As the old release read it: beyond the longest timer, the longest.
        self.assertEqual(self.timer(program), 720.0)
        self.assertEqual(shown_in(program, "Noise"), "Brown, endless")
        self.assertEqual(shown_in(program, "Speakers"), "Left only")
        self.assertEqual(shown_in(program, "Band"), "Subwoofer check, 20 \u2013 80 Hz")
        program.key("ctrl+q")
        self.assertEqual(program.wait_for_exit(10), 0)
        self.assertEqual(program.out, "")
        self.assertEqual(harness.gsettings(self.dir, "get", harness.SCHEMA, "level"), "-30.0")
        self.assertEqual(harness.gsettings(self.dir, "get", harness.SCHEMA, "timer-minutes"), "uint32 720")
        self.assertEqual(harness.gsettings(self.dir, "get", harness.SCHEMA, "repeat"), "true")
        self.assertEqual(harness.gsettings(self.dir, "get", harness.SCHEMA, "noise"), "'brown'")
        with open(old, "rb") as f:
            self.assertEqual(f.read(), before, "the old file was changed")
        # Read once: a later change of the old file is not taken.
        write_old_settings(self.dir, "[playback]\nlevel_db=-5\n")
        harness.gsettings(self.dir, "set", harness.SCHEMA, "level", "-31")
        program = self.start()
        self.assertEqual(self.level(program), -31.0)

    def test_a_kept_value_out_of_range_or_of_another_type_gives_the_default(self):
        cases = [
            ("level=12.0\n", -22.0, 0.0, False),
            ("level=-61.0\n", -22.0, 0.0, False),
            ("level='loud'\n", -22.0, 0.0, False),
            ("level=true\n", -22.0, 0.0, False),
            ("timer-minutes=uint32 100000\n", -22.0, 0.0, False),
            ("timer-minutes=-5\n", -22.0, 0.0, False),
            ("timer-minutes=30.5\n", -22.0, 0.0, False),
            ("repeat='yes'\n", -22.0, 0.0, False),
            ("repeat=1\n", -22.0, 0.0, False),
            ("noise=7\nlevel=-40.0\ntimer-minutes=uint32 45\nrepeat=true\n", -40.0, 45.0, True),
        ]
        for lines, level, timer, repeat in cases:
            with self.subTest(lines):
                write_raw_settings(self.dir, lines)
                program = self.start()
                self.assertEqual((self.level(program), self.timer(program)), (level, timer))
                self.assertEqual(program.find("check box", "Repeat").getState().contains(
                    harness.pyatspi.STATE_CHECKED), repeat)
                self.assertEqual(shown_in(program, "Noise"), "Pink noise file")
                program.key("ctrl+q")
                self.assertEqual(program.wait_for_exit(10), 0)
                self.assertEqual(program.out, "")
                self.assertNotIn("CRITICAL", program.err)
                self.programs.remove(program)
                # The file says what was read: a bad value is gone, the
                # rest stays.
                kept = self.read_settings()
                if not repeat:
                    self.assertNotIn("\n" + lines.split("=")[0] + "=", kept)
                # A name this release does not know stays for the one that
                # knows it.
                for line in lines.splitlines()[0 if repeat else 1:]:
                    self.assertIn("\n" + line + "\n", kept)

    def test_gsettings_set_while_the_window_is_open_moves_the_controls(self):
        program = self.start()
        self.assertEqual(self.level(program), -22.0)
        steps = [
            ("level", "-30", lambda: self.level(program) == -30.0),
            ("timer-minutes", "45", lambda: self.timer(program) == 45.0),
            ("noise", "'brown'", lambda: shown_in(program, "Noise") == "Brown, endless"),
            ("band", "'speaker'", lambda: shown_in(program, "Band").startswith("Speaker check")),
            ("repeat", "true", lambda: True),
            # A name this release does not know: the default.
            ("noise", "'purple'", lambda: shown_in(program, "Noise") == "Pink noise file"),
        ]
        for key, value, shows in steps:
            harness.gsettings(self.dir, "set", harness.SCHEMA, key, value)
            wait_for(shows, timeout=5, what="the window to show %s %s" % (key, value))
        # And the other way: the slider moved here is what gsettings reads.
        program.find("slider", "Level").queryValue().currentValue = -12.0
        wait_for(lambda: harness.gsettings(self.dir, "get", harness.SCHEMA, "level") == "-12.0", timeout=5,
                 what="gsettings to read the level set in the window")
        self.assertEqual(program.out, "")

    def test_without_dconf_and_without_a_session_bus_the_settings_are_kept_in_the_programs_own_folder(self):
        no_modules = os.path.join(self.dir, "no-gio-modules")
        os.makedirs(no_modules)
        alone = {"GSETTINGS_BACKEND": None, "GIO_MODULE_DIR": no_modules,
                 "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.dir, "no-bus"), "NO_AT_BRIDGE": "1"}
        program = harness.WindowOnly(self.display.x.display, self.dir, dict(harness.private_config(self.dir), **alone))
        self.programs.append(program)
        program.key("alt+l")
        # Home: the slider's lowest, -60 dB.
        for _ in range(3):
            program.key("Home")
        own = os.path.join(self.dir, "config", "pinknoise", "keyfile")
        wait_for(lambda: os.path.exists(own) and re.search(r"(?m)^level=-60(\.0*)?$", open(own).read()), timeout=5,
                 what="the level kept in %s" % own)
        program.key("ctrl+q")
        self.assertEqual(program.wait_for_exit(10), 0)
        self.assertEqual(program.out, "")
        self.assertFalse(os.path.exists(self.settings_file()), "kept in GLib's own key file")
        # Read back there, on a machine with a bus but still no dconf.
        program = self.start({"GSETTINGS_BACKEND": None, "GIO_MODULE_DIR": no_modules})
        self.assertEqual(self.level(program), -60.0)

    def test_a_fifo_at_a_settings_files_name_is_left_alone_and_the_window_and_export_work(self):
        own = os.path.join(self.dir, "config", "pinknoise", "keyfile")
        cases = {
            "the old file": (harness.old_settings_path(self.dir), {}),
            "GLib's key file": (self.settings_file(), {}),
            "the program's own key file": (own, {"GSETTINGS_BACKEND": None,
                                                 "GIO_MODULE_DIR": os.path.join(self.dir, "no-gio-modules")}),
        }
        os.makedirs(os.path.join(self.dir, "no-gio-modules"))
        for name, (path, env) in cases.items():
            with self.subTest(name):
                shutil.rmtree(os.path.join(self.dir, "config"), ignore_errors=True)
                os.makedirs(os.path.dirname(path))
                os.mkfifo(path)
                started = time.monotonic()
                program = self.start(env)
                self.assertEqual(self.level(program), -22.0)
                program.key("ctrl+q")
                self.assertEqual(program.wait_for_exit(10), 0)
                self.programs.remove(program)
                environment = dict(os.environ, **harness.private_config(self.dir))
                environment.update(env)
                environment = {k: v for k, v in environment.items() if v is not None}
                exported = subprocess.run([harness.BINARY, "--export", os.path.join(self.dir, "out.flac"),
                                           "--minutes", "0.01"], env=environment, timeout=PROMPTLY_S,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
                self.assertEqual(exported.returncode, 0, exported.stderr)
                self.assertRegex(exported.stdout, r"^Wrote ")
                self.assertLess(time.monotonic() - started, 2 * PROMPTLY_S)
                self.assertTrue(os.path.exists(path) and not os.path.isfile(path), "the FIFO was replaced")


if __name__ == "__main__":
    unittest.main()
