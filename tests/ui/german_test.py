"""The window in German, as a German-speaking user and their screen reader
meet it, from the catalogue the build compiled; the program's own names and
its console stay as they are in every language."""
import os
import re
import subprocess
import unittest

import harness
from harness import NOISE_FILE, UiTest, recording_device, wait_for

GERMAN = {"LANGUAGE": "de", "LANG": "de_DE.UTF-8"}
ENGLISH = {"LANG": "C.UTF-8"}
LOCALE = "de_DE.UTF-8"
MINUS = "[+\u2212]"


def locale_names():
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True, timeout=20).stdout.split()
    return {name.lower().replace("-", "") for name in listed}


def provide_german_locale():
    """The locale the program needs, made the way a German system has it;
    the reason it cannot be, otherwise."""
    if "de_de.utf8" in locale_names():
        return None
    try:
        made = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", LOCALE], capture_output=True, text=True,
                              timeout=60)
    except (OSError, subprocess.TimeoutExpired) as failure:
        return "localedef could not run: %s" % failure
    if made.returncode != 0 or "de_de.utf8" not in locale_names():
        return ("the %s locale is missing and localedef could not make it (install the locales package, as root): "
                "%s" % (LOCALE, (made.stderr or made.stdout).strip()))
    return None


class German(UiTest):
    @classmethod
    def setUpClass(cls):
        reason = provide_german_locale()
        if reason is not None:
            raise unittest.SkipTest(reason)
        # Whatever the test runner's own locale says would outrank LANG.
        cls.saved_environment = {name: value for name, value in os.environ.items()
                                 if name.startswith("LC_") or name == "LANGUAGE"}
        for name in cls.saved_environment:
            del os.environ[name]
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        os.environ.update(cls.saved_environment)

    def test_the_window_reads_in_german_but_keeps_its_own_names(self):
        program = self.start(GERMAN)
        self.assertEqual(program.status(), "Noch keine Rauschdatei in %s. GenNoise erzeugt eine." % self.dir)
        program.find("frame", "Pink Noise Generator")
        for name in ("GenNoise", "PLAY", "STOP"):
            program.find("push button", name)
        controls = [
            ("toggle button", "Pause", "Das Rauschen anhalten und beim selben Sample fortsetzen (Pause-Taste)"),
            ("check box", "Wiederholen", "Die Datei immer wieder abspielen, ohne Lücke"),
            ("spin button", "Stoppen nach",
             "Minuten Rauschen, bevor es über eine halbe Minute ausgeblendet wird und stoppt; bei 0 ohne Ende"),
            ("slider", "Lautstärke", None),
            ("progress bar", "Wiedergabeposition", None),
            ("label", "Gehörte Lautstärke", None),
            ("label", "Stoppen nach", None),
        ]
        for role, name, tooltip in controls:
            with self.subTest(control=name):
                control = program.find(role, name)
                if tooltip is not None:
                    self.assertEqual(control.description, tooltip)

    def test_the_german_mnemonics_reach_their_controls(self):
        program = self.start(GERMAN)
        repeat = program.find("check box", "Wiederholen")
        was_checked = repeat.getState().contains(harness.pyatspi.STATE_CHECKED)
        program.key("alt+w")
        wait_for(lambda: repeat.getState().contains(harness.pyatspi.STATE_CHECKED) != was_checked,
                 what="Alt+W to toggle Wiederholen")
        for keys, control in (("alt+n", ("spin button", "Stoppen nach")), ("alt+l", ("slider", "Lautstärke"))):
            with self.subTest(keys=keys):
                program.key(keys)
                wait_for(lambda: program.focused_name() == control, timeout=5,
                         what="%s to focus %r; focus is on %r" % (keys, control, program.focused_name()))

    def test_genNoise_and_play_speak_german_and_print_the_same_console_as_in_english(self):
        runs = [
            ("English", ENGLISH,
             r"^Saved (\S+) in (.+): 1:40 long, RMS %s\d+\.\d dBFS, peak %s\d+\.\d dBFS\.$" % (MINUS, MINUS),
             "Played 1:40 of noise to the end.", "Heard level",
             r"^Heard at %s\d+\.\d dBFS RMS, peaks %s\d+\.\d dBFS$" % (MINUS, MINUS)),
            ("German", GERMAN,
             r"^(\S+) in (.+) gespeichert: Länge 1:40, RMS %s\d+,\d dBFS, Spitze %s\d+,\d dBFS\.$" % (MINUS, MINUS),
             "1:40 Rauschen bis zum Ende abgespielt.", "Gehörte Lautstärke",
             r"^Zu hören mit %s\d+,\d dBFS RMS, Spitzen %s\d+,\d dBFS$" % (MINUS, MINUS)),
        ]
        consoles = {}
        for language, env, saved, played, heard_name, heard in runs:
            folder = os.path.join(self.dir, language)
            os.mkdir(folder)
            program = self.start(dict(recording_device(folder), **env), cwd=folder)
            program.click("GenNoise")
            match = program.wait_for_status(saved)
            self.assertEqual((match.group(1), match.group(2)), (NOISE_FILE, folder))
            program.wait_for_output("Return code")
            wait_for(lambda: program.sensitive("push button", "PLAY"), what="PLAY to be live after GenNoise")
            program.click("PLAY")
            program.wait_for_output("finished playing")
            program.wait_for_status("^" + re.escape(played) + "$")
            heard_level = program.find("label", heard_name)
            self.assertRegex(heard_level.queryText().getText(0, -1), heard)
            program.key("ctrl+q")
            self.assertEqual(program.wait_for_exit(10), 0)
            program.stop()
            consoles[language] = program.out
        self.assertIn("\ngenPinkNoise(): Return code 0 \n", consoles["English"])
        self.assertIn("\nplay_wave_file_o():  PortAudio finished playing 4410000 noise frames!\n", consoles["English"])
        self.assertEqual(consoles["German"].encode(), consoles["English"].encode())


if __name__ == "__main__":
    unittest.main()
