#!/usr/bin/python3
"""From a click on GenNoise to its "Return code" line, as a user feels it,
side by side with sox making the same 100 s file, in one run.

Usage: measure-gennoise.py PINKNOISE_BINARY [OTHER_BINARY] [ROUNDS]
The program runs under a private X server in a folder on the disk the
working folder is on; the click is a real pointer click (XTEST), timed from
the button's release, when GTK takes the click. Rounds of the contenders
alternate. With OTHER_BINARY (an earlier build, say) that program is a
contender too, under an X server of its own in a folder of its own, clicked
the same way in the same rounds. Also each program's peak resident size
(VmHWM) after the rounds, and the disk's own floor: the same number of
bytes written by one plain write and synced, in the same folder, in the
same rounds.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "ui"))
import harness  # noqa: E402

SOX = ["sox", "-r", "44100", "-n", "-e", "floating-point", "-b", "32", "-c", "1", "sox.wav", "synth", "100",
       "pinknoise"]

FILE_BYTES = 44 + 4 * 4410000


def write_and_sync(folder, data):
    """What any durable save of the file costs on this disk, at least."""
    path = os.path.join(folder, "floor.raw")
    start = time.monotonic()
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        os.write(fd, data)
        os.fsync(fd)
    finally:
        os.close(fd)
    took = time.monotonic() - start
    os.unlink(path)
    return took


def settle():
    """Each contender starts from a disk with nothing left to write: an
    fsync would otherwise also pay for the unsynced file sox left behind."""
    os.sync()
    time.sleep(0.5)


def summary(values):
    return "%.0f ms (%.0f-%.0f)" % (statistics.median(values) * 1000, min(values) * 1000, max(values) * 1000)


def peak_mb(program):
    with open("/proc/%d/status" % program.process.pid) as f:
        return int(next(line.split()[1] for line in f if line.startswith("VmHWM:"))) / 1024


def main():
    binaries = [os.path.abspath(a) for a in sys.argv[1:] if not a.isdigit()]
    counts = [int(a) for a in sys.argv[1:] if a.isdigit()]
    if not 1 <= len(binaries) <= 2:
        sys.exit(__doc__)
    rounds = counts[0] if counts else 10
    work = tempfile.mkdtemp(prefix="pinknoise-gennoise-", dir=os.getcwd())
    display = harness.Display()
    servers = []
    try:
        contenders = []
        for index, binary in enumerate(binaries):
            # Each window alone on its screen: without a window manager both
            # would sit at the same place, one over the other.
            x = display.x if index == 0 else harness.XServer()
            if index > 0:
                servers.append(x)
            folder = os.path.join(work, "program%d" % (index + 1))
            os.mkdir(folder)
            program = harness.Program(x.display, folder, harness.no_sound_server(folder, {"XDG_CONFIG_HOME": folder}),
                                      binary=binary)
            contenders.append((binary, program, harness.Pointer(x.display), program.point_of("GenNoise"), []))
        soxes, floors = [], []
        data = os.urandom(FILE_BYTES)
        for round in range(1, rounds + 1):
            # Each program goes first in every other round.
            for _, program, pointer, point, clicks in (contenders if round % 2 else contenders[::-1]):
                settle()
                # From outside the button: GTK 3 ignores a click on a button
                # made sensitive again under a pointer that has not moved.
                start = pointer.click_at(*point)
                harness.wait_for(lambda: program.out.count("Return code 0") >= round, timeout=20, interval=0.0005)
                clicks.append(time.monotonic() - start)
            settle()
            start = time.monotonic()
            subprocess.run(SOX, cwd=work, check=True)
            soxes.append(time.monotonic() - start)
            settle()
            floors.append(write_and_sync(work, data))
        peaks = [peak_mb(program) for _, program, _, _, _ in contenders]
        for _, program, _, _, _ in contenders:
            program.stop()
        sox = statistics.median(soxes)
        print("median of %d rounds, alternating" % rounds)
        for (binary, _, _, _, clicks), peak in zip(contenders, peaks):
            click = statistics.median(clicks)
            print("%s: click on GenNoise to its Return code line: %s; %.2f of sox" % (binary, summary(clicks),
                                                                                     click / sox))
            print("%s: peak resident size after the rounds (VmHWM): %.1f MB" % (binary, peak))
        if len(contenders) == 2:
            first, second = (statistics.median(c[4]) for c in contenders)
            differences = [a - b for a, b in zip(contenders[0][4], contenders[1][4])]
            print("first - second: %+.1f ms (difference of the medians); round by round %+.1f ms (%+.1f to %+.1f)" % (
                (first - second) * 1000, statistics.median(differences) * 1000, min(differences) * 1000,
                max(differences) * 1000))
        print("sox making the same file: %s" % summary(soxes))
        floor = statistics.median(floors)
        print("one plain write and fsync of as many bytes: %s (%.2f of sox)" % (summary(floors), floor / sox))
    finally:
        for x in servers:
            x.stop()
        display.stop()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
