"""The window with nothing playing: STOP and the stop keys change nothing,
and once playback has ended the program sleeps (no timer left running)."""
import glob
import subprocess
import time
import unittest

from harness import NOISE_FILE, UiTest, float_wav, recording_device, wait_for


def cpu_and_wakeups(pid):
    """The CPU time of all the program's threads (ns) and how often its main
    thread has gone to sleep and been woken."""
    cpu = 0
    for schedstat in glob.glob("/proc/%d/task/*/schedstat" % pid):
        try:
            with open(schedstat) as f:
                cpu += int(f.read().split()[0])
        except FileNotFoundError:
            pass  # a thread that has just ended
    with open("/proc/%d/task/%d/status" % (pid, pid)) as f:
        wakeups = next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches:"))
    return cpu, wakeups


class Idle(UiTest):
    def stop_every_way(self, program):
        """STOP clicked and acted on, Escape and the media Stop key, and the
        desktop's media controls' Stop."""
        program.click("STOP")
        program.find("push button", "STOP").queryAction().doAction(0)
        program.key("Escape")
        program.key("XF86AudioStop")
        subprocess.run(["playerctl", "-p", "pinknoise", "stop"], timeout=20, capture_output=True)

    def expect_unchanged(self, program, status, position):
        # Past the second after which a STOP that is not answered says so.
        deadline = time.monotonic() + 1.5
        while time.monotonic() < deadline:
            self.assertEqual(program.status(), status)
            time.sleep(0.1)
        self.assertEqual(program.position_time(), position)
        self.assertFalse(program.sensitive("push button", "STOP"))
        self.assertTrue(program.sensitive("push button", "PLAY"))
        self.assertTrue(program.sensitive("push button", "GenNoise"))

    def test_stop_with_nothing_playing_leaves_the_status_as_it_is(self):
        self.write_noise_file(float_wav([0.25] * 44100))
        program = self.start(recording_device(self.dir))
        ready = "%s in %s is ready to play, 0:01 long." % (NOISE_FILE, self.dir)
        self.assertEqual(program.status(), ready)
        with self.subTest("at start"):
            self.stop_every_way(program)
            self.expect_unchanged(program, ready, "0:00 / 0:00")
        with self.subTest("after a playback"):
            program.click("PLAY")
            program.wait_for_status(r"^Played 0:01 of noise to the end\.$")
            self.stop_every_way(program)
            self.expect_unchanged(program, "Played 0:01 of noise to the end.", "0:01 / 0:01")
        self.assertEqual(program.out.count("play_wave_file_o()"), 1, program.out)

    def test_after_three_playbacks_the_program_sleeps(self):
        program = self.start(recording_device(self.dir))
        for number in range(1, 4):
            self.write_noise_file(float_wav([0.1 * number] * (4410 * number)))
            program.click("PLAY")
            wait_for(lambda: program.out.count("finished playing") == number, timeout=20,
                     what="playback %d to finish; got %r" % (number, program.out))
            program.wait_for_status("^Played ")
        # Whatever the last reads and the save of the window's state stirred.
        time.sleep(1.0)
        cpu, wakeups = cpu_and_wakeups(program.process.pid)
        time.sleep(2.0)
        cpu_after, wakeups_after = cpu_and_wakeups(program.process.pid)
        # The position is followed ten times a second while playing; left
        # running, that timer alone would wake it twenty times here.
        self.assertLess(wakeups_after - wakeups, 8, "the idle program's main thread woke %d times in 2 s"
                        % (wakeups_after - wakeups))
        self.assertLess(cpu_after - cpu, 5e6, "the idle program used %.1f ms of CPU in 2 s"
                        % ((cpu_after - cpu) / 1e6))


if __name__ == "__main__":
    unittest.main()
