#!/usr/bin/python3
"""Measures a noise file's spectrum and draws it against the ideal pink slope.

Usage: plot-noise-psd.py NOISE.wav PICTURE.png

The power spectral density comes from Welch's method (Hann windows of 2^16
samples, half overlapping). It is averaged in third-octave bands from 20 Hz
to 20 kHz; a straight line fitted to those band levels over log2(frequency)
gives the slope in dB per octave. The deviation is each band's distance from
the ideal -3.01 dB/octave line placed at its best offset (the bands' mean).
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from scipy.io import wavfile  # noqa: E402
from scipy.signal import welch  # noqa: E402

IDEAL_DB_PER_OCTAVE = -10 * np.log10(2)  # power halves per octave: -3.0103 dB


def third_octave_bands(low, high):
    # Base-ten third octaves, whose centres are the familiar 20, 25, 31.5 ... Hz.
    centres = 1000 * 10 ** (np.arange(-17, 14) / 10)
    centres = centres[(centres >= low * 0.99) & (centres <= high * 1.01)]
    return centres, centres * 10 ** (-1 / 20), centres * 10 ** (1 / 20)


def hz(frequency):
    return "%.3g kHz" % (frequency / 1000) if frequency >= 1000 else "%.3g Hz" % frequency


def main():
    noise_path, picture_path = sys.argv[1], sys.argv[2]
    rate, samples = wavfile.read(noise_path)
    samples = samples.astype(np.float64)
    freqs, psd = welch(samples, fs=rate, window="hann", nperseg=65536, noverlap=32768)

    centres, lows, highs = third_octave_bands(20, 20000)
    levels = np.array([10 * np.log10(psd[(freqs >= lo) & (freqs < hi)].mean()) for lo, hi in zip(lows, highs)])
    octaves = np.log2(centres / 1000)
    slope, offset = np.polyfit(octaves, levels, 1)
    ideal_offset = np.mean(levels - IDEAL_DB_PER_OCTAVE * octaves)
    deviation = levels - (IDEAL_DB_PER_OCTAVE * octaves + ideal_offset)
    worst = int(np.argmax(np.abs(deviation)))

    fig, ax = plt.subplots(figsize=(8, 4.5), dpi=100)
    shown = (freqs >= 10) & (freqs <= rate / 2)
    ax.semilogx(freqs[shown], 10 * np.log10(psd[shown]), color="#f4a6c0", linewidth=0.6,
                label="measured PSD (Welch, 65,536-point Hann)")
    ax.semilogx(centres, levels, "o", color="#c2185b", markersize=4, label="third-octave band averages")
    line_f = np.array([20, 20000])
    ax.semilogx(line_f, IDEAL_DB_PER_OCTAVE * np.log2(line_f / 1000) + ideal_offset, "k--", linewidth=1,
                label="ideal pink, -3.01 dB/octave")
    ax.set_xlim(10, rate / 2)
    ax.set_xlabel("frequency (Hz)")
    ax.set_ylabel("power spectral density (dB re 1/Hz)")
    ax.set_title("Real_pink_noise.wav: fitted slope %.2f dB/octave, largest deviation %+.2f dB at %s"
                 % (slope, deviation[worst], hz(centres[worst])), fontsize=10)
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(loc="lower left", fontsize=8)
    fig.tight_layout()
    fig.savefig(picture_path)

    print("samples: %d at %d Hz" % (len(samples), rate))
    print("fitted slope, 20 Hz to 20 kHz: %.3f dB/octave (ideal %.3f)" % (slope, IDEAL_DB_PER_OCTAVE))
    print("largest deviation from the ideal line: %+.2f dB in the %s band" % (deviation[worst], hz(centres[worst])))
    print("band deviations (dB): " + ", ".join("%s %+.2f" % (hz(c), d) for c, d in zip(centres, deviation)))
    print("picture: %s" % picture_path)


if __name__ == "__main__":
    main()
