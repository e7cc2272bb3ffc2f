"""The hit classifier's front end, as the program computes it (HitClassifier::computeFeatures):
80 HTK mel bands over 47 frames of 2,048 samples, hop 220, reflected at the window's ends;
plane 0 the level below the window's loudest cell (floor -70 dB) / 35, plane 1 the rise over
each band's first three frames. The equivalence test checks these against the program."""
import numpy as np

WINDOW = 10240
ONSET = 1411
BANDS, FRAMES, BINS = 80, 47, 1025


def mel(f):
    return 2595.0 * np.log10(1.0 + f / 700.0)


def mel_filterbank():
    lo, hi = mel(30.0), mel(16000.0)
    m = lo + (hi - lo) * np.arange(82) / 81.0
    f = 700.0 * (10.0 ** (m / 2595.0) - 1.0)
    freqs = 44100.0 * np.arange(BINS) / 2048.0
    fb = np.zeros((BANDS, BINS))
    for b in range(BANDS):
        up = (freqs - f[b]) / (f[b + 1] - f[b])
        down = (f[b + 2] - freqs) / (f[b + 2] - f[b + 1])
        fb[b] = np.maximum(0.0, np.minimum(up, down))
    return fb.astype(np.float32).astype(np.float64)


FILTERBANK = mel_filterbank()
HANN = 0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(2048) / 2048.0)
_q = 220 * np.arange(FRAMES)[:, None] + np.arange(2048)[None, :] - 1024
_q = np.where(_q < 0, -_q, _q)
FRAME_INDEX = np.where(_q >= WINDOW, 2 * WINDOW - 2 - _q, _q)


def features(windows):
    """[n, 10240] peak-normalised windows -> [n, 2, 80, 47] float32 planes."""
    windows = np.asarray(windows, dtype=np.float64)
    frames = windows[:, FRAME_INDEX] * HANN  # n, 47, 2048
    spec = np.fft.rfft(frames, axis=-1)
    power = spec.real ** 2 + spec.imag ** 2  # n, 47, 1025
    e = np.matmul(power, FILTERBANK.T).transpose(0, 2, 1)  # n, 80, 47
    v = 10.0 * np.log10(np.maximum(1e-12, e))
    a = v.max(axis=(1, 2), keepdims=True)
    v = np.maximum(-70.0, v - a)
    mean = v[:, :, :3].mean(axis=2, keepdims=True)
    rise = v - mean
    plane1 = np.where(rise < -40.0, -1.6, np.minimum(40.0, rise) / 25.0)
    return np.stack([v / 35.0, plane1], axis=1).astype(np.float32)


def peak_normalised(windows):
    peak = np.max(np.abs(windows), axis=1, keepdims=True)
    return windows / np.maximum(peak, 1e-12)
