"""The program among the desktop's parts: its media controls as playerctl
drives them, the suspend it holds off while the noise plays, its command
line without a display, a start without a session bus, and --desktop
presenting the copy that runs."""
import os
import re
import subprocess
import time
import unittest

import harness
import listening
from harness import FULL_SIZE, NOISE_FILE, SoundServer, float_wav, no_sound_server, recording_device, wait_for
from listening import (RATE, ListeningTest, click_control, position_fraction, pressed_in, steady, window_of,
                       write_settings)

PLAYING = "^Playing Real_pink_noise\\.wav\\.\\.\\.$"
TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
ALARMING = re.compile(r"CRITICAL|WARNING|Warning|[Ee]rror|assert|Gtk-|GLib|GApplication|dbus|D-Bus")


def project_version():
    with open(os.path.join(TOP, "CMakeLists.txt")) as f:
        return re.search(r"project\(pinknoise\s+VERSION\s+(\d+\.\d+\.\d+)", f.read()).group(1)


def playerctl(*args, check=True):
    result = subprocess.run(["playerctl"] + list(args), capture_output=True, text=True, timeout=10)
    if check and result.returncode != 0:
        raise AssertionError("playerctl %s failed with %d: %r" % (" ".join(args), result.returncode, result.stderr))
    return result.stdout.strip()


def players():
    return set(playerctl("-l", check=False).split())


def position_us(player):
    return round(float(playerctl("-p", player, "position")) * 1e6)


