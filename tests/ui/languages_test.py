"""The window in each translated language, as a user of that language and
their screen reader meet it, from the catalogues the build compiled: the
words, the mnemonics and the numbers (with the locale's decimal comma) are
the language's; the program's own names and its console stay as they are in
every language, byte for byte."""
import os
import re
import subprocess
import unittest

import harness
from harness import NOISE_FILE, UiTest, recording_device, wait_for

ENGLISH = {"LANG": "C.UTF-8"}
SIGN = "[+\u2212]"
NB = "\u00a0"
NN = "\u202f"


def level(unit="dBFS", space=" "):
    """A level in dBFS as the window writes it in a decimal-comma locale."""
    return r"%s\d+,\d%s%s" % (SIGN, space, unit)


# Each language: its environment, the locale it needs, the status line's
# name and what it says at start, its controls (role, accessible name, tooltip or None), the
# mnemonic that toggles Repeat and those that focus a control, and what
# GenNoise, PLAY and the heard level then say.
LANGUAGES = [
    {
        "name": "German", "env": {"LANGUAGE": "de", "LANG": "de_DE.UTF-8"}, "locale": ("de_DE", "UTF-8"),
        "status": "Status", "start": "Noch keine Rauschdatei in %s. GenNoise erzeugt eine.",
        "controls": [
            ("toggle button", "Pause", "Das Rauschen anhalten und beim selben Sample fortsetzen (Pause-Taste)"),
            ("check box", "Wiederholen", "Die Datei immer wieder abspielen, ohne Lücke"),
            ("spin button", "Stoppen nach",
             "Minuten Rauschen, bevor es über eine halbe Minute ausgeblendet wird und stoppt; bei 0 ohne Ende"),
            ("slider", "Lautstärke", None),
            ("progress bar", "Wiedergabeposition", None),
            ("label", "Gehörte Lautstärke", None),
            ("label", "Stoppen nach", None),
        ],
        "repeat": ("alt+w", "Wiederholen"),
        "focus": [("alt+n", ("spin button", "Stoppen nach")), ("alt+l", ("slider", "Lautstärke"))],
        "saved": r"^(\S+) in (.+) gespeichert: Länge 1:40, RMS %s \(%s\), Spitze %s\.$" % (
            level(), level("dB AES"), level()),
        "played": "1:40 Rauschen bis zum Ende abgespielt.",
        "heard": ("Gehörte Lautstärke", r"^Zu hören mit %s RMS \(%s\), Spitzen %s$" % (
            level(), level("dB AES"), level())),
    },
    {
        "name": "French", "env": {"LANGUAGE": "fr", "LANG": "fr_FR.UTF-8"}, "locale": ("fr_FR", "UTF-8"),
        "status": "État", "start": "Pas encore de fichier de bruit dans %s. GenNoise en crée un.",
        "controls": [
            ("toggle button", "Pause", "Suspendre le bruit et reprendre au même échantillon (touche Pause)"),
            ("check box", "Répéter", "Lire le fichier en boucle, sans interruption"),
            ("spin button", "Arrêter après",
             "Minutes de bruit avant un fondu d’une demi-minute et l’arrêt" + NN + "; 0 pour ne jamais arrêter"),
            ("slider", "Niveau", None),
            ("progress bar", "Position de lecture", None),
            ("label", "Niveau entendu", None),
            ("label", "Arrêter après", None),
        ],
        "repeat": ("alt+r", "Répéter"),
        "focus": [("alt+a", ("spin button", "Arrêter après")), ("alt+n", ("slider", "Niveau"))],
        "saved": r"^(\S+) enregistré dans (.+)%s: durée 1:40, RMS %s \(%s\), crête %s\.$" % (
            NB, level(space=NB), level("dB AES", space=NB), level(space=NB)),
        "played": "Lecture terminée" + NB + ": 1:40 de bruit.",
        "heard": ("Niveau entendu", r"^Entendu à %s RMS \(%s\), crêtes à %s$" % (
            level(space=NB), level("dB AES", space=NB), level(space=NB))),
    },
    {
        "name": "Spanish", "env": {"LANGUAGE": "es", "LANG": "es_ES.UTF-8"}, "locale": ("es_ES", "UTF-8"),
        "status": "Estado", "start": "Aún no hay ningún archivo de ruido en %s. GenNoise crea uno.",
        "controls": [
            ("toggle button", "Pausa", "Pausar el ruido y reanudarlo desde la misma muestra (tecla Pausa)"),
            ("check box", "Repetir", "Reproducir el archivo una y otra vez, sin cortes"),
            ("spin button", "Detener tras",
             "Minutos de ruido antes de que se desvanezca durante medio minuto y se detenga; con 0 no se detiene"),
            ("slider", "Nivel", None),
            ("progress bar", "Posición de reproducción", None),
            ("label", "Nivel de escucha", None),
            ("label", "Detener tras", None),
        ],
        "repeat": ("alt+r", "Repetir"),
        "focus": [("alt+t", ("spin button", "Detener tras")), ("alt+n", ("slider", "Nivel"))],
        "saved": r"^(\S+) guardado en (.+): dura 1:40, RMS %s \(%s\), pico %s\.$" % (
            level(), level("dB AES"), level()),
        "played": "Se reprodujo hasta el final: 1:40 de ruido.",
        "heard": ("Nivel de escucha", r"^Se oye a %s RMS \(%s\), picos a %s$" % (
            level(), level("dB AES"), level())),
    },
]


