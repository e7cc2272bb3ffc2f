#!/usr/bin/env python3
"""The physical descriptor against an independent numpy implementation of its formulas.

Five generated drum-like signals (with a noise floor 60 dB down) are written as 44.1 kHz float WAV files and measured by
`kv6-physical-tool describe` (the library's road: decoding, the analysis window capped at
the class window plus 100 ms, block peaks, the descriptor). This file computes the same 57
values from the formulas with numpy's double-precision FFT. Each value must agree within
1e-4 relative (with an absolute floor of 1e-9 for values at zero).

Usage: descriptor_reference.py --tool <kv6-physical-tool>
"""
import argparse
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

RATE = 44100
PARAMS = {0: (600, 40.0, 250.0), 1: (400, 100.0, 600.0), 2: (1200, 100.0, 600.0),
          3: (600, 60.0, 400.0), 4: (1200, 100.0, 600.0)}
NAMES = (["attackLog", "earlyEnergyShare", "earlyCrest", "envelopeCentroid", "decayTime", "decaySlope",
          "decayResidual", "halfEnergyRatio"] + [f"frameMean{i}" for i in range(8)] +
         [f"frameStd{i}" for i in range(8)] + ["earlyCentroid", "earlyFlatness", "lateCentroid", "lateFlatness"] +
         [f"bandShare{i}" for i in range(9)] + [f"mfcc{i}" for i in range(13)] +
         ["lowPeakPitch", "lowPeakProminence", "harmonicShare", "bodyPitch", "bodyProminence", "bodyDecay",
          "snapToBody"])


def signals():
    rng = np.random.default_rng(84)
    t = np.arange(int(0.9 * RATE)) / RATE
    freq = 55 + 90 * np.exp(-t / 0.04)
    kick = np.sin(2 * np.pi * np.cumsum(freq) / RATE) * np.exp(-t / 0.25)
    kick[:100] += 0.3 * rng.standard_normal(100) * np.exp(-np.arange(100) / 30)
    t = np.arange(int(0.5 * RATE)) / RATE
    snare = (np.sin(2 * np.pi * 190 * t) * np.exp(-t / 0.08) +
             0.6 * rng.standard_normal(len(t)) * np.exp(-t / 0.15))
    t = np.arange(int(0.3 * RATE)) / RATE
    hat = np.diff(rng.standard_normal(len(t) + 1)) * np.exp(-t / 0.05)
    t = np.arange(int(1.0 * RATE)) / RATE
    tom = sum(a * np.sin(2 * np.pi * f * t) * np.exp(-t / d) for a, f, d in ((1, 110, 0.5), (0.5, 170, 0.3), (0.3, 230, 0.2)))
    t = np.arange(int(1.6 * RATE)) / RATE
    cymbal = rng.standard_normal(len(t)) * np.exp(-t / 0.9) + 0.3 * np.sin(2 * np.pi * 3150 * t) * np.exp(-t / 1.2)
    lead = np.zeros(300)
    out = []
    for drum_type, x in enumerate((kick, snare, hat, tom, cymbal)):
        # A recording's noise floor, 60 dB down: far above the single-precision FFT's own,
        # which would otherwise decide the spectral shape of the pure tones' empty bands.
        x = np.concatenate([lead, x]) + 1e-3 * rng.standard_normal(len(x) + len(lead))
        out.append((drum_type, (0.8 * x / np.max(np.abs(x))).astype(np.float32)))
    return out