class MediaControls(ListeningTest):
    """playerctl on the test's session bus; the noise on a real-time sink."""

    SECONDS = 20

    def setUp(self):
        super().setUp()
        self.server = SoundServer()
        self.cleanups.append(self.server.stop)
        self.server.keep_sink_running()

    def start_with_file(self, folder=None):
        folder = folder or self.dir
        os.makedirs(folder, exist_ok=True)
        self.write_noise_file(float_wav([0.1] * (self.SECONDS * RATE)), folder)
        return self.start(self.server.env(), cwd=folder)

    def what_it_shows(self, program, player="pinknoise"):
        """The window's buttons, its status and the player's status."""
        wait_for(lambda: program.sensitive("push button", "STOP"), timeout=5, what="playback to start")
        wait_for(lambda: playerctl("-p", player, "status") == "Playing", timeout=5, what="the player to say Playing")
        return {name: program.sensitive("push button", name) for name in ("GenNoise", "PLAY", "STOP")}, \
            program.status(), playerctl("-p", player, "status")

    def assert_moves(self, program, player):
        bar, at = position_fraction(program), position_us(player)
        time.sleep(0.6)
        self.assertGreater(position_fraction(program), bar, "the bar stands still while it plays")
        self.assertGreater(position_us(player), at + 300000, "the player's position stands still while it plays")

    def assert_holds(self, program, player):
        wait_for(lambda: playerctl("-p", player, "status") == "Paused", timeout=5, what="the player to say Paused")
        program.wait_for_status(r"^Paused at 0:\d\d of 0:%d\.$" % self.SECONDS, timeout=5)
        self.assertTrue(pressed_in(program), "the Pause button does not show the pause")
        time.sleep(0.3)
        seen = steady(lambda: (position_us(player), position_fraction(program)), 1.0, interval=0.3)
        self.assertEqual(len(set(seen)), 1, "the position moved while paused: %r" % seen)

    def stop_line(self, program):
        return wait_for(lambda: re.fullmatch(r"\nplay_wave_file_o\(\):  Playback stopped after (\d+) of %d noise "
                                             r"frames\n" % (self.SECONDS * RATE), program.out),
                        timeout=10, what="the STOP line alone; got %r" % program.out)

    def test_playerctl_plays_pauses_and_stops_it_as_its_buttons_do(self):
        program = self.start_with_file()
        wait_for(lambda: "pinknoise" in players(), timeout=10, what="playerctl to list the player")
        self.assertEqual(playerctl("-p", "pinknoise", "status"), "Stopped")
        self.assertEqual(playerctl("-p", "pinknoise", "metadata", "mpris:length"), str(self.SECONDS * 1000000))

        # The button first, for what playing looks like.
        program.click("PLAY")
        by_button = self.what_it_shows(program)
        self.assertEqual(by_button[0], {"GenNoise": False, "PLAY": False, "STOP": True})
        program.click("STOP")
        self.stop_line(program)
        wait_for(lambda: playerctl("-p", "pinknoise", "status") == "Stopped", timeout=5, what="Stopped again")
        wait_for(lambda: program.sensitive("push button", "PLAY"), what="PLAY to come back")
        seen_before = len(program.out)

        playerctl("-p", "pinknoise", "play")
        self.assertEqual(self.what_it_shows(program), by_button)
        self.assertEqual(program.out[seen_before:], "", "playerctl's play printed more than the button's")
        self.assertEqual(playerctl("-p", "pinknoise", "metadata", "mpris:length"), str(self.SECONDS * 1000000))
        self.assert_moves(program, "pinknoise")
        playerctl("-p", "pinknoise", "pause")
        self.assert_holds(program, "pinknoise")
        playerctl("-p", "pinknoise", "play")
        self.assertEqual(self.what_it_shows(program), by_button)
        self.assert_moves(program, "pinknoise")
        playerctl("-p", "pinknoise", "play-pause")
        self.assert_holds(program, "pinknoise")
        playerctl("-p", "pinknoise", "play-pause")
        self.assertEqual(self.what_it_shows(program), by_button)
        self.assert_moves(program, "pinknoise")
        # What the STOP line counts, waited for rather than assumed from the
        # time the checks above took.
        wait_for(lambda: position_us("pinknoise") > 2 * 1000000, timeout=15, interval=0.05,
                 what="the player's position to pass 2 s")
        playerctl("-p", "pinknoise", "stop")
        line = wait_for(lambda: re.fullmatch(r"\nplay_wave_file_o\(\):  Playback stopped after (\d+) of %d noise "
                                             r"frames\n" % (self.SECONDS * RATE), program.out[seen_before:]),
                        timeout=10, what="the STOP line of playerctl's stop; got %r" % program.out[seen_before:])
        self.assertGreater(int(line.group(1)), 2 * RATE)
        wait_for(lambda: playerctl("-p", "pinknoise", "status") == "Stopped", timeout=5, what="the player to stop")
        program.wait_for_status(r"^Stopped at 0:0\d of 0:%d\.$" % self.SECONDS)
        self.assertTrue(program.sensitive("push button", "PLAY"))
        self.assertFalse(program.sensitive("push button", "STOP"))

    def test_a_second_copy_is_a_player_of_its_own(self):
        first = self.start_with_file(os.path.join(self.dir, "first"))
        wait_for(lambda: "pinknoise" in players(), timeout=10, what="playerctl to list the first copy")
        second = self.start_with_file(os.path.join(self.dir, "second"))
        instance = "pinknoise.instance%d" % second.process.pid
        wait_for(lambda: players() == {"pinknoise", instance}, timeout=10,
                 what="playerctl to list both copies; it lists %r" % players())

        playerctl("-p", instance, "play")
        self.what_it_shows(second, instance)
        self.assert_moves(second, instance)
        self.assertTrue(first.sensitive("push button", "PLAY"), "the first copy was started too")
        self.assertFalse(first.sensitive("push button", "STOP"))
        playerctl("-p", instance, "pause")
        self.assert_holds(second, instance)
        self.assertFalse(first.sensitive("push button", "STOP"))
        playerctl("-p", instance, "stop")
        self.stop_line(second)
        self.assertEqual(first.out, "")

        # With the second copy gone, the plain name is the first's alone.
        second.key("ctrl+q")
        self.assertEqual(second.wait_for_exit(), 0)
        wait_for(lambda: players() == {"pinknoise"}, timeout=10, what="the second player to leave the bus")
        playerctl("-p", "pinknoise", "play")
        self.what_it_shows(first)
        self.assert_moves(first, "pinknoise")
        playerctl("-p", "pinknoise", "stop")
        self.stop_line(first)


