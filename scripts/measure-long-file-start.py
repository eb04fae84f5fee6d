#!/usr/bin/python3
"""From a click on PLAY to the first sound at the sink for a 6-hour 16-bit
file, against the 100 s float file, for two programs (the new one and an
earlier build, say) on a private real-time PulseAudio server, in turn, in
the same rounds; STOP ends each play once it has been heard.

Usage: measure-long-file-start.py PINKNOISE_BINARY [OTHER_BINARY] [ROUNDS]
The 6-hour file (1.9 GB) is 100 s of noise written over and over, made in a
temporary folder when free space allows and deleted at the end; it has just
been written, so the programs read it from the page cache. The sound is
found in the sink's monitor as measure-play-start.py finds it; each program
plays at 0 dB (its settings say so) under an X server of its own, and its
noise file is a link that each play points at one file or the other. A
first round of each is not counted: a process's first start of the audio
library takes longer than the later ones. Median of ROUNDS (5 by default).
Also STOP's click, made once the first sound has been heard (while the new
program's decoder still reads the rest of the file), to its "Playback
stopped" line. With --sparse the 6-hour file holds noise in its first 100 s
only and a hole after (silence, read from no disk; no free space needed).
"""
import array
import os
import random
import runpy
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "ui"))
import harness  # noqa: E402

# The monitor and the figures' format, as measure-play-start.py has them.
_play_start = runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), "measure-play-start.py"))
Monitor, median_ms, spread = _play_start["Monitor"], _play_start["median_ms"], _play_start["spread"]

RATE = 44100
PIECE_SECONDS = 100
LONG_HOURS = 6
AMPLITUDE = 0.5


def pcm16_header(frames):
    data = frames * 2
    header = b"RIFF" + (36 + data).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little")
    header += (1).to_bytes(2, "little") + (1).to_bytes(2, "little") + RATE.to_bytes(4, "little")
    header += (RATE * 2).to_bytes(4, "little") + (2).to_bytes(2, "little") + (16).to_bytes(2, "little")
    return header + b"data" + data.to_bytes(4, "little")


def write_files(folder, sparse=False):
    """The 100 s float file and the 6-hour 16-bit one, both of noise, loud
    from their first sample on; sparse: noise only in the first piece."""
    noise = random.Random(1)
    samples = [noise.uniform(-AMPLITUDE, AMPLITUDE) for _ in range(RATE * PIECE_SECONDS)]
    short = os.path.join(folder, "100s-float.wav")
    with open(short, "wb") as f:
        f.write(harness.float_wav(samples))
    piece = array.array("h", (int(x * 32767) for x in samples)).tobytes()
    repeats = LONG_HOURS * 3600 // PIECE_SECONDS
    long = os.path.join(folder, "6h-16bit.wav")
    with open(long, "wb") as f:
        f.write(pcm16_header(repeats * RATE * PIECE_SECONDS))
        for _ in range(1 if sparse else repeats):
            f.write(piece)
        if sparse:
            f.truncate(44 + repeats * len(piece))
    return short, long


class Contender:
    def __init__(self, binary, x, folder, server):
        self.binary = binary
        os.makedirs(os.path.join(folder, "pinknoise"))
        with open(os.path.join(folder, "pinknoise", "settings.ini"), "w") as f:
            f.write("[playback]\nlevel_db=0\n")
        self.link = os.path.join(folder, harness.NOISE_FILE)
        self.program = harness.Program(x.display, folder, dict(server.env(), XDG_CONFIG_HOME=folder), binary=binary)
        self.pointer = harness.Pointer(x.display)
        self.play, self.stop = self.program.point_of("PLAY"), self.program.point_of("STOP")

    def first_sound(self, monitor, path):
        """The click on PLAY to the first sound of path; then STOP, and the
        window back to where PLAY can be clicked again."""
        temporary = self.link + ".new"
        os.symlink(path, temporary)
        os.replace(temporary, self.link)
        program = self.program
        time.sleep(0.4)
        before = program.out.count("Playback stopped")
        start = self.pointer.click_at(*self.play)
        heard = monitor.first_loud_after(start, timeout=60)
        harness.wait_for(lambda: program.sensitive("push button", "STOP"), timeout=60)
        stopped = self.pointer.click_at(*self.stop)
        harness.wait_for(lambda: program.out.count("Playback stopped") > before, timeout=20, interval=0.001)
        line = time.monotonic() - stopped
        harness.wait_for(lambda: program.sensitive("push button", "PLAY"), timeout=20)
        return None if heard is None else heard - start, line


def main():
    args = [a for a in sys.argv[1:] if a != "--sparse"]
    sparse = len(args) < len(sys.argv) - 1
    binaries = [os.path.abspath(a) for a in args if not a.isdigit()]
    counts = [int(a) for a in args if a.isdigit()]
    if not 1 <= len(binaries) <= 2:
        sys.exit(__doc__)
    rounds = counts[0] if counts else 5
    work = tempfile.mkdtemp(prefix="pinknoise-long-file-")
    needed = (PIECE_SECONDS * 4 if sparse else LONG_HOURS * 3600 + PIECE_SECONDS * 2) * RATE * 2 + (1 << 30)
    free = shutil.disk_usage(work).free
    if free < needed:
        shutil.rmtree(work)
        sys.exit("%.1f GB free in %s, %.1f GB needed" % (free / 1e9, work, needed / 1e9))
    server = display = monitor = None
    servers = []
    try:
        short, long = write_files(work, sparse)
        server = harness.SoundServer()
        display = harness.Display()
        servers = [display.x] + [harness.XServer() for _ in binaries[1:]]
        monitor = Monitor(dict(os.environ, **server.env()))
        contenders = [Contender(binary, x, os.path.join(work, "program%d" % (i + 1)), server)
                      for i, (binary, x) in enumerate(zip(binaries, servers))]
        plays = [(c, name, path) for c in contenders for name, path in (("100 s float", short), ("6 h 16-bit", long))]
        for contender in contenders:
            contender.first_sound(monitor, short)
        delays = {(c.binary, name): [] for c, name, _ in plays}
        stops = {(c.binary, name): [] for c, name, _ in plays}
        for round in range(rounds):
            # A different one goes first in each round.
            shift = round % len(plays)
            for contender, name, path in plays[shift:] + plays[:shift]:
                delay, line = contender.first_sound(monitor, path)
                delays[(contender.binary, name)].append(delay)
                stops[(contender.binary, name)].append(line)
                print("round %d, %s, %s: %s ms, STOP's line %.0f ms" % (
                    round + 1, contender.binary, name, "none heard" if delay is None else "%.0f" % (delay * 1000),
                    line * 1000), flush=True)
        print("click on PLAY to the first sound at the sink, median of %d rounds (min-max)" % rounds)
        for (binary, name), values in delays.items():
            print("%s, %s: %.0f ms (%s)" % (binary, name, median_ms(values), spread(values)))
        print("STOP click, once the first sound is heard, to its line, median of %d rounds (min-max)" % rounds)
        for (binary, name), values in stops.items():
            print("%s, %s: %.0f ms (%s)" % (binary, name, median_ms(values), spread(values)))
    finally:
        if monitor is not None:
            monitor.stop()
        for x in servers[1:]:
            x.stop()
        if display is not None:
            display.stop()
        if server is not None:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
