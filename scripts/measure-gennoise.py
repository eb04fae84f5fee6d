#!/usr/bin/python3
"""From a click on GenNoise to its "Return code" line, as a user feels it,
side by side with sox making the same 100 s file, in one run.

Usage: measure-gennoise.py PINKNOISE_BINARY [ROUNDS]
The program runs under a private X server in a folder on the disk the
working folder is on; the click is a real pointer click (XTEST), timed from
the button's release, when GTK takes the click. Rounds of the three alternate.
Also the program's peak resident size (VmHWM) after the rounds, and the
disk's own floor: the same number of bytes written by one plain write and
synced, in the same folder, in the same rounds.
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


def main():
    binary = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    work = tempfile.mkdtemp(prefix="pinknoise-gennoise-", dir=os.getcwd())
    display = harness.Display()
    try:
        program = harness.Program(display.x.display, work, harness.no_sound_server(work, {"XDG_CONFIG_HOME": work}),
                                  binary=binary)
        box = program.find("push button", "GenNoise").queryComponent().getExtents(harness.pyatspi.DESKTOP_COORDS)
        harness.xdotool(display.x.display, "mousemove", "--sync", box.x + box.width // 2, box.y + box.height // 2)
        pointer = harness.Pointer(display.x.display)
        clicks, soxes, floors = [], [], []
        data = os.urandom(FILE_BYTES)
        for round in range(1, rounds + 1):
            settle()
            start = pointer.click()
            harness.wait_for(lambda: program.out.count("Return code 0") >= round, timeout=20, interval=0.0005)
            clicks.append(time.monotonic() - start)
            settle()
            start = time.monotonic()
            subprocess.run(SOX, cwd=work, check=True)
            soxes.append(time.monotonic() - start)
            settle()
            floors.append(write_and_sync(work, data))
        with open("/proc/%d/status" % program.process.pid) as f:
            peak = next(line.split()[1] for line in f if line.startswith("VmHWM:"))
        program.stop()
        click, sox = statistics.median(clicks), statistics.median(soxes)
        print("median of %d rounds, alternating" % rounds)
        print("click on GenNoise to its Return code line: %.0f ms" % (click * 1000))
        print("sox making the same file: %.0f ms" % (sox * 1000))
        print("ratio: %.2f" % (click / sox))
        floor = statistics.median(floors)
        print("one plain write and fsync of as many bytes: %.0f ms (%.2f of sox)" % (floor * 1000, floor / sox))
        print("peak resident size of the program after the rounds (VmHWM): %.1f MB" % (int(peak) / 1024))
    finally:
        display.stop()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
