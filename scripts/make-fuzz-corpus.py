#!/usr/bin/env python3
"""Writes the fuzz target's seed corpus: small noise files of the shapes the
player meets, well-formed and broken, into the folder given. With sox on the
path it adds the same short sound in the other containers libsndfile reads."""
import math
import os
import shutil
import struct
import subprocess
import sys


def chunk(tag, body):
    pad = b"\0" if len(body) % 2 else b""
    return tag + struct.pack("<I", len(body)) + body + pad


def fmt(tag=3, channels=1, rate=44100, bits=32):
    align = channels * bits // 8
    return chunk(b"fmt ", struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits))


def riff(*chunks, size=None):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body) if size is None else size) + body


def tone(n):
    return [0.8 * math.sin(2 * math.pi * 441 * i / 44100) for i in range(n)]


def floats(values):
    return struct.pack("<%df" % len(values), *values)


def data_with_claim(body, claim):
    return b"data" + struct.pack("<I", claim) + body


def seeds():
    f = floats(tone(64))
    pcm16 = struct.pack("<64h", *(int(v * 32767) for v in tone(64)))
    pcm8 = bytes(int(v * 127) + 128 for v in tone(64))
    pcm24 = b"".join(struct.pack("<i", int(v * 8388607))[:3] for v in tone(64))
    extensible = chunk(b"fmt ", struct.pack("<HHIIHHHHIH14s", 0xFFFE, 1, 44100, 176400, 4, 32, 22, 32, 4, 3,
                                             b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"))
    yield "float-mono", riff(fmt(), chunk(b"data", f))
    yield "float-empty", riff(fmt(), chunk(b"data", b""))
    yield "float-stereo", riff(fmt(channels=2), chunk(b"data", f))
    yield "float64", riff(fmt(bits=64), chunk(b"data", struct.pack("<64d", *tone(64))))
    yield "pcm16", riff(fmt(tag=1, bits=16), chunk(b"data", pcm16))
    yield "pcm8", riff(fmt(tag=1, bits=8), chunk(b"data", pcm8))
    yield "pcm24", riff(fmt(tag=1, bits=24), chunk(b"data", pcm24))
    yield "extensible", riff(extensible, chunk(b"data", f))
    yield "rate-8000", riff(fmt(rate=8000), chunk(b"data", f))
    yield "rate-96000", riff(fmt(rate=96000), chunk(b"data", f))
    yield "nan-inf", riff(fmt(), chunk(b"data", floats([0.5, math.nan, math.inf, -math.inf, 0.25])))
    yield "chunk-before-data", riff(fmt(), chunk(b"LIST", b"INFOISFT\x04\0\0\0pink"), chunk(b"pnkx", b"abc"),
                                    chunk(b"data", f))
    yield "fact-chunk", riff(fmt(), chunk(b"fact", struct.pack("<I", 64)), chunk(b"data", f))
    yield "claims-too-much", riff(fmt(), data_with_claim(f, 0x7FFFFFF0))
    yield "odd-byte-count", riff(fmt(), data_with_claim(f + b"\x7f", len(f) + 1))
    yield "riff-size-wrong", riff(fmt(), chunk(b"data", f), size=0xFFFFFFFF)
    yield "truncated-header", riff(fmt(), chunk(b"data", f))[:30]
    yield "no-data-chunk", riff(fmt())
    yield "alaw", riff(fmt(tag=6, bits=8), chunk(b"data", pcm8))
    yield "not-audio", b"Pink noise, as a text file.\n"


def add_converted(folder):
    sox = shutil.which("sox")
    if sox is None:
        return
    source = os.path.join(folder, "float-mono")
    for ext in ("aiff", "au", "flac", "ogg", "caf", "w64"):
        target = os.path.join(folder, "converted." + ext)
        subprocess.run([sox, "-t", "wav", source, target], check=False, stderr=subprocess.DEVNULL)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
    add_converted(folder)
    print("%d seeds in %s" % (len(os.listdir(folder)), folder))


if __name__ == "__main__":
    main()