def locale_names():
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True, timeout=20).stdout.split()
    return {name.lower().replace("-", "") for name in listed}


def provide_locale(source, charset):
    """The locale a language needs, made the way a system of that language
    has it; the reason it cannot be, otherwise."""
    name = "%s.%s" % (source, charset)
    wanted = name.lower().replace("-", "")
    if wanted in locale_names():
        return None
    try:
        made = subprocess.run(["localedef", "-i", source, "-f", charset, name], capture_output=True, text=True,
                              timeout=60)
    except (OSError, subprocess.TimeoutExpired) as failure:
        return "localedef could not run: %s" % failure
    if made.returncode != 0 or wanted not in locale_names():
        return ("the %s locale is missing and localedef could not make it (install the locales package, as root): "
                "%s" % (name, (made.stderr or made.stdout).strip()))
    return None


class Languages(UiTest):
    @classmethod
    def setUpClass(cls):
        for language in LANGUAGES:
            reason = provide_locale(*language["locale"])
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

    def start_in(self, language, env=None, cwd=None):
        program = self.start(dict(env or {}, **language["env"]), cwd=cwd)
        program.status_name = language["status"]
        return program

    def test_the_window_reads_in_each_language_but_keeps_its_own_names(self):
        for language in LANGUAGES:
            with self.subTest(language["name"]):
                program = self.start_in(language)
                try:
                    self.assertEqual(program.status(), language["start"] % self.dir)
                    program.find("frame", "Pink Noise Generator")
                    for name in ("GenNoise", "PLAY", "STOP"):
                        program.find("push button", name)
                    for role, name, tooltip in language["controls"]:
                        with self.subTest(control=name):
                            control = program.find(role, name)
                            if tooltip is not None:
                                self.assertEqual(control.description, tooltip)
                finally:
                    program.stop()

    def test_each_languages_mnemonics_reach_their_controls(self):
        for language in LANGUAGES:
            with self.subTest(language["name"]):
                program = self.start_in(language)
                try:
                    keys, name = language["repeat"]
                    repeat = program.find("check box", name)
                    was_checked = repeat.getState().contains(harness.pyatspi.STATE_CHECKED)
                    program.key(keys)
                    wait_for(lambda: repeat.getState().contains(harness.pyatspi.STATE_CHECKED) != was_checked,
                             what="%s to toggle %s" % (keys, name))
                    for keys, control in language["focus"]:
                        with self.subTest(keys=keys):
                            program.key(keys)
                            wait_for(lambda: program.focused_name() == control, timeout=5,
                                     what="%s to focus %r; focus is on %r" % (keys, control, program.focused_name()))
                finally:
                    program.stop()

    def test_genNoise_and_play_speak_each_language_and_print_the_same_console_as_in_english(self):
        english = {
            "name": "English", "env": ENGLISH, "status": "Status",
            "saved": r"^Saved (\S+) in (.+): 1:40 long, RMS %s\d+\.\d dBFS \(%s\d+\.\d dB AES\), "
                     r"peak %s\d+\.\d dBFS\.$" % (SIGN, SIGN, SIGN),
            "played": "Played 1:40 of noise to the end.",
            "heard": ("Heard level", r"^Heard at %s\d+\.\d dBFS RMS \(%s\d+\.\d dB AES\), peaks %s\d+\.\d dBFS$"
                      % (SIGN, SIGN, SIGN)),
        }
        consoles = {}
        for language in [english] + LANGUAGES:
            with self.subTest(language["name"]):
                folder = os.path.join(self.dir, language["name"])
                os.mkdir(folder)
                program = self.start_in(language, recording_device(folder), folder)
                program.click("GenNoise")
                match = program.wait_for_status(language["saved"])
                self.assertEqual((match.group(1), match.group(2)), (NOISE_FILE, folder))
                program.wait_for_output("Return code")
                wait_for(lambda: program.sensitive("push button", "PLAY"), what="PLAY to be live after GenNoise")
                program.click("PLAY")
                program.wait_for_output("finished playing")
                program.wait_for_status("^" + re.escape(language["played"]) + "$")
                heard_name, heard = language["heard"]
                self.assertRegex(program.find("label", heard_name).queryText().getText(0, -1), heard)
                program.key("ctrl+q")
                self.assertEqual(program.wait_for_exit(10), 0)
                program.stop()
                consoles[language["name"]] = program.out
        self.assertIn("\ngenPinkNoise(): Return code 0 \n", consoles["English"])
        self.assertIn("\nplay_wave_file_o():  PortAudio finished playing 4410000 noise frames!\n", consoles["English"])
        for language in LANGUAGES:
            self.assertEqual(consoles[language["name"]].encode(), consoles["English"].encode(), language["name"])


if __name__ == "__main__":
    unittest.main()
