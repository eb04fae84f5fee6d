"""The session manager's stand-in answers GTK 3 as the real one does: a
small GtkApplication of the test's own, under a private X server and
session bus, registers with it and inhibits and uninhibits through it."""
import os
import subprocess
import sys
import time
import unittest

from harness import SessionBus, SessionManagerStandIn, XServer

APP_ID = "net.pinknoisegen.InhibitCheck"

# The application: registered with the session or not as its first
# argument says, it shows a window, then for each set of flags named after
# that inhibits with it, asks whether that is inhibited, lifts it and asks
# again, printing what it got; then it quits.
APPLICATION = r"""
import sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GLib, GdkX11, Gtk

flags_named = [int(f) for f in sys.argv[2:]]
app = Gtk.Application(application_id="%s", register_session=sys.argv[1] == "register")

def work(window):
    print("xid", window.get_window().get_xid(), flush=True)
    for number in flags_named:
        flags = Gtk.ApplicationInhibitFlags(number)
        cookie = app.inhibit(window, flags, "Playing pink noise")
        print("cookie", cookie, flush=True)
        print("inhibited", app.is_inhibited(flags), flush=True)
        app.uninhibit(cookie)
        print("inhibited", app.is_inhibited(flags), flush=True)
    app.quit()
    return False

def activate(app):
    window = Gtk.ApplicationWindow(application=app, title="Inhibit check")
    window.show_all()
    GLib.idle_add(work, window)

app.connect("activate", activate)
sys.exit(app.run([sys.argv[0]]))
""" % APP_ID

SUSPEND = 4
IDLE = 8


class SessionManagerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Cleanups, not tearDownClass: they run even when a later step here fails.
        cls.x = XServer()
        cls.addClassCleanup(cls.x.stop)
        cls.bus = SessionBus()
        cls.addClassCleanup(cls.bus.stop)
        saved = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
        cls.addClassCleanup(lambda: os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None) if saved is None
                            else os.environ.__setitem__("DBUS_SESSION_BUS_ADDRESS", saved))
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = cls.bus.address

    def setUp(self):
        self.manager = SessionManagerStandIn()
        self.addCleanup(self.manager.stop)

    def run_application(self, register, *flags):
        env = dict(os.environ, DISPLAY=self.x.display, GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                   GSETTINGS_BACKEND="memory")
        env.pop("DESKTOP_AUTOSTART_ID", None)
        done = subprocess.run([sys.executable, "-c", APPLICATION, "register" if register else "plain"] + [str(f) for f in flags], env=env,
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.split("\n")

    def test_inhibit_and_uninhibit_reach_it_with_the_flags_and_window(self):
        # GTK registers the client only for an application that asks to be
        # registered with the session; it inhibits through the session
        # manager either way.
        cases = [("suspend", False, [SUSPEND]), ("idle", False, [IDLE]),
                 ("suspend and idle", False, [SUSPEND | IDLE]), ("suspend, then idle", False, [SUSPEND, IDLE]),
                 ("suspend, registered", True, [SUSPEND])]
        for name, register, flags in cases:
            with self.subTest(name):
                before = len(self.manager.calls())
                out = self.run_application(register, *flags)
                xid = int(out[0].split()[1])
                cookies = [int(line.split()[1]) for line in out if line.startswith("cookie ")]
                answers = [line.split()[1] for line in out if line.startswith("inhibited ")]
                self.assertEqual(answers, ["True", "False"] * len(flags))

                calls = self.manager.calls()[before:]
                if register:
                    self.assertEqual(calls[0]["method"], "RegisterClient")
                    self.assertEqual(calls[0]["app_id"], APP_ID)
                    self.assertTrue(calls[0]["client"].startswith("/org/gnome/SessionManager/Client"))
                    calls = calls[1:]
                self.assertEqual([c["method"] for c in calls],
                                 ["Inhibit", "IsInhibited", "Uninhibit", "IsInhibited"] * len(flags))
                inhibits = [c for c in calls if c["method"] == "Inhibit"]
                self.assertEqual([c["flags"] for c in inhibits], flags)
                self.assertEqual([c["cookie"] for c in inhibits], cookies)
                for inhibit in inhibits:
                    self.assertEqual(inhibit["app_id"], APP_ID)
                    self.assertEqual(inhibit["toplevel_xid"], xid)
                    self.assertEqual(inhibit["reason"], "Playing pink noise")
                uninhibits = [c for c in calls if c["method"] == "Uninhibit"]
                self.assertEqual([(c["cookie"], c["known"]) for c in uninhibits], [(c, True) for c in cookies])
                asked = [(c["flags"], c["inhibited"]) for c in calls if c["method"] == "IsInhibited"]
                self.assertEqual(asked, [pair for f in flags for pair in ((f, True), (f, False))])

    def test_an_unknown_cookie_is_refused_and_recorded(self):
        done = subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.SessionManager", "--object-path",
                               "/org/gnome/SessionManager", "--method", "org.gnome.SessionManager.Uninhibit", "77"],
                              capture_output=True, text=True, timeout=20)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("Invalid cookie", done.stderr)
        self.assertEqual(self.manager.wait_for_calls("Uninhibit"), [{"method": "Uninhibit", "cookie": 77, "known": False}])

    def test_a_second_stand_in_on_the_same_bus_says_the_name_is_taken(self):
        with self.assertRaises(AssertionError) as failure:
            SessionManagerStandIn()
        self.assertIn("org.gnome.SessionManager is not to be had", str(failure.exception))

    def test_a_late_inhibit_leaves_every_other_call_answered_at_once(self):
        self.manager.stop()
        manager = SessionManagerStandIn(inhibit_delay=2)
        self.addCleanup(manager.stop)

        def session_manager(method, *args, background=False):
            command = ["gdbus", "call", "--session", "--dest", "org.gnome.SessionManager", "--object-path",
                       "/org/gnome/SessionManager", "--method", "org.gnome.SessionManager." + method] + list(args)
            if background:
                return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            return subprocess.run(command, capture_output=True, text=True, timeout=20)

        inhibit = session_manager("Inhibit", "net.pinknoisegen.Check", "7", "Checking", "4", background=True)
        self.addCleanup(lambda: (inhibit.poll() is None and inhibit.kill(), inhibit.communicate()))
        asked = manager.wait_for_calls("InhibitAsked")[0]
        self.assertEqual((asked["app_id"], asked["flags"]), ("net.pinknoisegen.Check", 4))
        # While the Inhibit waits for its answer, the loop answers the rest.
        started = time.monotonic()
        held = session_manager("IsInhibited", "4")
        self.assertLess(time.monotonic() - started, 1.5, "IsInhibited waited for the late Inhibit")
        self.assertEqual((held.returncode, held.stdout.strip()), (0, "(false,)"), held.stderr)
        self.assertIsNone(inhibit.poll(), "the Inhibit was answered at once")
        out, err = inhibit.communicate(timeout=20)
        self.assertEqual(inhibit.returncode, 0, err)
        answered = manager.wait_for_calls("Inhibit")[0]
        self.assertEqual(out.strip(), "(uint32 %d,)" % answered["cookie"])
        self.assertGreaterEqual(answered["answered_at"] - answered["asked_at"], 2.0)
        self.assertEqual((answered["toplevel_xid"], answered["reason"]), (7, "Checking"))
        self.assertEqual(session_manager("IsInhibited", "4").stdout.strip(), "(true,)")
        let_go = session_manager("Uninhibit", str(answered["cookie"]))
        self.assertEqual(let_go.returncode, 0, let_go.stderr)
        self.assertEqual([(c["cookie"], c["known"]) for c in manager.wait_for_calls("Uninhibit")],
                         [(answered["cookie"], True)])

    def test_the_calls_stay_readable_after_it_stops(self):
        self.run_application(True, SUSPEND)
        self.manager.stop()
        self.assertEqual([c["method"] for c in self.manager.calls()][:2], ["RegisterClient", "Inhibit"])


if __name__ == "__main__":
    unittest.main()
