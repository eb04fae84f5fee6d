#!/usr/bin/python3
"""From a click on PLAY to the first sound at the sink, side by side with
aplay, paplay and sox's play starting the same file, on a private real-time
PulseAudio server. Also how long after the last sample is heard PLAY prints
its line, and STOP's click to its line.

Usage: measure-play-start.py PINKNOISE_BINARY [OTHER_BINARY] [ROUNDS]
The first sound is found in the sink's monitor, recorded by one parec left
running; each block it reads is stamped with the time it arrived, so the
figures carry parec's own 10 ms latency, the same for every player. Clicks
are XTEST events sent from this process, timed at the button's release.
With OTHER_BINARY (an earlier build, say) both programs are measured in the
same rounds, in turn, each under an X server of its own in a folder of its
own. Each plays at 0 dB (its settings say so), so that the file's 0.3 is
heard as 0.3 whatever level a program starts with.
"""
import os
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "ui"))
import harness  # noqa: E402

RATE = 44100
LOUD = 0.05


class Monitor:
    """The sink's monitor, as stamped blocks of float samples."""

    def __init__(self, env):
        # The zeros keep the null sink running, as another program playing
        # would; an idle one takes about a second to start again.
        self.keep_running = subprocess.Popen(
            ["pacat", "--raw", "--format=float32le", "--channels=1", "--rate=44100", "/dev/zero"], env=env)
        self.parec = subprocess.Popen(
            ["parec", "-d", "nul.monitor", "--raw", "--format=float32le", "--channels=1", "--rate=44100",
             "--latency-msec=10"], env=env, stdout=subprocess.PIPE)
        self.blocks = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        harness.wait_for(lambda: len(self.blocks) > 10, what="parec to record")

    def _read(self):
        for data in iter(lambda: self.parec.stdout.read1(512), b""):
            with self.lock:
                self.blocks.append((time.monotonic(), harness.floats(data)))

    def first_loud_after(self, start, timeout=5.0):
        """When the first loud sample after `start` arrived."""
        deadline = time.monotonic() + timeout
        seen = 0
        while time.monotonic() < deadline:
            with self.lock:
                if seen == 0:
                    seen = next((i for i, (stamp, _) in enumerate(self.blocks) if stamp >= start), len(self.blocks))
                fresh = self.blocks[seen:]
            seen += len(fresh)
            for stamp, samples in fresh:
                loud = next((i for i, x in enumerate(samples) if abs(x) > LOUD), None)
                if loud is not None:
                    return stamp - (len(samples) - loud) / RATE
            time.sleep(0.005)
        return None

    def last_loud_before(self, end):
        with self.lock:
            blocks = [(s, b) for s, b in self.blocks[-2000:] if s <= end]
        for stamp, samples in reversed(blocks):
            loud = [i for i, x in enumerate(samples) if abs(x) > LOUD]
            if loud:
                return stamp - (len(samples) - loud[-1]) / RATE
        return None

    def stop(self):
        self.parec.kill()
        self.keep_running.kill()


def median_ms(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) * 1000 if values else float("nan")


def spread(values):
    values = [v * 1000 for v in values if v is not None]
    return "%.0f-%.0f ms" % (min(values), max(values)) if values else "none heard"


