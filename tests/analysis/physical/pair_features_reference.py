#!/usr/bin/env python3
"""The slot-map and descriptor features (0..61) of fingerprint pairs, recomputed with numpy
from the fields the test wrote, and compared with the program's values within 1e-5.

Usage: pair_features_reference.py <dump>   (exit 77: numpy missing)
"""
import sys

try:
    import numpy as np
except ImportError:
    sys.exit(77)

f32 = np.float32


def comp(x):
    return np.where(x <= 12, x, (np.minimum(x, 48) - 12) * 0.25 + 12)


def psum32(v):
    """The blocked pairwise sum in single precision."""
    v = np.asarray(v, dtype=np.float32)
    n = len(v)
    if n < 8:
        s = f32(-0.0)
        for x in v:
            s = f32(s + x)
        return s
    if n <= 128:
        r = v[:8].copy()
        blocked = n - n % 8
        for i in range(8, blocked, 8):
            r = (r + v[i:i + 8]).astype(np.float32)
        s = f32(f32(f32(r[0] + r[1]) + f32(r[2] + r[3])) + f32(f32(r[4] + r[5]) + f32(r[6] + r[7])))
        for x in v[blocked:]:
            s = f32(s + x)
        return s
    half = n // 2
    half -= half % 8
    return f32(psum32(v[:half]) + psum32(v[half:]))


def psum64(v):
    v = np.asarray(v, dtype=np.float64)
    n = len(v)
    if n < 8:
        s = -0.0
        for x in v:
            s += x
        return s
    if n <= 128:
        r = v[:8].copy()
        blocked = n - n % 8
        for i in range(8, blocked, 8):
            r = r + v[i:i + 8]
        s = ((r[0] + r[4]) + (r[1] + r[5])) + ((r[2] + r[6]) + (r[3] + r[7]))
        for x in v[blocked:]:
            s += x
        return s
    half = n // 2
    half -= half % 8
    return psum64(v[half:]) + psum64(v[:half])


def read_print(lines):
    p = {}
    p["slots"] = np.array(next(lines).split(), dtype=np.float32).reshape(48, 32)
    p["has"] = np.array(next(lines).split(), dtype=float).astype(bool)
    p["late"] = np.array(next(lines).split(), dtype=np.float32)
    p["lateOk"] = np.array(next(lines).split(), dtype=float).astype(bool)
    p["spread"] = np.array(next(lines).split(), dtype=np.float32).reshape(2, 48)
    p["desc"] = np.array(next(lines).split(), dtype=np.float64)
    return p


def slot_distance(a, b, first, w):
    best = np.inf
    A = a["slots"][:, first:first + 16]
    B = b["slots"][:, first:first + 16]
    ha, hb = a["has"][first:first + 16], b["has"][first:first + 16]
    for s in range(-2, 3):
        num = np.zeros((48, 16), dtype=np.float32)
        den = np.zeros((48, 16), dtype=np.float32)
        for t in range(16):
            ta = t - s
            if ta < 0 or ta > 15 or not ha[ta] or not hb[t]:
                continue
            va, vc = A[:, ta], B[:, t]
            ok = (va > -60) | (vc > -60)
            diff = np.abs(va - vc).astype(np.float32)
            c = comp(diff).astype(np.float32)
            num[:, t] = np.where(ok, (c * w).astype(np.float32), 0)
            den[:, t] = np.where(ok, w, 0)
        n, d = psum32(num.ravel()), psum32(den.ravel())
        dist = abs(s) * 0.35 + float(f32(n / d)) if d > 0 else np.inf
        best = min(best, dist)
    return best


def features(a, b, mean, scale):
    out = np.zeros(62)
    loud = lambda p: np.any(p["slots"] > -60)
    w = [(f32(1) / ((b["spread"][r] * b["spread"][r] + f32(2.25)) + f32(2.25))).astype(np.float32) for r in (0, 1)]
    if not loud(a) or not loud(b):
        out[0:5] = np.nan
    else:
        out[0] = slot_distance(a, b, 0, w[0])
        out[2] = slot_distance(a, b, 16, w[1])
        common = a["has"][:16] & b["has"][:16]
        n = int(common.sum())
        diff = a["slots"][:, :16].astype(np.float64) - b["slots"][:, :16].astype(np.float64)
        delta = np.where(common, diff, 0).sum(axis=1) / max(1, n)
        if n == 0:
            out[1] = np.nan
        else:
            k = np.arange(2, 48)
            curve = np.abs((delta[k] - delta[k - 1]) - (delta[k - 1] - delta[k - 2]))
            ww = w[0][k - 1].astype(np.float64)
            out[1] = np.sum(comp(curve) * ww) / np.sum(ww)
        both = a["lateOk"] & b["lateOk"]
        out[3] = np.mean(comp(np.abs(a["late"][both].astype(np.float64) - b["late"][both]))) if both.any() else np.nan
        cells = np.where(common[None, :], comp(np.abs(diff - delta[:, None])) * w[0][:, None].astype(np.float64), 0.0)
        dens = np.where(common[None, :], np.broadcast_to(w[0][:, None], (48, 16)), 0).astype(np.float32)
        tot = psum32(dens.ravel())
        out[4] = psum64(cells.ravel()) / float(tot) if tot > 0 else np.nan
    s = np.where(np.abs(scale) < 1e-12, 1.0, scale)
    out[5:62] = np.abs((b["desc"] - mean) / s - (a["desc"] - mean) / s)
    return out


def main():
    lines = iter(open(sys.argv[1]).read().splitlines())
    count = int(next(lines))
    bad = 0
    for k in range(count):
        a, b = read_print(lines), read_print(lines)
        mean = np.array(next(lines).split(), dtype=np.float64)
        scale = np.array(next(lines).split(), dtype=np.float64)
        got = np.array(next(lines).split(), dtype=np.float64)
        want = features(a, b, mean, scale).astype(np.float32).astype(np.float64)
        want[~np.isfinite(want)] = np.nan  # a comparison that cannot be made
        for i in range(62):
            if np.isnan(want[i]) != np.isnan(got[i]) or (not np.isnan(want[i]) and abs(want[i] - got[i]) > 1e-5):
                print(f"pair {k} feature {i}: program {got[i]!r}, numpy {want[i]!r}")
                bad += 1
    if bad:
        sys.exit(1)
    print(f"{count} pairs agree")


main()
