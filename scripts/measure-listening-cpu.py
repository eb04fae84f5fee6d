#!/usr/bin/python3
"""What listening costs the listener's machine: the CPU time of the whole
program while it plays, the earlier program playing its file once against
the new one repeating the same file with the sleep timer set, so that the
window shows the pass and the time left.

Usage: measure-listening-cpu.py OLD_BINARY NEW_BINARY [SECONDS [ROUNDS]]
Both run under a private X server on a private real-time PulseAudio null
sink, kept running by a stream of zeros as another program would, one
program at a time, in turns (ROUNDS each, 4 by default). Each plays the same
20 s file of noise from a click on PLAY (an XTEST click). The process's CPU
time (utime + stime in /proc/PID/stat, every thread of it) is read over
SECONDS of wall-clock time (15 by default): for the earlier program from a
second after the click; for the new one (Repeat on, a 30-minute timer) over
the same length of time centred on the wrap at 20 s, after which STOP is
clicked. Also the sound server's own CPU time over the same windows, and
the underruns the server logged for the program's stream in them.
"""
import os
import random
import re
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "ui"))
import harness  # noqa: E402

RATE = 44100
FILE_SECONDS = 20
TIMER_MINUTES = 30
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """utime + stime of the whole process, every thread that ran in it."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # Fields 14 and 15 of the line; the split starts at field 3.
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


class ServerLog:
    """The server's debug log, where each stream that runs dry is named."""

    def __init__(self, runtime):
        self.path = os.path.join(runtime, "pulseaudio.log")

    def underruns(self):
        try:
            with open(self.path, errors="replace") as f:
                return sum(1 for line in f if "Implicit underrun of" in line)
        except FileNotFoundError:
            return 0


def measure_window(program, server, log, seconds):
    """The program's and the server's CPU seconds and the server's
    underruns over the next `seconds`, and how long that really was."""
    cpu, server_cpu, underruns = cpu_seconds(program.process.pid), cpu_seconds(server.pid), log.underruns()
    start = time.monotonic()
    time.sleep(max(0.0, start + seconds - time.monotonic()))
    wall = time.monotonic() - start
    return (cpu_seconds(program.process.pid) - cpu, cpu_seconds(server.pid) - server_cpu,
            log.underruns() - underruns, wall)


def summary(values, unit="%"):
    return "%.2f %s (%.2f-%.2f)" % (statistics.median(values), unit, min(values), max(values))


def one_round(name, binary, folder, display, server, seconds, repeat):
    """Starts the program, plays, and returns its CPU share, the server's and
    the underruns over the measured window; the program is gone after."""
    env = dict(server.env(), XDG_CONFIG_HOME=os.path.join(folder, "config"))
    program = harness.Program(display.x.display, folder, env, binary=binary)
    try:
        pointer = harness.Pointer(display.x.display)
        play, stop = program.point_of("PLAY"), program.point_of("STOP")
        log = ServerLog(server.runtime)
        # The new program's window holds the wrap in its middle; the earlier
        # one's starts a second in, after the decode and the stream's start,
        # and ends before the file does.
        offset = max(1.0, FILE_SECONDS - seconds / 2) if repeat else 1.0
        time.sleep(0.5)
        clicked = pointer.click_at(*play)
        time.sleep(max(0.0, clicked + offset - time.monotonic()))
        cpu, server_cpu, underruns, wall = measure_window(program, server, log, seconds)
        if repeat:
            pointer.click_at(*stop)
            line = program.wait_for_output("Playback stopped", timeout=10)
            match = re.search(r"Playback stopped after \d+ noise frames: pass (\d+)", program.out)
            if not line or match is None or int(match.group(1)) < 2:
                raise AssertionError("%s did not wrap before STOP: %r" % (name, program.out[-300:]))
        else:
            if "finished playing" in program.out:
                raise AssertionError("%s ended before the window did: %r" % (name, program.out[-300:]))
            program.wait_for_output("finished playing", timeout=FILE_SECONDS + 10)
        return 100 * cpu / wall, 100 * server_cpu / wall, underruns
    finally:
        program.stop()


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    old, new = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 15.0
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    if not 1 <= seconds <= FILE_SECONDS - 2:
        sys.exit("SECONDS must lie between 1 and %d: the earlier program plays the file once" % (FILE_SECONDS - 2))
    work = tempfile.mkdtemp(prefix="pinknoise-listening-")
    os.environ["PINKNOISE_PULSE_LOG_LEVEL"] = "debug"
    server = display = None
    try:
        server = harness.SoundServer()
        display = harness.Display()
        # Zeros keep the null sink running, as another program playing would;
        # stopped with the server.
        server.zeros = harness.subprocess.Popen(
            ["pacat", "--raw", "--format=float32le", "--channels=1", "--rate=44100", "/dev/zero"],
            env=dict(os.environ, **server.env()))
        noise = random.Random(1)
        data = harness.float_wav([noise.uniform(-0.3, 0.3) for _ in range(RATE * FILE_SECONDS)])
        folders = {}
        for name in ("old", "new"):
            folders[name] = os.path.join(work, name)
            os.makedirs(os.path.join(folders[name], "config", "pinknoise"))
            with open(os.path.join(folders[name], harness.NOISE_FILE), "wb") as f:
                f.write(data)
        with open(os.path.join(folders["new"], "config", "pinknoise", "settings.ini"), "w") as f:
            f.write("[playback]\nrepeat=true\ntimer_minutes=%d\n" % TIMER_MINUTES)
        figures = {"old": [], "new": []}
        for round in range(1, rounds + 1):
            for name, binary, repeat in (("old", old, False), ("new", new, True)):
                figure = one_round(name, binary, folders[name], display, server, seconds, repeat)
                figures[name].append(figure)
                print("round %d, %s: %.2f %% of one core, the server %.2f %%, %d underruns" % ((round, name) + figure),
                      flush=True)
        shares = {name: [f[0] for f in figures[name]] for name in figures}
        servers = {name: [f[1] for f in figures[name]] for name in figures}
        print("median of %d rounds each, alternating, %.0f s measured in each" % (rounds, seconds))
        print("earlier program, its file once: %s of one core" % summary(shares["old"]))
        print("new program, Repeat on and a %d-minute timer, wrapping: %s of one core" % (TIMER_MINUTES,
                                                                                      summary(shares["new"])))
        differences = [n - o for n, o in zip(shares["new"], shares["old"])]
        print("new - earlier: %.2f %% of one core (difference of the medians); round by round %s" % (
            statistics.median(shares["new"]) - statistics.median(shares["old"]), summary(differences)))
        print("the sound server meanwhile: earlier %s, new %s of one core" % (summary(servers["old"]),
                                                                             summary(servers["new"])))
        print("underruns the server logged in the windows: earlier %s, new %s" % (
            [f[2] for f in figures["old"]], [f[2] for f in figures["new"]]))
    finally:
        if server is not None:
            server.stop()
        if display is not None:
            display.stop()
        harness.shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
