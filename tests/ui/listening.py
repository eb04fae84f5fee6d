"""What the listening modules share: the controls of the window's lower rows
as a screen reader finds them, the settings a test starts with, files of
marked samples and the reading of what a device or the sink received."""
import array
import math
import os
import random
import re
import time
import unittest

import harness
from harness import wait_for

RATE = 44100
# The null sink keeps 16-bit samples; a float comes back within a step.
SINK_TOLERANCE = 2e-4
# Quieter than any marked sample, even one step into a fade.
SILENT = 1e-4
# The pause, resume and STOP ramp, in frames (10 ms at 44.1 kHz): the
# callback steps 1/441 a frame.
FADE_STEPS = 441
MINUS = "\u2212"


def write_settings(folder, **values):
    """The settings a copy started with harness's private_config(folder)
    reads (harness.write_kept_settings)."""
    return harness.write_kept_settings(folder, **values)


as_float32 = harness.as_float32


def marked_samples(count, seed=1):
    """Samples no run of which looks like another: random magnitudes from
    0.05 to 0.9 with random signs, so that a gap, a repeated sample or a
    jump anywhere shows, and silence never hides in them."""
    rng = random.Random(seed)
    return array.array("f", (rng.uniform(0.05, 0.9) * rng.choice((-1.0, 1.0)) for _ in range(count)))


def file_samples(path):
    with open(path, "rb") as f:
        data = f.read()
    return harness.floats(data, 44)


def sounding(values, threshold=0.0, start=0):
    """The first and last index from start on whose magnitude is above
    threshold, or None."""
    first = next((i for i in range(start, len(values)) if abs(values[i]) > threshold), None)
    if first is None:
        return None
    last = next(i for i in range(len(values) - 1, first - 1, -1) if abs(values[i]) > threshold)
    return first, last


def next_silence(values, start, length, threshold=SILENT):
    """The first index from start on where length samples in a row are
    below threshold, or None."""
    run = 0
    for i in range(start, len(values)):
        if abs(values[i]) < threshold:
            run += 1
            if run == length:
                return i - length + 1
        else:
            run = 0
    return None


def locate(samples, heard, at, n=32, tol=SINK_TOLERANCE):
    """Every k where samples[k:k+n] is what heard holds at at."""
    window = heard[at:at + n]
    first = window[0]
    hits = []
    for k in range(len(samples) - n + 1):
        if abs(samples[k] - first) <= tol and all(abs(samples[k + j] - window[j]) <= tol for j in range(1, n)):
            hits.append(k)
    return hits


def first_mismatch(heard, start, end, expected, tol=SINK_TOLERANCE):
    """The first i in start..end-1 where heard[i] is not expected(i), or None."""
    for i in range(start, end):
        if abs(heard[i] - expected(i)) > tol:
            return i
    return None


def rms_and_peak_db(samples):
    total = 0.0
    peak = 0.0
    for x in samples:
        total += x * x
        if abs(x) > peak:
            peak = abs(x)
    return 10.0 * math.log10(total / len(samples)), 20.0 * math.log10(peak)


def parse_dbfs(text):
    """'−20.3' or '+2.0' as a number."""
    return float(text.replace(MINUS, "-").replace("+", ""))


HEARD = re.compile(r"^Heard at ([%s+]\d+\.\d) dBFS RMS \(([%s+]\d+\.\d) dB AES\), peaks ([%s+]\d+\.\d) dBFS"
                   r"(?:; peaks clip: (?:< )?(\d+(?:\.\d+)?) %% of samples beyond full scale)?$"
                   % (MINUS, MINUS, MINUS))


def parse_heard(text):
    """(RMS dB, peak dB, clipping percent or None) from the Heard level
    label, or None when it says something else; "< 0.1 %" gives 0.1."""
    match = HEARD.match(text)
    if match is None:
        return None
    rms, aes, peak, clip = match.group(1, 2, 3, 4)
    # dB AES is the RMS plus 3.01 dB, each figure rounded on its own.
    if abs(parse_dbfs(aes) - parse_dbfs(rms) - 3.01) > 0.06:
        raise ValueError("%s: the dB AES figure is not the RMS plus 3.01 dB" % text)
    return parse_dbfs(rms), parse_dbfs(peak), None if clip is None else float(clip)


