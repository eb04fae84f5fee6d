"""The slope, the shape and the drift as the desktop reaches them over the
session bus: `gapplication action` sets each, DescribeAll reports the state,
and a value off its grid or outside its range is refused with nothing
changed. Each is kept across a restart and followed from `gsettings set`;
a kept value that does not parse or is off its grid gives the default. And
as a screen reader meets them in the window's Shape room: the Slope, the
ten octave sliders by their frequencies, Flat and the Drift."""
import os
import re
import unittest

import harness
from desktop_bus import desktop_home, describe_all, gapplication_action
from harness import SoundServer, UiTest, wait_for
from listening import MINUS, set_value, value_of

FLAT = [0.0] * 10
BAND_NAMES = ["31.5 Hz", "63 Hz", "125 Hz", "250 Hz", "500 Hz", "1 kHz", "2 kHz", "4 kHz", "8 kHz", "16 kHz"]


class ShapeActions(UiTest):
    def setUp(self):
        super().setUp()
        self.server = SoundServer()
        self.cleanups.append(self.server.stop)
        self.program = self.launch()

    def launch(self):
        env, self.folder = desktop_home(self.dir)
        env.update(self.server.env())
        return self.start(env, args=["--desktop"])

    def quit(self):
        self.program.key("ctrl+q")
        self.assertEqual(self.program.wait_for_exit(10), 0)
        self.programs.remove(self.program)

    def states(self):
        wait_for(lambda: "slope" in describe_all(), timeout=10, what="the actions on the bus")
        described = describe_all()
        return described["slope"][1], list(described["shape"][1]), described["drift"][1]

    def state(self, name):
        return describe_all()[name][1]

    def settle(self, name, value):
        wait_for(lambda: self.state(name) == value, timeout=5,
                 what=lambda: "%s to be %r; it is %r" % (name, value, self.state(name)))

    def test_each_is_set_and_a_bad_value_changes_nothing(self):
        wait_for(lambda: "slope" in describe_all(), timeout=10, what="the actions on the bus")
        self.assertEqual(self.state("slope"), 0.0)
        self.assertEqual(list(self.state("shape")), FLAT)
        self.assertEqual(self.state("drift"), 0.0)
        gapplication_action("slope", "-4.5")
        self.settle("slope", -4.5)
        shape = [6.0, -6.0, 0.5, 0.0, 12.0, -12.0, 0.0, 0.0, 3.0, -3.0]
        gapplication_action("shape", str(shape))
        wait_for(lambda: list(self.state("shape")) == shape, timeout=5, what="the shape to be set")
        gapplication_action("drift", "3.0")
        self.settle("drift", 3.0)
        # Refused: each is followed by a good value of another action, so
        # that the refusal has surely been handled when that one shows.
        marks = iter([1.0, 1.5, 2.0, 2.5, 3.5, 4.0, 4.5, 5.0])
        for name, bad in (("slope", "1.25"), ("slope", "-6.5"), ("slope", "nan"),
                          ("shape", str([0.0] * 9)), ("shape", str([0.0] * 11)),
                          ("shape", str([12.5] + [0.0] * 9)), ("shape", str([0.3] + [0.0] * 9)),
                          ("drift", "-1.0")):
            with self.subTest(name=name, value=bad):
                gapplication_action(name, bad)
                mark = next(marks)
                gapplication_action("drift" if name != "drift" else "slope", str(mark))
                self.settle("drift" if name != "drift" else "slope", mark)
                self.assertEqual(list(self.state("shape")), shape)
                if name == "slope":
                    self.assertEqual(self.state("slope"), -4.5)
        gapplication_action("drift", "6.5")
        gapplication_action("slope", "6.0")
        self.settle("slope", 6.0)
        self.assertEqual(self.state("drift"), 4.5)

    def test_each_is_kept_across_a_restart_and_followed_from_gsettings(self):
        shape = [6.0, -6.0, 0.5, 0.0, 12.0, -12.0, 0.0, 0.0, 3.0, -3.0]
        wait_for(lambda: "slope" in describe_all(), timeout=10, what="the actions on the bus")
        gapplication_action("slope", "-4.5")
        gapplication_action("shape", str(shape))
        gapplication_action("drift", "2.5")
        self.settle("drift", 2.5)
        self.quit()
        kept = self.read_settings()
        for line in ("slope=-4.5", "drift=2.5", "shape=" + str(shape)):
            self.assertIn("\n" + line + "\n", kept)
        self.program = self.launch()
        self.assertEqual(self.states(), (-4.5, shape, 2.5))
        for key, value in (("slope", "6.0"), ("shape", str([0.0] * 9 + [-12.0])), ("drift", "0.0")):
            harness.gsettings(self.dir, "set", harness.SCHEMA, key, value)
        wait_for(lambda: self.states() == (6.0, [0.0] * 9 + [-12.0], 0.0), timeout=5,
                 what=lambda: "the states gsettings set; they are %r" % (self.states(),))
        # One off its grid from outside is not taken.
        harness.gsettings(self.dir, "set", harness.SCHEMA, "slope", "1.25")
        harness.gsettings(self.dir, "set", harness.SCHEMA, "drift", "1.0")
        self.settle("drift", 1.0)
        self.assertEqual(self.state("slope"), 6.0)

    def test_a_bad_kept_value_gives_the_default(self):
        good = "slope=-2.0\nshape=%s\ndrift=1.5\n" % str([0.5] * 10)
        cases = [
            ("slope=1.25\n", (0.0, [0.5] * 10, 1.5)),
            ("slope=7.0\n", (0.0, [0.5] * 10, 1.5)),
            ("slope='steep'\n", (0.0, [0.5] * 10, 1.5)),
            ("shape=%s\n" % str([0.0] * 9), (-2.0, FLAT, 1.5)),
            ("shape=%s\n" % str([0.3] + [0.0] * 9), (-2.0, FLAT, 1.5)),
            ("shape=%s\n" % str([12.5] + [0.0] * 9), (-2.0, FLAT, 1.5)),
            ("shape=[1, 2]\n", (-2.0, FLAT, 1.5)),
            ("drift=-1.0\n", (-2.0, [0.5] * 10, 0.0)),
            ("drift=6.5\n", (-2.0, [0.5] * 10, 0.0)),
        ]
        self.quit()
        for bad, want in cases:
            with self.subTest(bad):
                key = bad.split("=")[0]
                lines = "".join(line + "\n" for line in good.splitlines() if not line.startswith(key + "="))
                path = harness.settings_path(self.dir)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(harness.SCHEMA_GROUP + "\n" + lines + bad)
                self.program = self.launch()
                try:
                    self.assertEqual(self.states(), want)
                finally:
                    # The next case's copy must not find this one running.
                    self.quit()

    def open_room(self):
        room = harness.pyatspi.findDescendant(self.program.app, lambda a: a.name == "Shape")
        self.assertIsNotNone(room, "no Shape room in the window")
        room.queryAction().doAction(0)

    def shown(self):
        return ([value_of(self.program, "slider", name) for name in ["Slope"] + BAND_NAMES + ["Drift"]])

    def test_the_window_s_controls_are_kept_across_a_restart(self):
        self.open_room()
        gains = [-12.0, -6.5, -1.0, 0.5, 2.0, 3.5, 5.0, 6.5, 8.0, 12.0]
        set_value(self.program, "slider", "Slope", 1.5)
        for name, gain in zip(BAND_NAMES, gains):
            set_value(self.program, "slider", name, gain)
        set_value(self.program, "slider", "Drift", 3.0)
        wait_for(lambda: self.states() == (1.5, gains, 3.0), timeout=5,
                 what=lambda: "the states the controls set; they are %r" % (self.states(),))
        self.quit()
        self.program = self.launch()
        self.open_room()
        self.assertEqual(self.shown(), [1.5] + gains + [3.0])
        # Flat is kept too.
        self.program.act("Flat")
        wait_for(lambda: self.states() == (1.5, FLAT, 3.0), timeout=5, what="Flat to flatten the shape")
        self.quit()
        self.program = self.launch()
        self.open_room()
        self.assertEqual(self.shown(), [1.5] + FLAT + [3.0])

    def test_the_window_s_controls_set_the_actions(self):
        program = self.program
        self.open_room()
        names = BAND_NAMES
        for name in names:
            self.assertEqual(value_of(program, "slider", name), 0.0, name)
        set_value(program, "slider", "1 kHz", 6.0)
        set_value(program, "slider", "63 Hz", -3.5)
        wait_for(lambda: list(self.state("shape")) == [0.0, -3.5, 0, 0, 0, 6.0, 0, 0, 0, 0], timeout=5,
                 what=lambda: "the shape from the sliders; it is %r" % (self.state("shape"),))
        program.act("Flat")
        wait_for(lambda: list(self.state("shape")) == FLAT, timeout=5, what="Flat to flatten the shape")
        wait_for(lambda: value_of(program, "slider", "1 kHz") == 0.0, timeout=5, what="the 1 kHz slider at 0")
        set_value(program, "slider", "Slope", -4.5)
        self.settle("slope", -4.5)
        set_value(program, "slider", "Drift", 2.0)
        self.settle("drift", 2.0)
        # And the other way: the bus moves the sliders.
        gapplication_action("shape", str([0.0] * 9 + [12.0]))
        wait_for(lambda: value_of(program, "slider", "16 kHz") == 12.0, timeout=5, what="the 16 kHz slider at 12")

    def test_the_picture_shows_the_slope_and_the_shape(self):
        # The picture measures what the controls set: the sloped noise at
        # its slope, and a shape as the line it makes, named octave by
        # octave. Its lowest bands' scatter over the half minute measured
        # sets "within", as for the colours alone.
        program = self.program
        picture = lambda: program.find("image", "Spectrum").description
        gapplication_action("noise", "'slope'")
        self.open_room()
        set_value(program, "slider", "Slope", -4.5)
        sloped = re.compile(r"^Sloped, endless: (%s?\d+\.\d\d) dB per octave from 25 Hz to 16 kHz, "
                            r"within (\d+\.\d) dB$" % MINUS)
        # The noise at a slope of 0 may be described first: the one at -4.5
        # follows it.
        at_slope = lambda: [m for m in [sloped.match(picture())]
                            if m is not None and abs(float(m.group(1).replace(MINUS, "-")) + 4.5) < 0.15]
        wait_for(at_slope, timeout=20,
                 what=lambda: "the picture to describe the noise at -4.5 dB per octave; it says %r" % picture())
        set_value(program, "slider", "31.5 Hz", 6.0)
        set_value(program, "slider", "63 Hz", -6.0)
        set_value(program, "slider", "1 kHz", 1.5)
        shaped = re.compile(r"^Sloped, endless, shaped: \+6 dB at 31\.5 Hz, %s6 dB at 63 Hz, \+1\.5 dB at 1 kHz; "
                            r"within (\d+\.\d) dB$" % MINUS)
        match = wait_for(lambda: shaped.match(picture()), timeout=20,
                         what=lambda: "the picture to describe the shape; it says %r" % picture())
        self.assertLess(float(match.group(1)), 3.0, match.group(0))
        program.act("Flat")
        wait_for(at_slope, timeout=20,
                 what=lambda: "the picture to describe the unshaped noise again; it says %r" % picture())
        # The file is never shaped, nor pictured so.
        gapplication_action("shape", str([6.0] + [0.0] * 9))
        gapplication_action("noise", "'file'")
        wait_for(lambda: picture().startswith("Pink noise file"), timeout=20,
                 what=lambda: "the picture to describe the file; it says %r" % picture())
        self.assertNotIn("shaped", picture())


if __name__ == "__main__":
    unittest.main()
