"""The program's actions as the desktop reaches them over the session bus:
started with --desktop it is the one copy and exports them, `gapplication
action` presses each as its button does, and what DescribeAll says may be
pressed is what the window lets a person press, at every step of a
session: idle, saving, playing, paused, stopping on a stalled sound
server, ended."""
import os
import re
import signal
import unittest

import harness
from desktop_bus import desktop_home, describe_all, gapplication_action
from harness import SoundServer, UiTest, wait_for
from listening import checked, pressed_in, value_of

FRAMES = 4410000
SAVED_LINES = ("\ngenPinkNoise():  Done writing WAV Header! \n"
               "\ngenPinkNoise(): Done writing WAV file! Real_pink_noise.wav \n"
               "\ngenPinkNoise(): Return code 0 \n")
STOP_LINE = r"\nplay_wave_file_o\(\):  Playback stopped after \d+ of %d noise frames\n" % FRAMES

# What the status line says in each state, and what may be pressed then:
# GenNoise, PLAY, STOP and Pause are buttons; play-pause is the Pause key's.
STATES = {
    "idle": (r"^(No noise file yet in |Saved Real_pink_noise\.wav in |Stopped at \d:\d\d of 1:40\.$)",
             {"gen-noise": True, "play": True, "stop": False, "pause": False, "play-pause": True}),
    "saving": ("^Saving\u2026$",
               {"gen-noise": False, "play": False, "stop": False, "pause": False, "play-pause": False}),
    "playing": (r"^Playing Real_pink_noise\.wav\.\.\.$",
                {"gen-noise": False, "play": False, "stop": True, "pause": True, "play-pause": True}),
    "paused": (r"^Paused at 0:\d\d of 1:40\.$",
               {"gen-noise": False, "play": True, "stop": True, "pause": True, "play-pause": True}),
    # PLAY is taken while STOP finishes (it plays then); GenNoise works
    # once the window has said that the server does not answer.
    "stopping": (r"^Stopping\.\.\.$",
                 {"gen-noise": False, "play": True, "stop": True, "pause": False, "play-pause": False}),
    "stalled": (r"^The sound server does not answer\. ",
                {"gen-noise": True, "play": True, "stop": True, "pause": False, "play-pause": False}),
}
# The buttons of the actions, as a screen reader finds them.
BUTTONS = {"gen-noise": ("push button", "GenNoise"), "play": ("push button", "PLAY"),
           "stop": ("push button", "STOP"), "pause": ("toggle button", "Pause")}
# Enabled whatever the state.
ALWAYS = ("repeat", "level", "raise", "quit")

# Long enough a save to look at: the noise file's sync and the folder's.
SLOW_SYNC_MS = 1500


class Reading:
    """One look at the program, taken while its status line stood still."""

    def __init__(self, program):
        # The status changes only as the state does: a few looks suffice.
        for _ in range(20):
            before = program.status()
            self.actions = describe_all()
            self.sensitive = {name: program.sensitive(*BUTTONS[name]) for name in BUTTONS}
            self.paused_in = pressed_in(program)
            self.repeat_checked = checked(program, "check box", "Repeat")
            self.level = value_of(program, "slider", "Level")
            self.status = program.status()
            if self.status == before:
                return
        raise AssertionError("the status never stood still; last %r" % self.status)

    def state(self):
        found = [name for name, (pattern, _) in STATES.items() if re.search(pattern, self.status)]
        return found[0] if len(found) == 1 else None

    def enabled(self):
        return {name: self.actions[name][0] for name in STATES["idle"][1]}


