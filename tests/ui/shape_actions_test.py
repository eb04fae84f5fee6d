"""The slope, the shape and the drift as the desktop reaches them over the
session bus: `gapplication action` sets each, DescribeAll reports the state,
and a value off its grid or outside its range is refused with nothing
changed."""
import unittest

from desktop_bus import desktop_home, describe_all, gapplication_action
from harness import SoundServer, UiTest, wait_for

FLAT = [0.0] * 10


class ShapeActions(UiTest):
    def setUp(self):
        super().setUp()
        self.server = SoundServer()
        self.cleanups.append(self.server.stop)
        env, self.folder = desktop_home(self.dir)
        env.update(self.server.env())
        self.program = self.start(env, args=["--desktop"])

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


if __name__ == "__main__":
    unittest.main()