class SuspendInhibit(ListeningTest):
    """The session manager's stand-in owns its name before each copy starts:
    GTK looks for it once, as the application starts."""

    def setUp(self):
        super().setUp()
        if not hasattr(harness, "SessionManagerStandIn"):
            self.skipTest("the harness has no session manager stand-in yet")
        self.manager = harness.SessionManagerStandIn()
        self.cleanups.append(self.manager.stop)

    def assert_nothing_held(self):
        given = [c["cookie"] for c in self.manager.calls("Inhibit")]
        taken = [c["cookie"] for c in self.manager.calls("Uninhibit") if c["known"]]
        self.assertEqual(sorted(given), sorted(taken), "held and never let go: %r" % self.manager.calls())

    def played_and_let_go(self, program, end, wait_for_end):
        """Plays; checks what PLAY asked the session manager, ends the
        playback with end() and checks that the hold went with it."""
        inhibits = len(self.manager.calls("Inhibit"))
        uninhibits = len(self.manager.calls("Uninhibit"))
        time.sleep(0.3)
        self.assertEqual(len(self.manager.calls("Inhibit")), inhibits, "suspend held off while nothing plays")
        program.click("PLAY")
        call = self.manager.wait_for_calls("Inhibit", inhibits + 1)[-1]
        self.assertEqual(call["flags"], 4, "PLAY asked to hold off %r, not suspend alone" % call)
        self.assertEqual(call["toplevel_xid"], int(program.window))
        self.assertTrue(call["reason"])
        end()
        wait_for_end()
        let_go = self.manager.wait_for_calls("Uninhibit", uninhibits + 1)[uninhibits:]
        self.assertEqual([(c["cookie"], c["known"]) for c in let_go], [(call["cookie"], True)])
        time.sleep(0.3)
        self.assertEqual(len(self.manager.calls("Inhibit")), inhibits + 1, "held again after the end")
        self.assert_nothing_held()

    def test_held_from_play_through_a_pause_and_let_go_however_it_ends(self):
        server = SoundServer()
        self.cleanups.append(server.stop)

        def pause_then_stop(program):
            def end():
                wait_for(lambda: program.sensitive("toggle button", "Pause"), what="Pause to be there")
                click_control(program, "toggle button", "Pause")
                program.wait_for_status("^Paused at ", timeout=5)
                time.sleep(0.5)
                self.assertEqual(len(self.manager.calls("Uninhibit")), let_go_before,
                                 "a pause let suspend come")
                click_control(program, "toggle button", "Pause")
                program.wait_for_status(PLAYING, timeout=5)
                program.click("STOP")
            let_go_before = len(self.manager.calls("Uninhibit"))
            return end

        cases = {
            "STOP after a pause": (
                lambda: (self.write_noise_file(float_wav([0.1] * (20 * RATE))), server.env())[1],
                pause_then_stop,
                lambda program: program.wait_for_output("\nplay_wave_file_o():  Playback stopped after ")),
            "the end of the file": (
                lambda: (self.write_noise_file(float_wav([0.1] * RATE)), recording_device(self.dir))[1],
                lambda program: lambda: None,
                lambda program: program.wait_for_output(
                    "\nplay_wave_file_o():  PortAudio finished playing %d noise frames!\n" % RATE)),
            "the sleep timer": (
                lambda: (self.write_noise_file(float_wav([0.1] * RATE)),
                         write_settings(self.dir, repeat=True, timer_minutes=1), recording_device(self.dir))[2],
                lambda program: lambda: None,
                lambda program: self.ended_by_the_timer(program)),
        }
        for name, (prepare, ending, wait_for_end) in cases.items():
            with self.subTest(name):
                program = self.start(prepare())
                try:
                    self.played_and_let_go(program, ending(program), lambda: wait_for_end(program))
                finally:
                    program.stop()
        self.assertFalse([c for c in self.manager.calls("Inhibit") if c["flags"] & 8], "idle was held off")

    def test_the_reason_names_the_noise_and_follows_a_change(self):
        # Endless noise on a real-time sink, and the file: each named as its
        # Noise box names it. A change is a new hold; within the endless
        # noises the stream plays on, and the new hold is taken before the
        # old one is given back.
        server = SoundServer()
        self.cleanups.append(server.stop)
        self.write_noise_file(float_wav([0.1] * (20 * RATE)))
        write_settings(self.dir, noise="pink")
        program = self.start(server.env())
        program.click("PLAY")
        held = self.manager.wait_for_calls("Inhibit", 1)[-1]
        self.assertEqual(held["reason"], "Playing Pink, endless")
        changes = (("Noise", "Brown, endless", "Playing Brown, endless"),
                   ("Speakers", "Wide stereo", "Playing Brown, endless, wide stereo"),
                   ("Noise", "Pink noise file", "Playing Pink noise file, wide stereo"))
        for box, item, reason in changes:
            with self.subTest(item):
                inhibits, uninhibits = len(self.manager.calls("Inhibit")), len(self.manager.calls("Uninhibit"))
                combo = program.find("combo box", box)
                menu = combo[0]
                combo.querySelection().selectChild([menu[i].name for i in range(menu.childCount)].index(item))
                taken = self.manager.wait_for_calls("Inhibit", inhibits + 1)[-1]
                self.assertEqual(taken["reason"], reason)
                given = self.manager.wait_for_calls("Uninhibit", uninhibits + 1)[uninhibits]
                self.assertEqual((given["cookie"], given["known"]), (held["cookie"], True))
                if item != "Pink noise file":
                    order = [(c["method"], c["cookie"]) for c in self.manager.calls() if "cookie" in c]
                    self.assertLess(order.index(("Inhibit", taken["cookie"])),
                                    order.index(("Uninhibit", held["cookie"])), "a moment without a hold")
                held = taken
        program.wait_for_status(r"^Playing Real_pink_noise\.wav \(", timeout=10)
        held = self.manager.calls("Inhibit")[-1]
        self.assertEqual(held["reason"], "Playing Pink noise file, wide stereo")
        program.click("STOP")
        program.wait_for_output("\nplay_wave_file_o():  Playback stopped after ")
        wait_for(lambda: (held["cookie"], True) in [(c["cookie"], c["known"]) for c in self.manager.calls("Uninhibit")],
                 timeout=5, what="the last hold to be given back")
        time.sleep(0.3)
        self.assertEqual(self.manager.calls("Inhibit")[-1], held, "held again after STOP")
        self.assert_nothing_held()

    def ended_by_the_timer(self, program):
        started = time.monotonic()
        wait_for(lambda: re.fullmatch(r"\nplay_wave_file_o\(\):  Playback ended by the timer after %d noise frames: "
                                      r"pass \d+, \d+ of %d\n" % (60 * RATE, RATE), program.out),
                 timeout=20, what="the timer's line alone; got %r" % program.out)
        # An unpaced device plays the minute at once; a small bound keeps
        # the recording small if it ever did not end.
        self.assertLess(time.monotonic() - started, 10.0)


