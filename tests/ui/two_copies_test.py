"""Two copies of the program in one folder, as the desktop entry starts every
copy: each on an X server of its own, clicked together through XTEST."""
import os
import random
import signal
import subprocess
import threading
import time
import unittest

import harness
from harness import FULL_SIZE, NOISE_FILE, Program, UiTest, XServer, no_sound_server, private_config, wait_for

ROUNDS = 8


def seed_of(path, first, last):
    """The seed in first..last whose whole run the file is, or None."""
    result = subprocess.run([os.path.join(harness.TOOLS, "noise_seed"), path, str(first), str(last)],
                            capture_output=True, text=True)
    return int(result.stdout) if result.returncode == 0 else None


class Watcher(threading.Thread):
    """Looks at the noise file as often as it can; anything in place that is
    not a whole file is a fault."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.looks = 0
        self.partial = []
        self.running = True

    def run(self):
        while self.running:
            try:
                with open(self.path, "rb") as f:
                    size = os.fstat(f.fileno()).st_size
                    self.looks += 1
                    if size != FULL_SIZE:
                        self.partial.append(size)
            except FileNotFoundError:
                pass

    def stop(self):
        self.running = False
        self.join()


class TwoCopies(UiTest):
    def setUp(self):
        super().setUp()
        self.second_x = XServer()
        self.cleanups.append(self.second_x.stop)
        self.shared = os.path.join(self.dir, "shared")
        os.makedirs(self.shared)
        self.env = dict(private_config(self.dir), **no_sound_server(self.dir))

    def start_both(self):
        copies = [Program(display, self.shared, self.env)
                  for display in (self.display.x.display, self.second_x.display)]
        self.programs.extend(copies)
        return copies

    def click_together(self, copies):
        """Both clicks at once: each pointer already at its button, the two
        presses sent by two processes started together."""
        points = []
        for program in copies:
            box = program.find("push button", "GenNoise").queryComponent().getExtents(harness.pyatspi.DESKTOP_COORDS)
            point = (box.x + box.width // 2, box.y + box.height // 2)
            harness.xdotool(program.display, "mousemove", "--sync", 630, 470)
            harness.xdotool(program.display, "mousemove", "--sync", *point)
            points.append(point)
        clicks = [subprocess.Popen(["xdotool", "click", "1"], env=dict(os.environ, DISPLAY=program.display))
                  for program in copies]
        for click in clicks:
            click.wait()

    def test_both_succeed_and_the_file_is_always_one_whole_run(self):
        copies = self.start_both()
        path = os.path.join(self.shared, NOISE_FILE)
        watcher = Watcher(path)
        watcher.start()
        try:
            for round in range(1, ROUNDS + 1):
                with self.subTest(round=round):
                    first = int(time.time())
                    self.click_together(copies)
                    for program in copies:
                        wait_for(lambda: program.out.count("Return code 0") >= round, timeout=20,
                                 what="copy's success; it said " + repr(program.out[-300:]))
                        self.assertNotIn("error", program.out.lower())
                    last = int(time.time())
                    self.assertIsNotNone(seed_of(path, first - 1, last), "the file is not one whole run")
                    self.assertEqual(os.listdir(self.shared), [NOISE_FILE], "a temporary file was left behind")
                    # A moment apart, so that the next round's seeds differ.
                    time.sleep(1.0)
        finally:
            watcher.stop()
        self.assertGreater(watcher.looks, 100)
        self.assertEqual(watcher.partial, [], "a partial noise file stood in place")

    def test_killed_at_random_moments_the_file_is_the_old_one_or_a_whole_new_one(self):
        path = os.path.join(self.shared, NOISE_FILE)
        rng = random.Random(20261222)
        kept, replaced = 0, 0
        for round in range(1, ROUNDS + 1):
            with self.subTest(round=round):
                copies = self.start_both()
                if not os.path.exists(path):
                    copies[0].click("GenNoise")
                    copies[0].wait_for_output("Return code 0")
                old = open(path, "rb").read()
                first = int(time.time())
                self.click_together(copies)
                time.sleep(rng.uniform(0.0, 0.12))
                for program in copies:
                    program.process.send_signal(signal.SIGKILL)
                    program.stop()
                self.programs.clear()
                now = open(path, "rb").read()
                if now == old:
                    kept += 1
                else:
                    self.assertIsNotNone(seed_of(path, first - 1, int(time.time())),
                                         "neither the old file nor a whole new one (%d bytes)" % len(now))
                    replaced += 1
                for name in os.listdir(self.shared):
                    self.assertTrue(name == NOISE_FILE or name.startswith(NOISE_FILE + "."), name)
                    if name != NOISE_FILE:
                        os.unlink(os.path.join(self.shared, name))
        print("\nkilled during GenNoise: old file kept %d times, whole new file %d times" % (kept, replaced))


if __name__ == "__main__":
    unittest.main()
