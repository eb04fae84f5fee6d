#!/usr/bin/python3
"""What the endless noise costs the listener's machine against the noise
file: the CPU time of the whole program while it plays endless pink noise
on Wide stereo, against the same program playing the 100 s noise file with
Repeat on and a 30-minute sleep timer, on a real-time sound server whose
sink runs at 48 kHz, as most desktops' devices do.

Usage: measure-endless-cpu.py PINKNOISE_BINARY [SECONDS [ROUNDS]] [--shim PATH] [--speakers NAME]
                              [--speaker NAME] [--anchor-speakers NAME]
--speakers plays the endless noise on other speakers than Wide (both, left,
right, 5.1, 7.1): Both is one channel, as the file is, where Wide streams
two; --speaker names 5.1's or 7.1's speaker, or all for each in turn (a
second each). --anchor-speakers plays endless pink on those speakers in
place of the file, beside the noise measured.
The endless noise is made at the rate the default device reports, and
PortAudio reports 44.1 kHz for ALSA's pulse plugin whatever the sink runs
at (an ALSA plug in front of it that takes 48 kHz only makes PortAudio's
thread spin, 40-100 % of a core). So both ways run with bench/device_rate.c
preloaded (build/bench/libdevice_rate.so beside the binary's build, or
--shim), which makes the device report 48 kHz, as one that runs at 48 kHz
would: the pulse plugin takes the Wide stereo stream at 48 kHz as it is,
and the sink gets it without resampling. The file plays at its own 44.1 kHz
whatever the device reports, and the server resamples it, as on a desktop.
One private X server and one private PulseAudio null sink at 48000 Hz,
kept running by a stream of zeros as another program would; the two ways
of playing take turns (ROUNDS each, 6 by default, a different one first in
each round), each in a process of its own, started from a click on PLAY
(XTEST). The process's CPU time (utime + stime of every thread, from
/proc/PID/stat) is read over SECONDS of wall-clock time (15 by default)
from a second after the click, then STOP is clicked; the endless noise's
console line says the rate it played at. Also the sound server's CPU time
over the same windows and the underruns it logged for the program's stream.
"""
import os
import re
import runpy
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "ui"))
import harness  # noqa: E402

_listening = runpy.run_path(os.path.join(HERE, "measure-listening-cpu.py"))
ServerLog, summary = _listening["ServerLog"], _listening["summary"]
measure_window = _listening["measure_window"]

SINK_RATE = 48000
FILE_RATE = 44100
FILE_SECONDS = 100
TIMER_MINUTES = 30
SETTLE_SECONDS = 1.0

WAYS = {
    "endless": "[playback]\nnoise=pink\nspeakers=wide\ntimer_minutes=%d\n" % TIMER_MINUTES,
    "file": "[playback]\nnoise=file\nrepeat=true\ntimer_minutes=%d\n" % TIMER_MINUTES,
}
LABELS = {
    "endless": "endless pink, Wide stereo",
    "file": "the 100 s noise file, Repeat and a %d-minute timer" % TIMER_MINUTES,
}


# The line that ends the anchor's run: the file's, or an endless noise's.
FILE_ENDING = ["Playback stopped"]


def write_noise(path):
    """GenNoise's file as sox makes it: 100 s of pink float noise at 44.1 kHz."""
    subprocess.run(["sox", "-r", str(FILE_RATE), "-n", "-e", "floating-point", "-b", "32", "-c", "1", path, "synth",
                    str(FILE_SECONDS), "pinknoise", "vol", "0.3"], check=True)


def one_round(way, binary, shim, folder, display, server, seconds):
    env = dict(server.env(), XDG_CONFIG_HOME=os.path.join(folder, "config"), LD_PRELOAD=shim,
               PINKNOISE_DEVICE_RATE=str(SINK_RATE))
    program = harness.Program(display.x.display, folder, env, binary=binary)
    try:
        pointer = harness.Pointer(display.x.display)
        play, stop = program.point_of("PLAY"), program.point_of("STOP")
        log = ServerLog(server.runtime)
        time.sleep(0.5)
        clicked = pointer.click_at(*play)
        time.sleep(max(0.0, clicked + SETTLE_SECONDS - time.monotonic()))
        cpu, server_cpu, underruns, wall = measure_window(program, server, log, seconds)
        pointer.click_at(*stop)
        if not program.wait_for_output(FILE_ENDING[0] if way == "file" else "stopped after", timeout=10):
            raise AssertionError("%s: no line after STOP: %r" % (way, program.out[-300:]))
        rate = None
        if way == "endless":
            match = re.search(r"Endless pink noise stopped after \d+ frames at (\d+) Hz", program.out)
            if match is None:
                raise AssertionError("endless: not pink noise, or no rate: %r" % program.out[-300:])
            rate = int(match.group(1))
        return 100 * cpu / wall, 100 * server_cpu / wall, underruns, rate
    finally:
        program.stop()