def write_float_wav(path, x):
    data = x.astype("<f4").tobytes()
    fmt = struct.pack("<HHIIHH", 3, 1, RATE, RATE * 4, 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


# ---- the reference, from the formulas ------------------------------------------------------

def analysis_window(x, window_ms):
    peak = np.float32(np.max(np.abs(x)))
    threshold = np.float32(0.1) * peak
    first = int(np.argmax(np.abs(x) >= threshold))
    start = max(0, first - 32)
    cap = (window_ms * 44100 + 4410000) // 1000
    w = x[start:start + cap]
    r = np.float32(1.0) / np.float32(np.max(np.abs(w)))
    return (w * r).astype(np.float32)


def block_peaks(w):
    n = len(w)
    return np.array([np.max(np.abs(w[i:min(i + 256, n)])) for i in range(0, n, 256)], dtype=np.float32)


def parabola(y0, y1, y2):
    d = y0 - 2 * y1 + y2
    return 0.5 * (y0 - y2) / d if abs(d) > 1e-12 else 0.0


def reference(w, env, params):
    window_ms, body_lo, body_hi = params
    x = w.astype(np.float64)
    n = len(x)
    d = np.zeros(57)
    # A: onset
    n50 = min(n, 2205)
    a = np.abs(w[:n50])
    pk = np.float32(np.max(a))
    hit90 = np.nonzero(a >= np.float32(0.9) * pk)[0]
    i90 = int(hit90[0]) if len(hit90) else n50
    hit10 = np.nonzero(a[:i90 + 1] >= np.float32(0.1) * pk)[0]
    i10 = int(hit10[0]) if len(hit10) else i90
    t = (i90 - i10) / RATE if i10 < i90 < n50 else 1e-4
    d[0] = np.log10(max(1e-4, t))
    e50 = np.sum(x[:n50] ** 2)
    e5 = np.sum(x[:min(n50, 220)] ** 2)
    d[1] = e5 / e50 if e50 > 1e-12 else 0.0
    rms = np.sqrt(e50 / n50)
    d[2] = float(pk) / rms if rms > 1e-12 else 0.0
    # B: envelope
    delta = 256 / RATE
    W = window_ms * 44100 // 1000
    nb = min(max(1, W // 256), len(env))
    e = env[:nb].astype(np.float64)
    top = np.max(e)
    o = int(np.argmax(e))
    if top > 1e-12:
        i = np.arange(nb)
        d[3] = np.sum(i * e * e * delta) / np.sum(e * e)
        d[4] = nb * delta
        run = 0
        for j in range(o, nb):
            run = run + 1 if e[j] < 0.01 * top else 0
            if run == 3:
                d[4] = (j - 2) * delta
                break
        below = [k for k in range(o, nb) if e[k] < 0.1 * top]
        r = below[0] if below else nb
        if r - o >= 3:
            tt = (np.arange(o, r) - o) * delta
            yy = 20 * np.log10(e[o:r] + 1e-12)
            slope, intercept = np.polyfit(tt, yy, 1)
            d[5] = slope
            d[6] = np.sqrt(np.mean((yy - (slope * tt + intercept)) ** 2))
        h = nb // 2
        d[7] = np.log10((1e-12 + np.sum(e[h:] ** 2)) / (1e-12 + np.sum(e[:h] ** 2)))
    # C: frames
    A = min(W, n)
    frames = 1 if (W == 0 or A <= 1024) else (A - 1024) // 256 + 1
    hann = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(1024) / 1024)).astype(np.float32)
    padded = np.zeros(256 * frames + 1024, dtype=np.float32)
    padded[:A] = w[:A]
    f = np.arange(513) * RATE / 1024
    feats, power = [], np.zeros(513)
    for k in range(frames):
        frame = (padded[256 * k:256 * k + 1024] * hann).astype(np.float64)
        m = np.abs(np.fft.rfft(frame))
        power += m * m
        s = np.sum(m)
        if s <= 1e-12:
            feats.append(np.zeros(8))
            continue
        c = np.sum(f * m) / s
        p = m / s
        var, mu3, mu4 = (np.sum(p * (f - c) ** q) for q in (2, 3, 4))
        sd = np.sqrt(max(1e-12, var))
        cum = np.cumsum(m)
        r85 = f[np.argmax(cum >= 0.85 * s)] if np.any(cum >= 0.85 * s) else 22050.0
        r95 = f[np.argmax(cum >= 0.95 * s)] if np.any(cum >= 0.95 * s) else 22050.0
        am = np.mean(m + 1e-12)
        flat = np.exp(np.mean(np.log(m + 1e-12))) / am
        kk = np.arange(513) - 256.0
        slope = (np.sum(kk * (m + 1e-12 - am)) / np.sum(kk * kk)) / am
        feats.append(np.array([np.log2(max(c, 0) + 1), np.log2(sd + 1), mu3 / sd ** 3, mu4 / sd ** 4,
                               np.log2(r85 + 1), np.log2(r95 + 1), flat, slope]))
    feats = np.array(feats)
    d[8:16] = feats.mean(axis=0)
    d[16:24] = feats.std(axis=0)
    q = min(frames, 9)
    d[24], d[25] = feats[:q, 0].mean(), feats[:q, 6].mean()
    d[26], d[27] = (feats[q:, 0].mean(), feats[q:, 6].mean()) if frames > q else (d[24], d[25])
    # D: mean power spectrum
    P = power / frames
    edges = [30, 80, 150, 300, 600, 1200, 2500, 5000, 10000, 20000]
    bands = np.array([np.sum(P[(f >= edges[b]) & (f < edges[b + 1])]) for b in range(9)])
    d[28:37] = np.log10(bands / (1e-12 + bands.sum()) + 1e-6)
    mel = np.arange(28) * 3527.6264206153955 / 27 + 47.29340817558667
    fe = 700 * (10 ** (mel / 2595) - 1)
    energies = []
    for j in range(26):
        lo, c, hi = fe[j], fe[j + 1], fe[j + 2]
        wgt = np.where((f > lo) & (f <= c), (f - lo) / (c - lo), np.where((f > c) & (f < hi), (hi - f) / (hi - c), 0.0))
        energies.append(np.log(np.sum(wgt * P) + 1e-12))
    energies = np.array(energies)
    for i in range(13):
        d[37 + i] = np.sqrt(2 / 26) * np.sum(energies * np.cos(np.pi * i * (np.arange(26) + 0.5) / 26))
    low = P[1:24]
    kmax = 1 + int(np.argmax(low))
    if kmax != 23 and P[kmax] > 1e-12:
        beta = RATE / 1024
        f0 = (kmax + parabola(P[kmax - 1], P[kmax], P[kmax + 1])) * beta
        d[50] = np.log2(max(f0, 0) + 1)
        d[51] = 10 * np.log10((P[kmax] + 1e-12) / (np.sort(low)[11] + 1e-12))
        z = 1e-12 + np.sum(P[(f >= 40) & (f <= 4000)])
        total = 0.0
        for h in (1, 2, 3):
            ch = int(np.floor(h * f0 * 1024 / RATE + 0.5))
            total += np.sum(P[max(ch - 3, 0):min(ch + 3, 512) + 1])
        d[52] = min(1.0, total / z)

    # E: body and snap
    def segment(start, size):
        seg = np.zeros(size, dtype=np.float32)
        part = w[start:start + size]
        seg[:len(part)] = part
        hw = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(size) / size).astype(np.float32)).astype(np.float32)
        spectrum = np.fft.rfft((seg * hw).astype(np.float64))
        return np.abs(spectrum) ** 2

    g4 = segment(661, 4096)
    b4 = RATE / 4096
    lo, hi = int(np.ceil(body_lo / b4)), int(np.floor(body_hi / b4))
    band = g4[lo:hi + 1]
    kb = lo + int(np.argmax(band)) if np.max(band) > 0 else None
    if kb is not None and lo < kb < hi and g4[kb] > 1e-12:
        fb = (kb + parabola(g4[kb - 1], g4[kb], g4[kb + 1])) * b4
        d[53] = np.log2(max(fb, 0) + 1)
        d[54] = 10 * np.log10((g4[kb] + 1e-12) / (np.sort(band)[len(band) // 2] + 1e-12))
    elif np.sum(band) > 1e-12:
        d[53] = np.log2(max(np.sum(np.arange(lo, hi + 1) * b4 * band) / np.sum(band), 0) + 1)
    f4 = np.arange(len(g4)) * b4
    d[56] = 10 * np.log10((1e-12 + np.sum(g4[(f4 >= 2000) & (f4 < 8000)])) /
                          (1e-12 + np.sum(g4[(f4 >= body_lo) & (f4 < body_hi)])))
    early, late = segment(661, 2048), segment(2709, 2048)
    f2 = np.arange(1025) * RATE / 2048
    inside = (f2 >= body_lo) & (f2 < body_hi)
    d[55] = 10 * np.log10((1e-12 + np.sum(late[inside])) / (1e-12 + np.sum(early[inside])))
    return d


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    args = parser.parse_args()
    cases = signals()
    with tempfile.TemporaryDirectory() as work:
        os.makedirs(os.path.join(work, "generated"))
        lines = []
        for drum_type, x in cases:
            name = f"signal-{drum_type}.wav"
            path = os.path.join(work, "generated", name)
            write_float_wav(path, x)
            digest = hashlib.sha256(open(path, "rb").read()).hexdigest()
            lines.append(f"{name}\t{drum_type}\t{drum_type}\tcheck\tgenerated\tnone\t{digest}\n")
        manifest = os.path.join(work, "manifest.tsv")
        with open(manifest, "w") as f:
            f.writelines(lines)
        out = os.path.join(work, "descriptors.bin")
        subprocess.run([args.tool, "describe", manifest, work, out], check=True)
        data = open(out, "rb").read()

    failures = 0
    worst = 0.0
    for i, (drum_type, x) in enumerate(cases):
        at = 44 + i * (2 + 8 * 57)
        if data[at + 1] != 1:
            print(f"signal {drum_type}: not measured")
            failures += 1
            continue
        measured = np.array(struct.unpack_from("<57d", data, at + 2))
        w = analysis_window(x, PARAMS[drum_type][0])
        expected = reference(w, block_peaks(w), PARAMS[drum_type])
        for j in range(57):
            a, b = measured[j], expected[j]
            if a != b:
                worst = max(worst, abs(a - b) / max(abs(a), abs(b)))
            if not abs(a - b) <= 1e-4 * max(abs(a), abs(b)) + 1e-9:
                print(f"signal {drum_type} value {j} {NAMES[j]}: program {a!r}, reference {b!r}")
                failures += 1
    print(f"descriptor cross-check: {5 * 57 - failures} of {5 * 57} values agree; largest relative difference {worst:.2g}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
