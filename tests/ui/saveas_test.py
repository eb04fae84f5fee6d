"""Save As as a person and a screen reader meet it: Ctrl+S, Alt+A or the
button open the file dialog (headless, GTK's own, titled "Save the Noise
As"), whose name is typed through XTEST and whose Length and Format are
chosen through AT-SPI; the export runs with a progress bar and a Cancel in
the window; what it wrote is read back by SoX and ffprobe and by our own
reading of the WAV header, and the status line says what happened.

GTK 3 shows a file chooser's choices as combo boxes named by the item they
show, each beside a label with the choice's name ("Length", "Format"); they
are found here by that label. The dialog is larger than the 640 x 480
screen, so its Save button lies off it: it is pressed by Return in the name
entry or by its accessibility action, never by the pointer."""
import array
import json
import math
import os
import re
import signal
import struct
import subprocess
import unittest

import harness
from gi.repository import GLib
import listening
from desktop_bus import describe_all, desktop_home, gapplication_action
from harness import NOISE_FILE, no_sound_server, wait_for
from listening import MINUS, ListeningTest

TITLE = "Save the Noise As"
LENGTHS = ["1 min", "5 min", "10 min", "30 min", "1 hour", "2 hours", "4 hours", "8 hours", "12 hours"]
FORMATS = ["As the name says (.flac: FLAC, .wav: WAV 24-bit)", "FLAC 24-bit", "WAV 16-bit", "WAV 24-bit",
           "WAV 32-bit float", "Ogg Vorbis", "Ogg Opus", "MP3"]
DBFS = r"([+%s]\d+\.\d) dBFS" % MINUS
AES = r"[+%s]\d+\.\d dB AES" % MINUS


def dbfs(text):
    return float(text.replace(MINUS, "-").replace("+", ""))


# --- the window and the dialog, as a screen reader finds them ---

def top_level(program, role, name):
    for i in range(program.app.childCount):
        try:
            child = program.app[i]
            if child is not None and child.getRoleName() == role and child.name == name and \
                    child.getState().contains(harness.pyatspi.STATE_SHOWING):
                return child
        except (IndexError, GLib.GError):
            # A dialog that closes while the windows are counted and read.
            return None
    return None


def in_window(program, role, name):
    """A control of the main window (the dialog has a Cancel of its own)."""
    cache = program.__dict__.setdefault("_in_window", {})
    if (role, name) not in cache:
        frame = top_level(program, "frame", "Pink Noise Generator")
        found = harness.pyatspi.findDescendant(frame, lambda a: a.getRoleName() == role and a.name == name)
        if found is None:
            raise AssertionError("no %s named %r in the window" % (role, name))
        cache[(role, name)] = found
    return cache[(role, name)]


def click(program, accessible):
    """A pointer click in its middle, through XTEST, from outside the window."""
    box = accessible.queryComponent().getExtents(harness.pyatspi.DESKTOP_COORDS)
    harness.xdotool(program.display, "mousemove", "--sync", 630, 470)
    harness.xdotool(program.display, "mousemove", "--sync", box.x + box.width // 2, box.y + box.height // 2,
                    "click", 1)


def showing(accessible):
    return accessible.getState().contains(harness.pyatspi.STATE_SHOWING)


def sensitive(accessible):
    return accessible.getState().contains(harness.pyatspi.STATE_SENSITIVE)


def choose_in_window(program, name, item):
    combo = program.find("combo box", name)
    menu = combo[0]
    names = [menu[i].name for i in range(menu.childCount)]
    combo.querySelection().selectChild(names.index(item))
    wait_for(lambda: combo.querySelection().getSelectedChild(0).name == item, timeout=5,
             what="the %s box to show %r" % (name, item))
    if name == "Noise":
        # The new noise is measured on a worker; the picture and the heard
        # level then change and the rows below them move. A pointer aims at
        # the window once it has settled, as a person's eye does.
        picture = program.find("image", "Spectrum")
        wait_for(lambda: picture.description.startswith(item), timeout=10,
                 what=lambda: "the spectrum of %r; it says %r" % (item, picture.description))
        button = program.find("push button", "Save As…").queryComponent()
        seen = []

        def settled():
            box = button.getExtents(harness.pyatspi.DESKTOP_COORDS)
            seen.append((box.x, box.y, box.width, box.height))
            return len(seen) >= 2 and seen[-1] == seen[-2]
        wait_for(settled, timeout=5, interval=0.1, what="the window's rows to settle")


