"""How the program ends when it is not closed from its window, and what a
launch does while a first copy is on its way out: SIGINT, SIGTERM and
SIGHUP end it as its close button does, a lost X display still prints
STOP's line and keeps the settings, a --desktop launch while the first
copy's window is gone (a stalled STOP or a save still under way) opens the
window again, and the command line's small faults are told plainly."""
import os
import re
import signal
import subprocess
import time
import unittest

import harness
import listening
from desktop_bus import desktop_home, gapplication_action
from harness import SoundServer, XServer, float_wav, wait_for
from listening import RATE, ListeningTest, value_of

SECONDS = 20
STOP_LINE = r"\nplay_wave_file_o\(\):  Playback stopped after \d+ of %d noise frames\n" % (SECONDS * RATE)
PLAYING = r"^Playing Real_pink_noise\.wav\.\.\.$"
TITLE = "Pink Noise Generator"
# The ways out that a dialog or a list held open must not stop.
WAYS_OUT = {"SIGTERM": lambda program: program.process.send_signal(signal.SIGTERM),
            "quit": lambda program: gapplication_action("quit")}


def assert_level_kept(test, db):
    test.assertRegex(test.read_settings(), r"(?m)^level=%d(\.0*)?$" % db)


class Endings(ListeningTest):
    def setUp(self):
        super().setUp()
        self.server = SoundServer()
        self.cleanups.append(self.server.stop)
        self.server.keep_sink_running()
        self.write_noise_file(float_wav([0.1] * (SECONDS * RATE)))

    def play_and_move_the_level(self, program, keys):
        """PLAY, then the level keys on the slider; returns the level they
        set, once the slider shows it."""
        before = value_of(program, "slider", "Level")
        program.click("PLAY")
        program.wait_for_status(PLAYING, timeout=5)
        program.key("alt+l")
        for key in keys:
            program.key(key)
        level = before + keys.count("Up") - keys.count("Down")
        wait_for(lambda: value_of(program, "slider", "Level") == level, timeout=5,
                 what=lambda: "the slider at %g dB; it reads %g" % (level, value_of(program, "slider", "Level")))
        return level

    def desktop_with_a_noise_file(self):
        """A desktop's environment, with the noise file in its folder."""
        env, folder = desktop_home(self.dir)
        env.update(self.server.env())
        os.makedirs(folder)
        self.write_noise_file(float_wav([0.1] * (SECONDS * RATE)), folder)
        return env

    def test_each_signal_ends_it_as_closing_does(self):
        # Each from where the one before left the level: a change that was
        # not kept shows.
        for number, keys in ((signal.SIGINT, ["Up"]), (signal.SIGTERM, ["Up", "Up"]), (signal.SIGHUP, ["Down"])):
            with self.subTest(signal.Signals(number).name):
                program = self.start(self.server.env())
                level = self.play_and_move_the_level(program, keys)
                # Right away: the settings wait a moment to settle, the
                # signal does not.
                program.process.send_signal(number)
                self.assertEqual(program.wait_for_exit(10), 0, "ended by %s; its standard error: %r"
                                 % (signal.Signals(number).name, program.err[-2000:]))
                self.assertRegex(program.out, "^%s$" % STOP_LINE)
                assert_level_kept(self, level)

    def test_a_signal_or_quit_while_the_save_as_dialog_is_open_ends_it_as_closing_does(self):
        # Each way out, and the same way without the dialog beside it: the
        # dialog may neither keep the program nor make it slower to end.
        env = self.desktop_with_a_noise_file()
        level = -30
        for name, end in WAYS_OUT.items():
            took = {}
            for dialog in (False, True):
                with self.subTest(name, dialog=dialog):
                    program = self.start(env, args=["--desktop"])
                    gapplication_action("play")
                    program.wait_for_status(PLAYING, timeout=5)
                    # A change not yet kept, to be kept on the way out.
                    level += 1
                    gapplication_action("level", "%d.0" % level)
                    wait_for(lambda: value_of(program, "slider", "Level") == level, timeout=5,
                             what="the slider at %d dB" % level)
                    if dialog:
                        gapplication_action("save-as")
                        wait_for(lambda: self.file_chooser(program), timeout=10, what="the Save As dialog")
                    started = time.monotonic()
                    end(program)
                    try:
                        status = program.wait_for_exit(10)
                    except subprocess.TimeoutExpired:
                        raise AssertionError("still running 10 s after %s; its console: %r" % (name, program.out))
                    took[dialog] = time.monotonic() - started
                    self.assertEqual(status, 0, "its standard error: %r" % program.err[-2000:])
                    self.assertRegex(program.out, "^%s$" % STOP_LINE)
                    self.assertEqual(program.err, "")
                    assert_level_kept(self, level)
            # A bound, not a measure: the way out without the dialog waits
            # for STOP's fade, as the one with it must.
            if len(took) == 2:
                self.assertLess(took[True], took[False] + 1.0, "ended in %.2f s with the dialog, %.2f s without"
                                % (took[True], took[False]))

    def test_a_signal_or_quit_while_a_list_is_open_ends_it_as_closing_does(self):
        # A box's list dropped down by a click holds every event while it is
        # up: the way out must put it away, not wait for it.
        env = self.desktop_with_a_noise_file()
        for name, end in WAYS_OUT.items():
            with self.subTest(name):
                program = self.start(env, args=["--desktop"])
                gapplication_action("play")
                program.wait_for_status(PLAYING, timeout=5)
                combo = program.find("combo box", "Noise")
                box = combo.queryComponent().getExtents(harness.pyatspi.DESKTOP_COORDS)
                harness.xdotool(program.display, "mousemove", "--sync", box.x + box.width // 2,
                                box.y + box.height // 2, "click", 1)
                listed = lambda: combo[0].getState().contains(harness.pyatspi.STATE_SHOWING)
                wait_for(listed, timeout=5, what="the Noise box's list to drop down")
                end(program)
                try:
                    status = program.wait_for_exit(10)
                except subprocess.TimeoutExpired:
                    raise AssertionError("still running 10 s after %s with a list open; its console: %r"
                                         % (name, program.out))
                self.assertEqual(status, 0, "its standard error: %r" % program.err[-2000:])
                self.assertRegex(program.out, "^%s$" % STOP_LINE)

    def file_chooser(self, program):
        for i in range(program.app.childCount):
            child = program.app[i]
            if child is not None and child.getRoleName() == "file chooser":
                return child
        return None

    def test_a_lost_display_still_prints_the_stop_line_and_keeps_the_settings(self):
        own = XServer()
        self.cleanups.append(lambda: own.process.poll() is None and own.stop())
        environment = harness.private_config(self.dir)
        environment.update(self.server.env())
        program = harness.Program(own.display, self.dir, environment)
        self.programs.append(program)
        level = self.play_and_move_the_level(program, ["Down", "Down"])
        own.stop()
        started = time.monotonic()
        status = program.wait_for_exit(10)
        self.assertLess(time.monotonic() - started, 5.0, "the program lingered without its display")
        self.assertNotEqual(status, 0, "a lost display is no clean end")
        self.assertRegex(program.out, "^%s$" % STOP_LINE)
        assert_level_kept(self, level)


class DesktopLaunchWhileClosing(ListeningTest):
    def visible_windows(self, pid):
        try:
            return harness.xdotool(self.display.x.display, "search", "--all", "--onlyvisible", "--pid", pid,
                                   "--name", "^%s$" % TITLE).split()
        except subprocess.CalledProcessError:
            return []

    def frames(self, program):
        """The program's windows as a screen reader lists them."""
        found = []
        for i in range(program.app.childCount):
            child = program.app[i]
            if child is not None and child.getRoleName() == "frame" and child.name == TITLE and \
                    child.getState().contains(harness.pyatspi.STATE_SHOWING):
                found.append(child)
        return found

    def launch_again(self, env):
        """A second `pinknoise --desktop`; its exit status, or None if it
        did not return (it became a copy of its own)."""
        environment = dict(os.environ, DISPLAY=self.display.x.display, **harness.private_config(self.dir))
        environment.update(env)
        harness.allow_preloading(environment)
        again = subprocess.Popen([harness.BINARY, "--desktop"], env=environment, cwd=self.dir,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            out, err = again.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            again.kill()
            again.communicate()
            return None, ""
        return again.returncode, out + err

    def test_a_desktop_launch_while_the_first_copy_closes_opens_its_window_again(self):
        server = SoundServer()
        self.cleanups.append(server.stop)
        server.keep_sink_running()
        library = os.path.join(harness.TOOLS, "libslow_fsync.so")
        self.assertTrue(os.path.exists(library), "%s is not built (target slow_fsync)" % library)

        def stalled_stop(program):
            program.click("PLAY")
            program.wait_for_status(PLAYING, timeout=5)
            server.signal(signal.SIGSTOP)

        def save(program):
            program.click("GenNoise")
            program.wait_for_status("^Saving\u2026$", timeout=5)

        def not_answering(program):
            # As after a STOP pressed in the window: it says so, and GenNoise works.
            program.wait_for_status(r"^The sound server does not answer\. ", timeout=3)
            self.assertTrue(program.sensitive("push button", "GenNoise"), "GenNoise is greyed")

        def saving(program):
            self.assertEqual(program.status(), "Saving\u2026")
            self.assertFalse(program.sensitive("push button", "GenNoise"))

        # What keeps the first copy from ending once its window is gone, what
        # the window opened again says meanwhile, and what lets it end.
        cases = {"a stalled STOP": (stalled_stop, not_answering, lambda: server.signal(signal.SIGCONT), STOP_LINE),
                 "a save under way": (save, saving, lambda: None, None)}
        for name, (busy, meanwhile, release, line) in cases.items():
            with self.subTest(name):
                env, folder = desktop_home(self.dir, name.replace(" ", "-"))
                env.update(server.env(), LD_PRELOAD=library, PINKNOISE_FSYNC_DELAY_MS="3000")
                os.makedirs(folder)
                self.write_noise_file(float_wav([0.1] * (SECONDS * RATE)), folder)
                first = self.start(env, args=["--desktop"])
                try:
                    busy(first)
                    first.key("ctrl+q")
                    wait_for(lambda: not self.visible_windows(first.process.pid), timeout=5,
                             what="the first window to close")
                    self.assertIsNone(first.process.poll(), "the first copy ended before the second launch")
                    status, said = self.launch_again(env)
                    self.assertEqual(status, 0, "the second launch (it said %r)" % said)
                    wait_for(lambda: len(self.frames(first)) == 1, timeout=5,
                             what=lambda: "a window of the first copy; it has %d" % len(self.frames(first)))
                    self.assertEqual(len(self.visible_windows(first.process.pid)), 1)
                    # The controls of the new window, not those of the one closed.
                    first.__dict__.pop("_found", None)
                    meanwhile(first)
                    release()
                    if line is not None:
                        wait_for(lambda: re.fullmatch(line, first.out), timeout=10,
                                 what=lambda: "STOP's line alone; got %r" % first.out)
                    else:
                        first.wait_for_output("Return code 0", timeout=20)
                    first.window = listening.window_of(first.display, first.process.pid)
                    first.key("ctrl+q")
                    self.assertEqual(first.wait_for_exit(10), 0)
                finally:
                    server.signal(signal.SIGCONT)
                    first.stop()


class CommandLineFaults(ListeningTest):
    """What is wrong is said before any window: a display is there to be
    used, and --help and --version need none."""

    def run_program(self, args, stdout=subprocess.PIPE, display=True):
        env = dict(os.environ, HOME=os.path.join(self.dir, "home"), XDG_CONFIG_HOME=os.path.join(self.dir, "config"))
        if display:
            env["DISPLAY"] = self.display.x.display
        else:
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
        try:
            return subprocess.run([harness.BINARY] + args, env=env, cwd=self.dir, stdout=stdout,
                                  stderr=subprocess.PIPE, text=True, timeout=10)
        except subprocess.TimeoutExpired:
            raise AssertionError("pinknoise %s did not end: it opened its window" % " ".join(args)) from None

    def test_a_file_on_the_command_line_is_refused_in_one_line(self):
        open(os.path.join(self.dir, "noise.wav"), "wb").close()
        for args in (["somefile"], ["noise.wav"], ["one", "two"], ["--desktop", "somefile"]):
            with self.subTest(" ".join(args)):
                done = self.run_program(args)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(done.stdout, "")
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertRegex(lines[0], r"^pinknoise: .*takes no files")
                self.assertEqual(sorted(os.listdir(self.dir)), ["noise.wav"], "it made files or folders")

    def test_help_and_version_into_a_full_device_fail(self):
        for option in ("--help", "--version"):
            with self.subTest(option):
                with open("/dev/full", "w") as full:
                    done = self.run_program([option], stdout=full, display=False)
                self.assertEqual(done.returncode, 1, done.stderr)
                # And into a device that takes it, they succeed.
                self.assertEqual(self.run_program([option], display=False).returncode, 0)


def tearDownModule():
    listening.stop_display()


if __name__ == "__main__":
    unittest.main()