def main():
    args = sys.argv[1:]
    shim = None
    if "--speakers" in args:
        i = args.index("--speakers")
        WAYS["endless"] = WAYS["endless"].replace("speakers=wide", "speakers=" + args[i + 1])
        LABELS["endless"] = "endless pink, speakers %s" % args[i + 1]
        del args[i:i + 2]
    if "--speaker" in args:
        i = args.index("--speaker")
        WAYS["endless"] += "speaker=%s\nturn_seconds=1\n" % args[i + 1]
        LABELS["endless"] += ", speaker %s" % args[i + 1]
        del args[i:i + 2]
    if "--anchor-speakers" in args:
        i = args.index("--anchor-speakers")
        WAYS["file"] = "[playback]\nnoise=pink\nspeakers=%s\ntimer_minutes=%d\n" % (args[i + 1], TIMER_MINUTES)
        LABELS["file"] = "endless pink, speakers %s" % args[i + 1]
        FILE_ENDING[0] = "stopped after"
        del args[i:i + 2]
    if "--shim" in args:
        i = args.index("--shim")
        shim = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    if not args or args[0].startswith("-"):
        sys.exit(__doc__)
    binary = os.path.abspath(args[0])
    seconds = float(args[1]) if len(args) > 1 else 15.0
    rounds = int(args[2]) if len(args) > 2 else 6
    if shim is None:
        shim = os.path.join(os.path.dirname(os.path.dirname(binary)), "bench", "libdevice_rate.so")
    if not os.path.exists(shim):
        sys.exit("no %s: build the target device_rate, or name it with --shim" % shim)
    if not 1 <= seconds <= 60:
        sys.exit("SECONDS must lie between 1 and 60")
    work = tempfile.mkdtemp(prefix="pinknoise-endless-cpu-")
    os.environ["PINKNOISE_PULSE_LOG_LEVEL"] = "debug"
    os.environ["PINKNOISE_SINK_RATE"] = str(SINK_RATE)
    server = display = None
    try:
        server = harness.SoundServer()
        display = harness.Display()
        # Zeros keep the null sink running, as another program playing would;
        # stopped with the server.
        server.zeros = subprocess.Popen(
            ["pacat", "--raw", "--format=float32le", "--channels=1", "--rate=%d" % SINK_RATE, "/dev/zero"],
            env=dict(os.environ, **server.env()))
        folders = {}
        for way, settings in WAYS.items():
            folders[way] = os.path.join(work, way)
            os.makedirs(os.path.join(folders[way], "config", "pinknoise"))
            with open(os.path.join(folders[way], "config", "pinknoise", "settings.ini"), "w") as f:
                f.write(settings)
            write_noise(os.path.join(folders[way], harness.NOISE_FILE))
        figures = {way: [] for way in WAYS}
        order = list(WAYS)
        for round in range(1, rounds + 1):
            for way in (order if round % 2 else order[::-1]):
                figure = one_round(way, binary, shim, folders[way], display, server, seconds)
                figures[way].append(figure)
                print("round %d, %s: %.2f %% of one core, the server %.2f %%, %d underruns%s" % (
                    round, way, figure[0], figure[1], figure[2],
                    "" if figure[3] is None else ", played at %d Hz" % figure[3]), flush=True)
        shares = {way: [f[0] for f in figures[way]] for way in WAYS}
        servers = {way: [f[1] for f in figures[way]] for way in WAYS}
        print("median of %d rounds each, alternating, %.0f s measured in each, sink at %d Hz" % (rounds, seconds,
                                                                                                SINK_RATE))
        for way in WAYS:
            print("%s: %s of one core" % (LABELS[way], summary(shares[way])))
        differences = [e - f for e, f in zip(shares["endless"], shares["file"])]
        print("endless - file: %+.2f %% of one core (difference of the medians); round by round %s" % (
            statistics.median(shares["endless"]) - statistics.median(shares["file"]), summary(differences)))
        print("the sound server meanwhile: endless %s, file %s of one core" % (summary(servers["endless"]),
                                                                              summary(servers["file"])))
        print("underruns the server logged in the windows: endless %s, file %s" % (
            [f[2] for f in figures["endless"]], [f[2] for f in figures["file"]]))
        print("rates the endless noise played at: %s" % sorted({f[3] for f in figures["endless"]}))
    finally:
        if server is not None:
            server.stop()
        if display is not None:
            display.stop()
        harness.shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
