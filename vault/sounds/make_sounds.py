#!/usr/bin/env python3
"""Writes the lock sounds: two short clicks, falling when the vault locks, rising when it opens."""
import math
import struct
import wave

RATE = 22050


def click(freq, ms):
    n = int(RATE * ms / 1000)
    out = []
    for i in range(n):
        t = i / RATE
        envelope = math.exp(-t * 60)
        out.append(int(12000 * envelope * math.sin(2 * math.pi * freq * t)))
    return out


def write(name, tones):
    samples = []
    for freq in tones:
        samples += click(freq, 60) + [0] * int(RATE * 0.02)
    with wave.open(name, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack("<%dh" % len(samples), *samples))


if __name__ == "__main__":
    write("lockClosing.wav", [1400, 900])
    write("lockOpening.wav", [900, 1400])
