"""The installed desktop entry, started with gio launch as a desktop starts
it: the window appears, and GenNoise works in the folder it names."""
import os
import re
import shutil
import subprocess
import unittest

import harness
from harness import FULL_SIZE, NOISE_FILE, UiTest, wait_for

NSS_WRAPPER = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so"


class Launched:
    """A copy of the program that the desktop started: found by its window
    and on the accessibility bus, not through a process of ours."""

    def __init__(self, display, known_pids):
        self.display = display
        self.window = None

        def find():
            desktop = harness.pyatspi.Registry.getDesktop(0)
            for app in desktop:
                try:
                    if app is not None and app.name == "pinknoise" and app.get_process_id() not in known_pids:
                        return app
                except Exception:
                    continue
            return None

        self.app = wait_for(find, timeout=20, what="the launched program on the accessibility bus")
        self.pid = self.app.get_process_id()
        self.window = wait_for(lambda: harness.xdotool(display, "search", "--onlyvisible", "--pid", self.pid,
                                                       "--name", "^Pink Noise Generator$").split()[0],
                               what="its window")

    status = harness.Program.status
    find = harness.Program.find
    click = harness.Program.click
    wait_for_status = harness.Program.wait_for_status

    def close(self):
        harness.xdotool(self.display, "windowfocus", "--sync", self.window)
        harness.xdotool(self.display, "key", "ctrl+q")
        wait_for(lambda: not os.path.exists("/proc/%d" % self.pid), what="the program to end")


class DesktopEntry(UiTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prefix = harness.tempfile.mkdtemp(prefix="pinknoise-prefix-")
        build = os.path.dirname(os.path.dirname(harness.BINARY))
        subprocess.run(["cmake", "--install", build, "--prefix", cls.prefix], check=True, capture_output=True)
        cls.entry = os.path.join(cls.prefix, "share", "applications", "net.pinknoisegen.PinkNoise.desktop")
        cls.launched_pids = set()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)
        super().tearDownClass()

    def launch(self, env):
        """gio launch with a PATH that does not hold the prefix."""
        environment = {k: v for k, v in os.environ.items() if k not in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME")}
        environment["PATH"] = "/usr/bin:/bin"
        environment.update(env)
        subprocess.run(["gio", "launch", self.entry], env=environment, check=True, timeout=20,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        program = Launched(self.display.x.display, self.launched_pids)
        self.launched_pids.add(program.pid)
        self.cleanups.append(lambda: subprocess.run(["kill", "-9", str(program.pid)], stderr=subprocess.DEVNULL))
        return program

    def expect_gen_noise_works_in(self, program, folder):
        self.assertIn(folder, program.status(), "the status line does not name the folder in use")
        program.click("GenNoise")
        match = program.wait_for_status(r"^Saved %s in (.+): " % re.escape(NOISE_FILE))
        self.assertEqual(match.group(1), folder)
        self.assertEqual(os.path.getsize(os.path.join(folder, NOISE_FILE)), FULL_SIZE)
        program.close()

    def test_with_the_prefix_off_path_it_works_in_the_music_folder(self):
        home = os.path.join(self.dir, "home")
        os.makedirs(home)
        program = self.launch({"HOME": home})
        self.expect_gen_noise_works_in(program, os.path.join(home, "Music", "Pink Noise"))

    def test_with_a_plain_file_at_music_it_works_in_a_folder_of_its_own(self):
        home = os.path.join(self.dir, "home")
        os.makedirs(home)
        with open(os.path.join(home, "Music"), "w") as f:
            f.write("not a folder\n")
        program = self.launch({"HOME": home})
        self.expect_gen_noise_works_in(program, os.path.join(home, ".local", "share", "pinknoise"))

    def test_with_home_unset_it_finds_home_in_the_password_database(self):
        if not os.path.exists(NSS_WRAPPER):
            self.fail("libnss-wrapper is not installed; the test command installs it")
        home = os.path.join(self.dir, "account-home")
        os.makedirs(home)
        passwd = os.path.join(self.dir, "passwd")
        group = os.path.join(self.dir, "group")
        uid, gid = os.getuid(), os.getgid()
        with open(passwd, "w") as f:
            f.write("tester:x:%d:%d:Tester:%s:/bin/sh\n" % (uid, gid, home))
        with open(group, "w") as f:
            f.write("tester:x:%d:\n" % gid)
        # A build with AddressSanitizer wants its runtime loaded first, and
        # cannot have the C library loaded again with RTLD_DEEPBIND.
        asan = (os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
        program = self.launch({"LD_PRELOAD": NSS_WRAPPER, "NSS_WRAPPER_PASSWD": passwd, "NSS_WRAPPER_GROUP": group,
                               "NSS_WRAPPER_DISABLE_DEEPBIND": "1", "ASAN_OPTIONS": asan})
        self.expect_gen_noise_works_in(program, os.path.join(home, "Music", "Pink Noise"))


if __name__ == "__main__":
    unittest.main()