# --- the window's lower rows, as a screen reader meets them ---

def text_of(accessible):
    return accessible.queryText().getText(0, -1)


def heard_label(program):
    return text_of(program.find("label", "Heard level"))


def position_label(program):
    """The time beside the position bar, whatever form it takes."""
    cache = program.__dict__.setdefault("_found", {})
    if "position label" not in cache:
        bar = program.find("progress bar", "Playback position")
        row = bar.parent
        labels = [row[i] for i in range(row.childCount) if row[i].getRoleName() == "label"]
        if len(labels) != 1:
            raise AssertionError("the position bar has %d labels beside it" % len(labels))
        cache["position label"] = labels[0]
    return text_of(cache["position label"])


def position_fraction(program):
    return program.find("progress bar", "Playback position").queryValue().currentValue


def timer_left_label(program):
    """The time left on the sleep timer, in the row of its spin button."""
    cache = program.__dict__.setdefault("_found", {})
    if "timer left" not in cache:
        row = program.find("spin button", "Stop after").parent
        labels = [row[i] for i in range(row.childCount) if row[i].getRoleName() == "label"]
        # "Stop after", "min", then the time left.
        if len(labels) != 3:
            raise AssertionError("the timer's row has labels %r" % [text_of(a) for a in labels])
        cache["timer left"] = labels[2]
    return text_of(cache["timer left"])


def value_of(program, role, name):
    return program.find(role, name).queryValue().currentValue


def set_value(program, role, name, value, timeout=5.0):
    """As assistive tools set a slider or a spin button; returns once the
    control reads the value back."""
    program.find(role, name).queryValue().currentValue = value
    wait_for(lambda: value_of(program, role, name) == value, timeout,
             what="the %s %r to read %r" % (role, name, value))


def checked(program, role, name):
    return program.find(role, name).getState().contains(harness.pyatspi.STATE_CHECKED)


def pressed_in(program):
    """Whether the Pause toggle shows as pressed."""
    state = program.find("toggle button", "Pause").getState()
    return state.contains(harness.pyatspi.STATE_PRESSED) or state.contains(harness.pyatspi.STATE_CHECKED)


def click_control(program, role, name):
    """A pointer click in the middle of any control, through XTEST, from
    outside the window as a hand moves."""
    box = program.find(role, name).queryComponent().getExtents(harness.pyatspi.DESKTOP_COORDS)
    harness.xdotool(program.display, "mousemove", "--sync", 630, 470)
    harness.xdotool(program.display, "mousemove", "--sync", box.x + box.width // 2, box.y + box.height // 2,
                    "click", 1)


def steady(read, seconds, interval=0.1):
    """What read() gives over seconds, looked at every interval."""
    seen = []
    deadline = time.monotonic() + seconds
    while True:
        seen.append(read())
        if time.monotonic() >= deadline:
            return seen
        time.sleep(interval)


# --- one display for all of a module's classes ---

_display = None


class ListeningTest(harness.UiTest):
    """A UiTest whose display (X server and session bus) all classes of a
    module share: the accessibility library stays with the first bus it
    reached, so a second display in the same process would go unread.
    The module's tearDownModule calls stop_display()."""

    @classmethod
    def setUpClass(cls):
        global _display
        if not harness.BINARY or not os.access(harness.BINARY, os.X_OK):
            raise unittest.SkipTest("PINKNOISE_BINARY does not name the built program")
        if _display is None:
            _display = harness.Display()
        cls.display = _display

    @classmethod
    def tearDownClass(cls):
        pass

    def start(self, env=None, cwd=None, args=()):
        program = super().start(env, cwd, args)
        program.window = window_of(program.display, program.process.pid)
        return program


def window_of(display, pid):
    """The visible main window of the process pid. (xdotool's search takes
    any one of its conditions unless told to take them all, so a search by
    pid and title alone can answer with another copy's window.)"""
    def find():
        try:
            found = harness.xdotool(display, "search", "--all", "--onlyvisible", "--pid", pid, "--name",
                                    "^Pink Noise Generator$").split()
        except harness.subprocess.CalledProcessError:
            return None
        return found[0] if len(found) == 1 else None
    return wait_for(find, what="the window of process %d" % pid)


def stop_display():
    global _display
    if _display is not None:
        _display.stop()
        _display = None