class DesktopActions(UiTest):
    def setUp(self):
        super().setUp()
        self.server = SoundServer()
        self.cleanups.append(self.server.stop)
        self.server.keep_sink_running()
        env, self.folder = desktop_home(self.dir)
        env.update(self.server.env())
        library = os.path.join(harness.TOOLS, "libslow_fsync.so")
        self.assertTrue(os.path.exists(library), "%s is not built (target slow_fsync)" % library)
        env.update(LD_PRELOAD=library, PINKNOISE_FSYNC_DELAY_MS=str(SLOW_SYNC_MS))
        self.program = self.start(env, args=["--desktop"])

    def reach(self, state, timeout=15.0):
        """Waits for the state; checks that the actions' flags and states
        are what the window shows, and what that state lets be pressed."""
        reading = None

        def there():
            nonlocal reading
            reading = Reading(self.program)
            return reading.state() == state
        try:
            wait_for(there, timeout, interval=0.05, what="the %s state" % state)
        except AssertionError as failure:
            raise AssertionError("%s; the status says %r" % (failure, reading.status)) from None
        self.assert_agrees(reading, state)
        return reading

    def assert_agrees(self, reading, state):
        self.assertEqual(reading.enabled(), STATES[state][1], "the actions' flags while %s" % state)
        self.assertEqual(reading.sensitive, {name: STATES[state][1][name] for name in BUTTONS},
                         "the buttons' sensitivity while %s" % state)
        for name in ALWAYS:
            self.assertTrue(reading.actions[name][0], "%s is disabled while %s" % (name, state))
        self.assertEqual(reading.actions["pause"][1], reading.paused_in, "Pause's state and its toggle while %s"
                         % state)
        self.assertEqual(reading.actions["pause"][1], state == "paused")
        self.assertEqual(reading.actions["repeat"][1], reading.repeat_checked, "Repeat's state and its check box")
        self.assertEqual(reading.actions["level"][1], reading.level, "the level's state and the slider")

    def console_after(self, seen):
        return self.program.out[seen:]

    def test_each_action_does_what_its_button_does_and_says_what_may_be_pressed(self):
        program = self.program
        self.reach("idle")
        self.assertEqual(program.status(), "No noise file yet in %s. GenNoise makes one." % self.folder)

        gapplication_action("gen-noise")
        self.reach("saving")
        self.assertTrue(SAVED_LINES.startswith(program.out), "a save under way printed %r" % program.out)
        wait_for(lambda: program.out == SAVED_LINES, timeout=20,
                 what=lambda: "GenNoise's lines; got %r" % program.out)
        program.wait_for_status(r"^Saved Real_pink_noise\.wav in %s: 1:40 long, " % re.escape(self.folder))
        self.reach("idle")

        gapplication_action("play")
        self.reach("playing")
        # Each step from where the one before left it: the first wrong one fails.
        for name, to in (("pause", "paused"), ("pause", "playing"), ("play-pause", "paused"),
                         ("play-pause", "playing"), ("pause", "paused"), ("play", "playing")):
            gapplication_action(name)
            self.reach(to)
        self.assertEqual(program.out, SAVED_LINES, "a pause or a resume printed a line")

        for on in (True, False):
            gapplication_action("repeat")
            wait_for(lambda: checked(program, "check box", "Repeat") == on, timeout=5,
                     what="the Repeat check box to show %s" % on)
            self.assertEqual(self.reach("playing").actions["repeat"][1], on)
            wait_for(lambda: re.search(r"(?m)^repeat=%s$" % str(on).lower(), self.read_settings()), timeout=5,
                     what=lambda: "repeat=%s in the settings; they say %r" % (str(on).lower(), self.read_settings()))
        gapplication_action("level", "-30.0")
        wait_for(lambda: value_of(program, "slider", "Level") == -30.0, timeout=5, what="the slider to read -30")
        self.assertEqual(self.reach("playing").actions["level"][1], -30.0)

        seen = len(program.out)
        gapplication_action("stop")
        wait_for(lambda: re.fullmatch(STOP_LINE, self.console_after(seen)), timeout=5,
                 what=lambda: "the STOP line alone; got %r" % self.console_after(seen))
        program.wait_for_status(r"^Stopped at 0:\d\d of 1:40\.$", timeout=5)
        self.reach("idle")

        # The server stalls: STOP is asked for, the worker cannot end yet.
        gapplication_action("play")
        self.reach("playing")
        # Once its stream is there: before it, a STOP has nothing to wait for.
        wait_for(lambda: harness.sink_inputs(self.server, program.process.pid), timeout=10, interval=0.02,
                 what="the stream at the server")
        self.server.signal(signal.SIGSTOP)
        self.cleanups.append(lambda: self.server.signal(signal.SIGCONT))
        seen = len(program.out)
        gapplication_action("stop")
        self.reach("stopping", timeout=5)
        self.reach("stalled", timeout=5)
        self.assertEqual(self.console_after(seen), "", "a STOP line before the worker was back")
        self.server.signal(signal.SIGCONT)
        wait_for(lambda: re.fullmatch(STOP_LINE, self.console_after(seen)), timeout=15,
                 what=lambda: "the STOP line once the server runs; got %r" % self.console_after(seen))
        self.reach("idle")

        gapplication_action("quit")
        self.assertEqual(program.wait_for_exit(10), 0)
        self.assertRegex(self.read_settings(), r"(?m)^level=-30(\.0*)?$")


if __name__ == "__main__":
    unittest.main()