OPEN_WAYS = {
    "Ctrl+S": lambda program: program.key("ctrl+s"),
    "Alt+A": lambda program: program.key("alt+a"),
    "a click on Save As": lambda program: program.click("Save As…"),
}


def open_dialog(program, way="Ctrl+S"):
    OPEN_WAYS[way](program)
    return wait_for(lambda: top_level(program, "file chooser", TITLE), timeout=10,
                    what="the dialog %r after %s" % (TITLE, way))


def dialog_closed(program):
    wait_for(lambda: top_level(program, "file chooser", TITLE) is None, timeout=10, what="the dialog to close")


def choice_box(dialog, label):
    """The combo box beside the label of a file chooser's choice."""
    found = harness.pyatspi.findDescendant(dialog, lambda a: a.getRoleName() == "label" and a.name == label)
    if found is None:
        raise AssertionError("the dialog has no choice %r" % label)
    row = found.parent
    boxes = [row[i] for i in range(row.childCount) if row[i].getRoleName() == "combo box"]
    if len(boxes) != 1:
        raise AssertionError("the choice %r has %d boxes beside it" % (label, len(boxes)))
    return boxes[0]


def offered(combo):
    menu = combo[0]
    return [menu[i].name for i in range(menu.childCount)]


def picked(combo):
    selection = combo.querySelection()
    return selection.getSelectedChild(0).name if selection.nSelectedChildren == 1 else None


def pick(combo, item):
    if not combo.querySelection().selectChild(offered(combo).index(item)):
        raise AssertionError("the dialog's box refused %r" % item)
    wait_for(lambda: picked(combo) == item, timeout=5, what="the dialog's box to show %r" % item)


def name_entry(dialog):
    found = harness.pyatspi.findDescendant(dialog, lambda a: a.getRoleName() == "text" and a.getState().contains(
        harness.pyatspi.STATE_EDITABLE))
    if found is None:
        raise AssertionError("the dialog has no name to type")
    return found


def entry_text(entry):
    return entry.queryText().getText(0, -1)


def type_name(program, dialog, name):
    """Into the name entry, through XTEST: the dialog's window given the
    focus, the name there selected and typed over."""
    window = wait_for(lambda: harness.xdotool(program.display, "search", "--all", "--pid", program.process.pid,
                                              "--name", "^%s$" % TITLE).split(), what="the dialog's window")[0]
    harness.xdotool(program.display, "windowfocus", "--sync", window)
    harness.xdotool(program.display, "key", "--clearmodifiers", "ctrl+a")
    harness.xdotool(program.display, "type", "--delay", 5, name)
    entry = name_entry(dialog)
    wait_for(lambda: entry_text(entry) == name, timeout=5,
             what="the name entry to read %r; it reads %r" % (name, entry_text(entry)))


def dialog_button(dialog, name):
    found = harness.pyatspi.findDescendant(dialog, lambda a: a.getRoleName() == "push button" and a.name == name)
    if found is None:
        raise AssertionError("the dialog has no %s button" % name)
    return found


SAVE_WAYS = {
    "Return": lambda program, dialog: harness.xdotool(program.display, "key", "Return"),
    "the Save button's action": lambda program, dialog: dialog_button(dialog, "Save").queryAction().doAction(0),
}


