#!/usr/bin/python3
"""From a click on PLAY to the first sound at the sink, side by side with
aplay, paplay and sox's play starting the same file, on a private real-time
PulseAudio server. Also how long after the last sample is heard PLAY prints
its line, and STOP's click to its line.

Usage: measure-play-start.py PINKNOISE_BINARY [ROUNDS]
The first sound is found in the sink's monitor, recorded by one parec left
running; each block it reads is stamped with the time it arrived, so the
figures carry parec's own 10 ms latency, the same for every player. Clicks
are XTEST events sent from this process, timed at the button's release.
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


def main():
    binary = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    work = harness.tempfile.mkdtemp(prefix="pinknoise-playstart-")
    server = harness.SoundServer()
    display = harness.Display()
    env = dict(os.environ, **server.env())
    monitor = Monitor(env)
    noise = os.path.join(work, harness.NOISE_FILE)
    with open(noise, "wb") as f:
        f.write(harness.float_wav([0.3] * (RATE * 2)))
    try:
        results = {}
        program = harness.Program(display.x.display, work, dict(server.env(), XDG_CONFIG_HOME=work), binary=binary)
        pointer = harness.Pointer(display.x.display)
        play, stop = program.point_of("PLAY"), program.point_of("STOP")
        clicks, tails = [], []
        for _ in range(rounds):
            time.sleep(0.4)
            before = program.out.count("finished playing")
            start = pointer.click_at(*play)
            heard = monitor.first_loud_after(start)
            clicks.append(None if heard is None else heard - start)
            harness.wait_for(lambda: program.out.count("finished playing") > before, timeout=10)
            printed = time.monotonic()
            tails.append(printed - monitor.last_loud_before(printed))
        stops = []
        with open(noise, "wb") as f:
            f.write(harness.float_wav([0.3] * (RATE * 20)))
        for _ in range(rounds):
            before = program.out.count("Playback stopped")
            pointer.click_at(*play)
            harness.wait_for(lambda: program.sensitive("push button", "STOP"))
            time.sleep(0.5)
            start = pointer.click_at(*stop)
            harness.wait_for(lambda: program.out.count("Playback stopped") > before, timeout=10, interval=0.001)
            stops.append(time.monotonic() - start)
        program.stop()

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
        print("median of %d rounds" % rounds, clicks if os.environ.get("SHOW") else "")
        print("pinknoise, click on PLAY to first sound: %.0f ms" % median_ms(clicks))
        for name in others:
            print("%s, launch to first sound: %.0f ms" % (name, median_ms(results[name])))
        print("pinknoise, last sample heard to PLAY's line: %.0f ms" % median_ms(tails))
        print("pinknoise, STOP click to its line: %.0f ms" % median_ms(stops))
    finally:
        monitor.stop()
        display.stop()
        server.stop()


if __name__ == "__main__":
    main()