class CommandLine(ListeningTest):
    def test_help_and_version_work_without_a_display(self):
        environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        cases = {"with a session bus": environment,
                 "without one": dict(environment, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")}
        for name, env in cases.items():
            with self.subTest(name):
                helped = subprocess.run([harness.BINARY, "--help"], env=env, cwd=self.dir, capture_output=True,
                                        text=True, timeout=10)
                self.assertEqual(helped.returncode, 0, helped.stderr)
                self.assertRegex(helped.stdout, r"\n  --desktop +\S")
                self.assertRegex(helped.stdout, r"\n  --version +\S")
                self.assertIsNone(ALARMING.search(helped.stderr), helped.stderr)
                told = subprocess.run([harness.BINARY, "--version"], env=env, cwd=self.dir, capture_output=True,
                                      text=True, timeout=10)
                self.assertEqual((told.returncode, told.stdout), (0, "pinknoise %s\n" % project_version()))
                self.assertIsNone(ALARMING.search(told.stderr), told.stderr)
                self.assertEqual(os.listdir(self.dir), [], "the command line made files")


class WindowOnly(harness.Program):
    """A copy that the accessibility layer cannot reach: its window is
    found on the X server alone."""

    def _find_app(self):
        return "not on the accessibility bus"


class WithoutASessionBus(ListeningTest):
    def test_it_makes_and_plays_the_noise_with_no_session_bus_to_reach(self):
        env = dict(harness.private_config(self.dir), **recording_device(self.dir))
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent"
        program = WindowOnly(self.display.x.display, self.dir, env)
        self.programs.append(program)
        program.window = window_of(program.display, program.process.pid)
        program.key("alt+g")
        made = ("\ngenPinkNoise():  Done writing WAV Header! \n"
                "\ngenPinkNoise(): Done writing WAV file! Real_pink_noise.wav \n"
                "\ngenPinkNoise(): Return code 0 \n")
        wait_for(lambda: program.out == made, timeout=20, what="GenNoise's lines; got %r" % program.out)
        wait_for(lambda: os.path.getsize(os.path.join(self.dir, NOISE_FILE)) == FULL_SIZE, timeout=10,
                 what="the noise file in place")
        played = made + "\nplay_wave_file_o():  PortAudio finished playing 4410000 noise frames!\n"
        # PLAY stays greyed until the save's end is back in the window, which
        # nothing outside the accessibility layer shows: pressed until it takes.
        for _ in range(5):
            program.key("alt+p")
            try:
                wait_for(lambda: program.out != made, timeout=2)
                break
            except AssertionError:
                continue
        wait_for(lambda: program.out == played, timeout=20, what="PLAY's line; got %r" % program.out)
        program.key("ctrl+q")
        self.assertEqual(program.wait_for_exit(), 0)
        bus_complaints = [line for line in program.err.splitlines()
                          if re.search(r"CRITICAL|WARNING", line) and not re.search(r"atk|at-spi|AT-SPI|a11y", line)]
        self.assertEqual(bus_complaints, [], program.err)


class DesktopLaunch(ListeningTest):
    def home_env(self, name):
        home = os.path.join(self.dir, name)
        os.makedirs(home, exist_ok=True)
        return dict(no_sound_server(self.dir), HOME=home)

    def titled_windows(self):
        try:
            return set(harness.xdotool(self.display.x.display, "search", "--onlyvisible", "--name",
                                       "^Pink Noise Generator$").split())
        except subprocess.CalledProcessError:
            return set()

    def test_a_second_desktop_launch_shows_the_window_that_runs(self):
        env = self.home_env("home")
        first = self.start(env, args=["--desktop"])
        folder = os.path.join(self.dir, "home", "Music", "Pink Noise")
        self.assertIn(folder, first.status())
        # Another program's window in front, and the first one hidden.
        other = self.start(self.home_env("elsewhere"))
        harness.xdotool(first.display, "windowunmap", "--sync", first.window)
        harness.xdotool(other.display, "windowfocus", "--sync", other.window)
        self.assertEqual(self.titled_windows(), {other.window})

        environment = dict(os.environ, DISPLAY=first.display, **harness.private_config(self.dir))
        environment.update(env)
        again = subprocess.run([harness.BINARY, "--desktop"], env=environment, cwd=self.dir, capture_output=True,
                               text=True, timeout=10)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(again.stdout, "")
        self.assertIsNone(ALARMING.search(again.stderr), again.stderr)
        wait_for(lambda: self.titled_windows() == {other.window, first.window}, timeout=5,
                 what="the first window to show again; the windows are %r" % self.titled_windows())
        wait_for(lambda: harness.xdotool(first.display, "getwindowfocus").strip() == first.window, timeout=5,
                 what="the first window to take the focus")
        self.assertIsNone(first.process.poll())
        self.assertIn(folder, first.status())
        first.click("GenNoise")
        first.wait_for_status("^Saved ")
        self.assertEqual(os.path.getsize(os.path.join(folder, NOISE_FILE)), FULL_SIZE)

    def test_two_terminal_starts_are_two_copies_with_two_players(self):
        env = self.home_env("home")
        one = self.start(env)
        two = self.start(env)
        self.assertNotEqual(one.window, two.window)
        self.assertEqual(self.titled_windows(), {one.window, two.window})
        wait_for(lambda: players() == {"pinknoise", "pinknoise.instance%d" % two.process.pid}, timeout=10,
                 what="two players; playerctl lists %r" % players())
        self.assertIsNone(one.process.poll())
        self.assertIsNone(two.process.poll())


def tearDownModule():
    listening.stop_display()


if __name__ == "__main__":
    unittest.main()