def save_as(program, name, length, fmt, opened="Ctrl+S", saved="Return"):
    dialog = open_dialog(program, opened)
    pick(choice_box(dialog, "Length"), length)
    pick(choice_box(dialog, "Format"), fmt)
    type_name(program, dialog, name)
    SAVE_WAYS[saved](program, dialog)
    return dialog


# --- what was written, read by others ---

def soxi(path):
    """Channels, rate, frames, bits and encoding as SoX reads the file."""
    values = [subprocess.run(["soxi", flag, path], check=True, capture_output=True, text=True,
                             timeout=30).stdout.strip() for flag in ("-c", "-r", "-s", "-b", "-e")]
    return int(values[0]), int(values[1]), int(values[2]), int(values[3]), values[4]


def ffprobe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                          "stream=codec_name,sample_rate,channels,duration_ts", "-of", "json", path],
                         check=True, capture_output=True, text=True, timeout=30).stdout
    stream = json.loads(out)["streams"][0]
    return stream["codec_name"], int(stream["sample_rate"]), int(stream["channels"]), int(stream["duration_ts"])


def wav_header(path):
    """The format tag (the sub-format's for WAVE_FORMAT_EXTENSIBLE),
    channels, rate, bits per sample and data bytes of a RIFF WAVE file,
    read chunk by chunk."""
    with open(path, "rb") as f:
        data = f.read(1 << 16)
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise AssertionError("%s is not a RIFF WAVE file: %r" % (path, data[:12]))
    at, fmt = 12, None
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if chunk == b"fmt ":
            tag, channels, rate = struct.unpack_from("<HHI", data, at + 8)
            bits = struct.unpack_from("<H", data, at + 22)[0]
            if tag == 0xFFFE:
                tag = struct.unpack_from("<H", data, at + 32)[0]
            fmt = (tag, channels, rate, bits)
        if chunk == b"data":
            if fmt is None:
                raise AssertionError("%s has its data before its format" % path)
            return fmt + (size,)
        at += 8 + size + (size & 1)
    raise AssertionError("%s has no data chunk" % path)


def decoded(path):
    """Every sample as SoX decodes it, as floats, interleaved."""
    raw = subprocess.run(["sox", path, "-t", "raw", "-e", "floating-point", "-b", "32", "-L", "-"], check=True,
                         capture_output=True, timeout=60).stdout
    values = array.array("f")
    values.frombytes(raw)
    return values


def levels(samples, channels, playing):
    """RMS and peak in dBFS over the channels that play."""
    total, peak, count = 0.0, 0.0, 0
    for c in playing:
        x = samples[c::channels]
        total += math.fsum(v * v for v in x)
        peak = max(peak, max(abs(v) for v in x))
        count += len(x)
    return 10.0 * math.log10(total / count), 20.0 * math.log10(peak)


