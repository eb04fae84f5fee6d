"""A surround layout's speakers as the desktop steps them: `gapplication
action next-speaker` and `previous-speaker`, the media controls' Next and
Previous (`playerctl next`, `playerctl previous`) and Alt+Right and
Alt+Left in the window each move the Speaker box one speaker clockwise or
back, round the end; the action's state, the box, the kept setting and
MPRIS's CanGoNext and CanGoPrevious agree at every step, and without a
layout there is nothing to step."""
import os
import re
import unittest

import harness

from desktop_bus import APP_ID, desktop_home, describe_all, gapplication_action, playerctl, run
from harness import UiTest, no_sound_server, wait_for

MPRIS_PATH = "/org/mpris/MediaPlayer2"
PLAYER_INTERFACE = "org.mpris.MediaPlayer2.Player"


def mpris_property(name):
    out = run(["gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.pinknoise", "--object-path",
               MPRIS_PATH, "--method", "org.freedesktop.DBus.Properties.Get", PLAYER_INTERFACE, name]).stdout
    return out.strip()


def shown(program, name):
    selection = program.find("combo box", name).querySelection()
    names = [selection.getSelectedChild(i).name for i in range(selection.nSelectedChildren)]
    return names[0] if len(names) == 1 else names


class SpeakerSteps(UiTest):
    def start_with(self, device=None, **settings):
        self.write_settings(**settings)
        env, _ = desktop_home(self.dir)
        env.update(device or no_sound_server(self.dir))
        program = self.start(env, args=["--desktop"])
        wait_for(lambda: run(["gdbus", "introspect", "--session", "--dest", APP_ID, "--object-path",
                              "/net/pinknoisegen/PinkNoise"], check=False).returncode == 0, timeout=15,
                 what="the program's actions on the bus")
        return program

    def expect_speaker(self, program, word, label):
        wait_for(lambda: shown(program, "Speaker") == label, timeout=5,
                 what=lambda: "the Speaker box to show %r; it shows %r" % (label, shown(program, "Speaker")))
        self.assertEqual(describe_all()["speaker"][1], word)
        wait_for(lambda: re.search(r"(?m)^speaker='%s'$" % word, self.read_settings()), timeout=5,
                 what=lambda: "speaker='%s' kept; the settings say %r" % (word, self.read_settings()))

    def test_every_way_steps_clockwise_and_round(self):
        program = self.start_with(speakers="7.1", speaker="front-left")
        self.expect_speaker(program, "front-left", "Front left")
        self.assertEqual(mpris_property("CanGoNext"), "(<true>,)")
        self.assertEqual(mpris_property("CanGoPrevious"), "(<true>,)")
        actions = describe_all()
        self.assertTrue(actions["next-speaker"][0])
        self.assertTrue(actions["previous-speaker"][0])
        steps = [
            (lambda: gapplication_action("next-speaker"), "center", "Centre"),
            (lambda: playerctl("next"), "front-right", "Front right"),
            (lambda: program.key("alt+Right"), "side-right", "Side right"),
            (lambda: playerctl("previous"), "front-right", "Front right"),
            (lambda: gapplication_action("previous-speaker"), "center", "Centre"),
            (lambda: program.key("alt+Left"), "front-left", "Front left"),
            (lambda: gapplication_action("previous-speaker"), "lfe", "Subwoofer (LFE)"),
            (lambda: playerctl("next"), "front-left", "Front left"),
        ]
        for step, word, label in steps:
            with self.subTest(word):
                step()
                self.expect_speaker(program, word, label)
        # The LFE's band is said beside the box.
        note = program.find("label", "The subwoofer (LFE) plays the subwoofer band, 20 \u2013 80 Hz, whatever the Band.")
        self.assertTrue(note.getState().contains(harness.pyatspi.STATE_SHOWING))

    def test_without_a_layout_there_is_no_speaker_to_step(self):
        program = self.start_with(speakers="wide")
        self.assertEqual(mpris_property("CanGoNext"), "(<false>,)")
        self.assertEqual(mpris_property("CanGoPrevious"), "(<false>,)")
        actions = describe_all()
        self.assertFalse(actions["next-speaker"][0])
        self.assertFalse(actions["previous-speaker"][0])
        # playerctl offers no Next without CanGoNext; a client that calls
        # it anyway moves nothing.
        self.assertEqual(playerctl("next", check=False), "")
        run(["gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.pinknoise", "--object-path",
             MPRIS_PATH, "--method", PLAYER_INTERFACE + ".Next"])
        gapplication_action("speakers", "'5.1'")
        wait_for(lambda: describe_all()["next-speaker"][0], timeout=5, what="next-speaker enabled with 5.1")
        wait_for(lambda: mpris_property("CanGoNext") == "(<true>,)", timeout=5, what="CanGoNext with 5.1")
        # The Next before the layout moved nothing.
        self.expect_speaker(program, "front-left", "Front left")


    def test_a_device_with_too_few_channels_plays_nothing_and_offers_both_again(self):
        # Two channels at the most: ALSA's multi plugin takes exactly as
        # many as it binds.
        conf = os.path.join(self.dir, "alsa-two.conf")
        with open(conf, "w") as f:
            f.write('pcm.rec { type file slave.pcm { type null } file "%s" format "raw" }\n'
                    'pcm.!default { type multi slaves.a.pcm "rec" slaves.a.channels 2 bindings.0.slave a '
                    'bindings.0.channel 0 bindings.1.slave a bindings.1.channel 1 }\n'
                    % os.path.join(self.dir, "played.raw"))
        program = self.start_with(no_sound_server(self.dir, {"ALSA_CONFIG_PATH": conf}), noise="pink", speakers="7.1",
                                  speaker="center")
        gapplication_action("play")
        program.wait_for_status(r"^The sound output takes only 2 channels, too few for 7\.1 surround: nothing was "
                                r"played\. Speakers are back on Both\.$")
        wait_for(lambda: shown(program, "Speakers") == "Both", timeout=5,
                 what=lambda: "the Speakers box back on Both; it shows %r" % shown(program, "Speakers"))
        self.assertIn("\nplay_wave_file_o():  Error: The default output device cannot play 8 channels for 7.1 "
                      "(it takes 2)\n", program.out)
        self.assertFalse(program.find("combo box", "Speaker").getState().contains(harness.pyatspi.STATE_SHOWING))
        wait_for(lambda: re.search(r"(?m)^speakers='both'$", self.read_settings()), timeout=5,
                 what=lambda: "speakers='both' kept; the settings say %r" % self.read_settings())
        played = os.path.join(self.dir, "played.raw")
        self.assertFalse(os.path.exists(played) and any(open(played, "rb").read()), "something was played")


if __name__ == "__main__":
    unittest.main()