class Contender:
    """One program in a folder of its own, under an X server of its own."""

    def __init__(self, binary, x, folder, server):
        self.binary = binary
        self.folder = folder
        os.makedirs(os.path.join(folder, "pinknoise"))
        with open(os.path.join(folder, "pinknoise", "settings.ini"), "w") as f:
            f.write("[playback]\nlevel_db=0\n")
        self.noise = os.path.join(folder, harness.NOISE_FILE)
        self.write_noise(2)
        self.program = harness.Program(x.display, folder, dict(server.env(), XDG_CONFIG_HOME=folder), binary=binary)
        self.pointer = harness.Pointer(x.display)
        self.play, self.stop = self.program.point_of("PLAY"), self.program.point_of("STOP")
        self.clicks, self.tails, self.stops = [], [], []

    def write_noise(self, seconds):
        with open(self.noise, "wb") as f:
            f.write(harness.float_wav([0.3] * (RATE * seconds)))

    def play_once(self, monitor):
        time.sleep(0.4)
        program = self.program
        before = program.out.count("finished playing")
        start = self.pointer.click_at(*self.play)
        heard = monitor.first_loud_after(start)
        self.clicks.append(None if heard is None else heard - start)
        harness.wait_for(lambda: program.out.count("finished playing") > before, timeout=10)
        printed = time.monotonic()
        last = monitor.last_loud_before(printed)
        self.tails.append(None if last is None else printed - last)

    def stop_once(self):
        program = self.program
        before = program.out.count("Playback stopped")
        self.pointer.click_at(*self.play)
        harness.wait_for(lambda: program.sensitive("push button", "STOP"))
        time.sleep(0.5)
        start = self.pointer.click_at(*self.stop)
        harness.wait_for(lambda: program.out.count("Playback stopped") > before, timeout=10, interval=0.001)
        self.stops.append(time.monotonic() - start)
        # The window takes the end back through its main loop.
        harness.wait_for(lambda: program.sensitive("push button", "PLAY"), timeout=10)


def main():
    binaries = [os.path.abspath(a) for a in sys.argv[1:] if not a.isdigit()]
    counts = [int(a) for a in sys.argv[1:] if a.isdigit()]
    if not 1 <= len(binaries) <= 2:
        sys.exit(__doc__)
    rounds = counts[0] if counts else 10
    work = harness.tempfile.mkdtemp(prefix="pinknoise-playstart-")
    server = harness.SoundServer()
    display = harness.Display()
    servers = [display.x] + [harness.XServer() for _ in binaries[1:]]
    env = dict(os.environ, **server.env())
    monitor = Monitor(env)
    try:
        results = {}
        contenders = [Contender(binary, x, os.path.join(work, "program%d" % (i + 1)), server)
                      for i, (binary, x) in enumerate(zip(binaries, servers))]

        def in_turn(round):
            # Each program goes first in every other round.
            return contenders if round % 2 else contenders[::-1]

        for round in range(rounds):
            for contender in in_turn(round):
                contender.play_once(monitor)
        for contender in contenders:
            contender.write_noise(20)
        for round in range(rounds):
            for contender in in_turn(round):
                contender.stop_once()
        for contender in contenders:
            contender.program.stop()

        noise = os.path.join(work, harness.NOISE_FILE)
        with open(noise, "wb") as f:
            f.write(harness.float_wav([0.3] * (RATE * 2)))
        others = {
            "aplay": ["aplay", "-q", noise],
            "paplay": ["paplay", noise],
            "play (sox)": ["play", "-q", noise],
        }
        for name, command in others.items():
            delays = []
            for _ in range(rounds):
                time.sleep(0.3)
                start = time.monotonic()
                subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                heard = monitor.first_loud_after(start, timeout=1)
                delays.append(None if heard is None else heard - start)
            results[name] = delays
        print("median of %d rounds (min-max)" % rounds)
        for contender in contenders:
            name = contender.binary if len(contenders) > 1 else "pinknoise"
            if os.environ.get("SHOW"):
                print(name, contender.clicks)
            print("%s, click on PLAY to first sound: %.0f ms (%s)" % (name, median_ms(contender.clicks),
                                                                      spread(contender.clicks)))
            print("%s, last sample heard to PLAY's line: %.0f ms (%s)" % (name, median_ms(contender.tails),
                                                                          spread(contender.tails)))
            print("%s, STOP click to its line: %.0f ms (%s)" % (name, median_ms(contender.stops),
                                                                spread(contender.stops)))
        for name in others:
            print("%s, launch to first sound: %.0f ms (%s)" % (name, median_ms(results[name]), spread(results[name])))
    finally:
        monitor.stop()
        for x in servers[1:]:
            x.stop()
        display.stop()
        server.stop()
        harness.shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