class SaveAsDialog(ListeningTest):
    def setUp(self):
        super().setUp()
        # What the program may write goes into a tmpfs of its own: an export
        # that runs away fills it and fails, small.
        self.work = os.path.join(self.dir, "work")
        harness.mount_tmpfs(self, self.work, "size=96m")

    def start_here(self, folder=None):
        return self.start(no_sound_server(self.dir), cwd=folder or self.work)

    def test_the_button_reads_save_as_with_an_ellipsis_as_in_every_language(self):
        program = self.start_here()
        buttons = harness.pyatspi.findAllDescendants(program.app, lambda a: a.getRoleName() == "push button" and
                                                     a.name.startswith("Save As"))
        self.assertEqual([b.name for b in buttons], ["Save As\u2026"])

    def test_the_dialog_names_a_file_for_the_noise_and_offers_length_and_format(self):
        program = self.start_here()
        names = {"Pink noise file": "pink-noise.flac", "Pink, endless": "pink-noise-endless.flac",
                 "Brown, endless": "brown-noise.flac", "White, endless": "white-noise.flac"}
        for (noise, name), way in zip(names.items(), ["Ctrl+S", "Alt+A", "a click on Save As", "Ctrl+S"]):
            with self.subTest(noise=noise, opened=way):
                choose_in_window(program, "Noise", noise)
                status = program.status()
                dialog = open_dialog(program, way)
                self.assertTrue(dialog.getState().contains(harness.pyatspi.STATE_MODAL))
                self.assertEqual(entry_text(name_entry(dialog)), name)
                length, fmt = choice_box(dialog, "Length"), choice_box(dialog, "Format")
                self.assertEqual(offered(length), LENGTHS)
                self.assertEqual(offered(fmt), FORMATS)
                self.assertEqual((picked(length), picked(fmt)), ("10 min", FORMATS[0]))
                # The dialog's own Cancel: nothing is written, nothing said.
                if not dialog_button(dialog, "Cancel").queryAction().doAction(0):
                    raise AssertionError("the dialog's Cancel refused its action")
                dialog_closed(program)
                self.assertEqual(os.listdir(self.work), [])
                self.assertEqual(program.status(), status)
                self.assertFalse(showing(in_window(program, "progress bar", "Saving")))
                # Opening the dialog and closing it: nothing from the toolkit.
                self.assertEqual(program.err, "")

    def test_a_screen_reader_focusing_each_control_of_the_dialog_leaves_standard_error_clean(self):
        # GTK's file dialog holds controls never shown (the popovers for a
        # new folder and for a new name); focused through AT-SPI, each
        # printed a Gdk-CRITICAL line. What is shown still takes the focus.
        program = self.start_here()
        dialog = open_dialog(program)
        answers = {}
        for accessible in harness.pyatspi.findAllDescendants(dialog, lambda a: True):
            try:
                component = accessible.queryComponent()
            except NotImplementedError:
                continue
            answers.setdefault(showing(accessible), []).append(component.grabFocus())
        self.assertEqual(program.err, "")
        self.assertTrue(answers.get(False), "the dialog has no control that is not shown")
        entry = name_entry(dialog)
        self.assertTrue(entry.queryComponent().grabFocus())
        wait_for(lambda: entry.getState().contains(harness.pyatspi.STATE_FOCUSED), timeout=5,
                 what="the name entry to take the focus")
        dialog_button(dialog, "Cancel").queryAction().doAction(0)
        dialog_closed(program)
        self.assertEqual(program.err, "")

    def test_a_minute_is_written_in_the_format_rate_and_channels_chosen(self):
        cases = [
            # noise, speakers, format, name, opened, saved; then what is read back: codec, format tag,
            # bits, encoding as SoX names it, rate, channels, the channels that sound
            ("Brown, endless", "Both", "WAV 16-bit", "brown.wav", "Ctrl+S", "Return",
             ("pcm_s16le", 1, 16, "Signed Integer PCM", 48000, 1, [0])),
            ("White, endless", "Wide stereo", "WAV 32-bit float", "white.wav", "a click on Save As",
             "the Save button's action", ("pcm_f32le", 3, 32, "Floating Point PCM", 48000, 2, [0, 1])),
            ("Pink, endless", "Left only", FORMATS[0], "pink.wav", "Alt+A", "Return",
             ("pcm_s24le", 1, 24, "Signed Integer PCM", 48000, 2, [0])),
            ("Pink noise file", "Both", "FLAC 24-bit", "file.flac", "Ctrl+S", "the Save button's action",
             ("flac", None, 24, "FLAC", 44100, 1, [0])),
        ]
        program = self.start_here()
        program.click("GenNoise")
        program.wait_for_status("^Saved %s in " % re.escape(NOISE_FILE), timeout=30)
        for noise, speakers, fmt, name, opened, saved, expected in cases:
            codec, tag, bits, encoding, rate, channels, playing = expected
            with self.subTest(noise=noise, speakers=speakers, format=fmt):
                path = os.path.join(self.work, name)
                choose_in_window(program, "Noise", noise)
                choose_in_window(program, "Speakers", speakers)
                save_as(program, name, "1 min", fmt, opened, saved)
                dialog_closed(program)
                match = program.wait_for_status(r"^Saved (.+) as (.+): (\S+) long, RMS %s \(%s\), peak %s\.$"
                                                % (DBFS, AES, DBFS),
                                                timeout=30)
                described = noise + {"Both": "", "Wide stereo": ", wide stereo", "Left only": ", left only"}[speakers]
                self.assertEqual(match.group(1, 2, 3), (described, path, "1:00"))
                self.assertFalse(showing(in_window(program, "progress bar", "Saving")))
                self.assertFalse(showing(in_window(program, "push button", "Cancel")))
                self.assertTrue(sensitive(program.find("push button", "Save As…")))

                frames = 60 * rate
                self.assertEqual(soxi(path), (channels, rate, frames, bits, encoding))
                self.assertEqual(ffprobe(path), (codec, rate, channels, frames))
                if tag is not None:
                    self.assertEqual(wav_header(path), (tag, channels, rate, bits, frames * channels * bits // 8))
                else:
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(4), b"fLaC")
                samples = decoded(path)
                self.assertEqual(len(samples), frames * channels)
                rms, peak = levels(samples, channels, playing)
                self.assertAlmostEqual(dbfs(match.group(4)), rms, delta=0.06, msg=match.group(0))
                self.assertAlmostEqual(dbfs(match.group(5)), peak, delta=0.06, msg=match.group(0))
                for c in set(range(channels)) - set(playing):
                    self.assertEqual(max(abs(v) for v in samples[c::channels]), 0.0, "channel %d sounds" % c)
                if noise == "Pink noise file":
                    self.assert_the_file_at_the_level(samples)
                os.unlink(path)
        self.assertEqual(os.listdir(self.work), [NOISE_FILE])

    def test_the_lossy_formats_by_the_name_or_the_choice_and_a_name_no_format_has(self):
        # Pink and brown: white keeps much of its power where these encoders
        # cut (above some 16 to 20 kHz), and comes back a dB or so low.
        cases = [
            # noise, speakers, format, name; what ffprobe reads: codec, rate, channels
            ("Brown, endless", "Both", FORMATS[0], "brown.ogg", ("vorbis", 48000, 1)),
            ("Brown, endless", "Wide stereo", "Ogg Opus", "brown.noise", ("opus", 48000, 2)),
            ("Pink, endless", "Left only", FORMATS[0], "pink.MP3", ("mp3", 48000, 2)),
        ]
        program = self.start_here()
        for noise, speakers, fmt, name, expected in cases:
            with self.subTest(format=fmt, name=name):
                path = os.path.join(self.work, name)
                choose_in_window(program, "Noise", noise)
                choose_in_window(program, "Speakers", speakers)
                save_as(program, name, "1 min", fmt)
                dialog_closed(program)
                match = program.wait_for_status(r"^Saved (.+) as (.+): (\S+) long, RMS %s \(%s\), peak %s\.$"
                                                % (DBFS, AES, DBFS), timeout=30)
                self.assertEqual(match.group(2, 3), (path, "1:00"))
                self.assertEqual(ffprobe(path)[:3], expected)
                raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-"], check=True,
                                     capture_output=True, timeout=60).stdout
                os.unlink(path)
                samples = array.array("f")
                samples.frombytes(raw)
                channels = expected[2]
                self.assertEqual(len(samples), 60 * expected[1] * channels)
                rms, _ = levels(samples, channels, [0])
                # Opus hands noise back some 0.6 dB low (tests/export_test.cpp).
                self.assertAlmostEqual(dbfs(match.group(4)), rms, delta=0.75, msg=match.group(0))
        # A name whose extension no format has, with the format as the name
        # says: refused in the status line, and nothing written.
        save_as(program, "noise.xyz", "1 min", FORMATS[0])
        dialog_closed(program)
        program.wait_for_status(r"could not be saved")
        self.assertEqual(program.status(), "%s could not be saved (request): the name ends in '.xyz', which is none "
                         "of .flac, .wav, .ogg, .opus or .mp3. Nothing was written; an earlier file of that name is "
                         "unchanged." % os.path.join(self.work, "noise.xyz"))
        self.assertEqual(os.listdir(self.work), [])
        self.assertTrue(sensitive(program.find("push button", "Save As\u2026")))

    def assert_the_file_at_the_level(self, samples):
        """The noise file's own first minute, at the default -22 dB, to
        24-bit precision."""
        with open(os.path.join(self.work, NOISE_FILE), "rb") as f:
            source = harness.floats(f.read(), 44)
        gain = 10.0 ** (-22.0 / 20.0)
        worst = max(abs(got - x * gain) for got, x in zip(samples, source[:len(samples)]))
        self.assertLessEqual(worst, 2.0 ** -23, "the file's samples were not written at the level")

    def test_cancel_during_a_twelve_hour_export_leaves_nothing(self):
        # On the tmpfs the file has no name while it is written; through
        # bindfs (FUSE, which has no unnamed files) it has a temporary one.
        # Either way nothing of it may be left. 512 MB is some seconds of a
        # twelve-hour FLAC, far beyond what Cancel lets through.
        folders = {"tmpfs": None, "bindfs": None}
        source = os.path.join(self.dir, "big")
        harness.mount_tmpfs(self, source, "size=512m")
        folders["tmpfs"] = source
        through = os.path.join(self.dir, "through")
        os.makedirs(through)
        made = subprocess.run(["bindfs", source, through], capture_output=True, text=True)
        if made.returncode == 0:
            self.cleanups.append(lambda: subprocess.run(["umount", "-l", through], stderr=subprocess.DEVNULL))
            folders["bindfs"] = through
        for kind, folder in folders.items():
            with self.subTest(kind):
                if folder is None:
                    self.skipTest("FUSE cannot mount here (bindfs said %r)" % made.stderr.strip())
                self.cancel_in(folder, named_while_written=kind == "bindfs")

    def cancel_in(self, folder, named_while_written):
        program = self.start_here(folder)
        choose_in_window(program, "Noise", "Pink, endless")
        free = os.statvfs(folder).f_bfree
        path = os.path.join(folder, "night.flac")
        save_as(program, "night.flac", "12 hours", FORMATS[0])
        program.wait_for_status(r"^Saving Pink, endless as %s\.\.\.$" % re.escape(path))
        bar = in_window(program, "progress bar", "Saving")
        cancel = in_window(program, "push button", "Cancel")
        wait_for(lambda: showing(bar) and showing(cancel) and sensitive(cancel), timeout=5,
                 what="the progress bar and Cancel to show")
        self.assertFalse(sensitive(program.find("push button", "Save As…")), "Save As is live during an export")
        first = wait_for(lambda: bar.queryValue().currentValue, timeout=10, what="the bar to move off 0")
        wait_for(lambda: bar.queryValue().currentValue > first, timeout=10, what="the bar to move on from %g" % first)
        self.assertLess(bar.queryValue().currentValue, 0.5, "half of twelve hours went by before Cancel")
        written = os.listdir(folder)
        if named_while_written:
            self.assertEqual(len(written), 1, written)
            self.assertRegex(written[0], r"^\.night\.flac\.\w{6}$")
        else:
            self.assertEqual(written, [], "the export has a name while it is written")
        click(program, cancel)
        program.wait_for_status(r"^Saving %s was cancelled; nothing was written\.$" % re.escape(path), timeout=10)
        wait_for(lambda: not showing(bar) and not showing(cancel), timeout=5, what="the bar and Cancel to go")
        self.assertTrue(sensitive(program.find("push button", "Save As…")))
        self.assertEqual(os.listdir(folder), [])
        # Nor an unnamed file still open: its blocks are free again.
        wait_for(lambda: os.statvfs(folder).f_bfree >= free - 16, timeout=5,
                 what="the export's blocks to be freed; %d of %d are back" % (os.statvfs(folder).f_bfree, free))
        program.key("ctrl+q")
        self.assertEqual(program.wait_for_exit(10), 0)
        self.assertEqual(program.out, "")

    def test_closing_the_window_during_an_export_ends_it_and_leaves_nothing(self):
        folder = os.path.join(self.dir, "big")
        harness.mount_tmpfs(self, folder, "size=512m")
        free = os.statvfs(folder).f_bfree
        program = self.start_here(folder)
        choose_in_window(program, "Noise", "Brown, endless")
        path = os.path.join(folder, "night.flac")
        save_as(program, "night.flac", "12 hours", "FLAC 24-bit")
        saving = r"^Saving Brown, endless as %s\.\.\.$" % re.escape(path)
        program.wait_for_status(saving)
        wait_for(lambda: in_window(program, "progress bar", "Saving").queryValue().currentValue > 0, timeout=10,
                 what="the export to be under way")
        # Still under way, not ended by a full disk.
        self.assertRegex(program.status(), saving)
        program.key("ctrl+q")
        self.assertEqual(program.wait_for_exit(10), 0)
        self.assertEqual(os.listdir(folder), [])
        self.assertGreaterEqual(os.statvfs(folder).f_bfree, free - 16, "the export's blocks are still taken")

    def test_a_folder_that_cannot_be_written_says_why_and_keeps_what_was_there(self):
        folder = os.path.join(self.dir, "read-only")
        harness.mount_tmpfs(self, folder, "size=8m")
        earlier = b"an earlier file of that name"
        with open(os.path.join(folder, "kept.wav"), "wb") as f:
            f.write(earlier)
        subprocess.run(["mount", "-o", "remount,ro", folder], check=True)
        program = self.start_here(folder)
        choose_in_window(program, "Noise", "White, endless")
        for name in ("new.wav", "kept.wav"):
            with self.subTest(name):
                path = os.path.join(folder, name)
                save_as(program, name, "1 min", "WAV 16-bit")
                if name == "kept.wav":
                    question = wait_for(lambda: top_level(program, "alert", "Question"), timeout=10,
                                        what="GTK to ask before it replaces kept.wav")
                    dialog_button(question, "Replace").queryAction().doAction(0)
                dialog_closed(program)
                program.wait_for_status(r"could not be saved")
                self.assertRegex(program.status(), r"^%s could not be saved \(.+\): Read-only file system\. Nothing "
                                                   r"was written; an earlier file of that name is unchanged\.$"
                                 % re.escape(path))
                self.assertEqual(sorted(os.listdir(folder)), ["kept.wav"])
                with open(os.path.join(folder, "kept.wav"), "rb") as f:
                    self.assertEqual(f.read(), earlier)
                self.assertFalse(showing(in_window(program, "progress bar", "Saving")))
                self.assertTrue(sensitive(program.find("push button", "Save As…")))

    def test_an_export_that_clips_says_how_many_samples_were_held_at_full_scale(self):
        # At the top of the slider endless white noise clips, as its heard
        # level says; the file's samples at full scale are counted here.
        self.write_settings(level=0, noise="white")
        program = self.start_here()
        heard = program.find("label", "Heard level")
        wait_for(lambda: "peaks clip" in heard.queryText().getText(0, -1), timeout=10,
                 what="the heard level to say that the peaks clip")
        path = os.path.join(self.work, "loud.wav")
        save_as(program, "loud.wav", "1 min", "WAV 16-bit")
        dialog_closed(program)
        match = program.wait_for_status(r"^Saved White, endless as %s: 1:00 long, RMS %s \(%s\), peak %s\. ([\d,]+) "
                                        r"samples were clipped at full scale\.$" % (re.escape(path), DBFS, AES, DBFS),
                                        timeout=30)
        samples = decoded(path)
        at_full_scale = sum(1 for v in samples if v >= 32767 / 32768 or v <= -1.0)
        said = int(match.group(3).replace(",", ""))
        # A sample that the level brings to full scale exactly, and no
        # further, is in the file's count and was not clipped.
        self.assertGreater(said, 0)
        self.assertLessEqual(said, at_full_scale)
        self.assertGreaterEqual(said, at_full_scale * 0.999, "%d said, %d at full scale" % (said, at_full_scale))

    def test_one_dialog_at_a_time_and_its_save_is_the_one_export(self):
        # Over the bus a second save-as could open a second dialog, whose
        # Save the export under way then dropped without a word.
        env, folder = desktop_home(self.work)
        env.update(no_sound_server(self.dir))
        os.makedirs(folder)
        program = self.start(env, cwd=folder, args=["--desktop"])
        choose_in_window(program, "Noise", "Brown, endless")
        button = program.find("push button", "Save As\u2026")
        for name in ("first.wav", "second.wav"):
            with self.subTest(name):
                gapplication_action("save-as")
                dialog = wait_for(lambda: top_level(program, "file chooser", TITLE), timeout=10, what="the dialog")
                self.assertFalse(describe_all()["save-as"][0], "save-as is enabled while its dialog is open")
                wait_for(lambda: not sensitive(button), timeout=5, what="Save As to grey while its dialog is open")
                gapplication_action("save-as")
                # The call has been answered: a dialog it opened would be listed.
                describe_all()
                choosers = [program.app[i] for i in range(program.app.childCount)
                            if program.app[i] is not None and program.app[i].getRoleName() == "file chooser"]
                self.assertEqual(len(choosers), 1, "dialogs open")
                pick(choice_box(dialog, "Length"), "1 min")
                pick(choice_box(dialog, "Format"), "WAV 16-bit")
                type_name(program, dialog, name)
                SAVE_WAYS["Return"](program, dialog)
                dialog_closed(program)
                path = os.path.join(folder, name)
                program.wait_for_status(r"^Saved Brown, endless as %s: 1:00 long, " % re.escape(path), timeout=30)
                self.assertEqual(soxi(path)[2], 60 * 48000)
                wait_for(lambda: sensitive(button), timeout=5, what="Save As to come back")
                self.assertTrue(describe_all()["save-as"][0])
        self.assertEqual(sorted(os.listdir(folder)), ["first.wav", "second.wav"])

    def test_a_signal_while_gtk_asks_whether_to_replace_a_file_ends_it_and_keeps_the_file(self):
        # GTK asks from a loop of its own; the program ends once it has
        # returned, as if the question had been answered No.
        earlier = b"an earlier file of that name"
        for number in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(number).name):
                with open(os.path.join(self.work, "kept.wav"), "wb") as f:
                    f.write(earlier)
                program = self.start_here()
                save_as(program, "kept.wav", "1 min", "WAV 16-bit")
                wait_for(lambda: top_level(program, "alert", "Question"), timeout=10,
                         what="GTK to ask before it replaces kept.wav")
                program.process.send_signal(number)
                self.assertEqual(program.wait_for_exit(10), 0)
                self.assertEqual(program.err, "")
                self.assertEqual(program.out, "")
                self.assertEqual(os.listdir(self.work), ["kept.wav"])
                with open(os.path.join(self.work, "kept.wav"), "rb") as f:
                    self.assertEqual(f.read(), earlier)

    def test_the_file_before_genNoise_says_there_is_none(self):
        program = self.start_here()
        path = os.path.join(self.work, "pink-noise.flac")
        dialog = open_dialog(program)
        pick(choice_box(dialog, "Length"), "1 min")
        SAVE_WAYS["the Save button's action"](program, dialog)
        dialog_closed(program)
        program.wait_for_status(r"could not be saved")
        self.assertRegex(program.status(), r"^%s could not be saved \(noise file\): No such file or directory\. "
                                           % re.escape(path))
        self.assertEqual(os.listdir(self.work), [])


def tearDownModule():
    listening.stop_display()


if __name__ == "__main__":
    unittest.main()
