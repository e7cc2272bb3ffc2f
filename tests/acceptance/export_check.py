#!/usr/bin/env python3
"""Checks a finished WAV of the new-user path against what was planted in the fixture.

  export_check.py --export F --frames f1,f2,... --length N --expect NAME
                  --expect-sources a.flac,b.wav --other-sources ... --fixture-sample S
                  [--rate 48000]

Every file is read through sox. Prints one line per check, "RESULT <id> PASS|FAIL <why>":
  format   sox --i: the rate, 2 channels, the fixture's length (the export runs on until a
           second of silence follows, so up to a second and a block more)
  replaced at each planted frame f the window [f - 2 ms, f + 60 ms] correlates at least
           0.98 with one of the expected kit's samples (decoded from their sources, at the
           rate), at a lag of 0 +-1 frame, on both channels. A sample is placed with its
           onset (its first frame at a tenth of its peak) on the fixture hit's onset: a
           replacement lines its transient up with the hit's, and drum samples start a few
           frames before their transients
  dry      the fixture's own sample, placed the same way, correlates less: the hit was
           replaced, not passed through
  silence  between the hits (past the longest expected sample) sox stats reads at most
           -60 dBFS RMS
  other    the other lane's kit adds nothing: its correlation at every hit stays below 0.3
"""
import argparse
import array
import math
import subprocess

PRE_MS, POST_MS = 2, 60
LAG = 1          # frames either side the replacement may sit
SEARCH = 240     # frames either side searched, only to say where a replacement did land


def decode(path, rate, channels, trim=None):
    cmd = ["sox", "-D", path, "-t", "f32", "-c", str(channels), "-r", str(rate), "-"]
    if trim is not None:
        cmd += ["trim", f"{trim[0]}s", f"{trim[1]}s"]
    else:
        cmd += ["rate", "-v", str(rate)]
    out = subprocess.run(cmd, check=True, capture_output=True).stdout
    a = array.array("f")
    a.frombytes(out)
    return a


def sox_info(option, path):
    return subprocess.run(["sox", "--i", option, path], check=True, capture_output=True, text=True).stdout.strip()


def rms_db(path, start, length):
    r = subprocess.run(["sox", path, "-n", "trim", f"{start}s", f"{length}s", "stats"],
                       check=True, capture_output=True, text=True)
    for line in r.stderr.splitlines():
        if line.startswith("RMS lev dB"):
            return float(line.split()[3])
    raise RuntimeError(f"no RMS in sox stats of {path}")


def corr(x, y):
    n = min(len(x), len(y))
    sxy = sxx = syy = 0.0
    for i in range(n):
        a, b = x[i], y[i]
        sxy += a * b
        sxx += a * a
        syy += b * b
    return sxy / math.sqrt(sxx * syy) if sxx > 0.0 and syy > 0.0 else 0.0


def onset(samples):
    """The first frame at a tenth of the peak."""
    peak = max(abs(v) for v in samples)
    return next(i for i, v in enumerate(samples) if abs(v) >= 0.1 * peak)


def best(channel, ref, pre, span, lags, shift=0):
    """The best correlation of the window around the frame with ref placed shift frames
    after the frame."""
    placed = ([0.0] * (pre + shift) + list(ref))[:span] if pre + shift >= 0 else list(ref[-(pre + shift):])[:span]
    top = (-2.0, 0)
    for lag in lags:
        start = SEARCH + lag
        top = max(top, (corr(channel[start:start + span], placed), lag))
    return top


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--export", required=True)
    p.add_argument("--frames", required=True)
    p.add_argument("--length", type=int, required=True)
    p.add_argument("--expect", required=True, help="the expected kit's name, for the report")
    p.add_argument("--expect-sources", required=True)
    p.add_argument("--other-sources", required=True)
    p.add_argument("--fixture-sample", required=True)
    p.add_argument("--rate", type=int, default=48000)
    p.add_argument("--block", type=int, default=512)
    a = p.parse_args()
    rate, path = a.rate, a.export
    frames = [int(f) for f in a.frames.split(",")]

    got_rate, got_channels, got_frames = int(sox_info("-r", path)), int(sox_info("-c", path)), int(sox_info("-s", path))
    ok = got_rate == rate and got_channels == 2 and a.length <= got_frames <= a.length + rate + 2 * a.block
    print(f"RESULT format {'PASS' if ok else 'FAIL'} {got_rate} Hz, {got_channels} channels, {got_frames} frames "
          f"(fixture {a.length}, at most {a.length + rate + 2 * a.block})")

    expect = [decode(s, rate, 1) for s in a.expect_sources.split(",")]
    other = [decode(s, rate, 1) for s in a.other_sources.split(",")]
    own = decode(a.fixture_sample, rate, 1)
    # Where each sample starts after a planted frame when its onset meets the fixture's.
    shift = {id(r): onset(own) - onset(r) for r in expect + other}
    pre, post = PRE_MS * rate // 1000, POST_MS * rate // 1000
    span = pre + post
    near = range(-LAG, LAG + 1)
    wide = range(-SEARCH, SEARCH + 1)

    replaced_ok = dry_ok = other_ok = True
    for f in frames:
        both = decode(path, rate, 2, (f - pre - SEARCH, span + 2 * SEARCH))
        chans = [both[0::2], both[1::2]]
        line = []
        worst = 2.0
        for ch in chans:
            worst = min(worst, max(best(ch, r, pre, span, near, shift[id(r)])[0] for r in expect))
        where = max(best(chans[0], r, pre, span, wide, shift[id(r)]) for r in expect)
        mine = max(best(ch, own, pre, span, near)[0] for ch in chans)
        theirs = max(max(best(ch, r, pre, span, near, shift[id(r)])[0] for r in other) for ch in chans)
        line.append(f"frame {f}: {a.expect} {worst:.3f} at lag 0+-{LAG} (best {where[0]:.3f} at lag {where[1]:+d})")
        if worst < 0.98:
            replaced_ok = False
        # A silent window passed nothing through (the replaced check fails it).
        if not (mine < worst or (mine == 0.0 and worst == 0.0)):
            dry_ok = False
        if not theirs < 0.3:
            other_ok = False
        print(f"  {line[0]}, fixture sample {mine:.3f}, other kit {theirs:.3f}")
    print(f"RESULT replaced {'PASS' if replaced_ok else 'FAIL'} every planted hit holds {a.expect} at its frame")
    print(f"RESULT dry {'PASS' if dry_ok else 'FAIL'} the fixture's own sample correlates less at every hit")
    print(f"RESULT other {'PASS' if other_ok else 'FAIL'} the other lane's kit stays below 0.3 at every hit")

    # Between the hits: from the end of the longest expected sample to just before the next hit.
    longest = max(len(r) for r in expect)
    margin = rate // 100
    spans = [(0, frames[0] - margin)]
    ends = frames[1:] + [got_frames]
    for f, nxt in zip(frames, ends):
        spans.append((f + longest + margin, nxt - margin))
    silence_ok = True
    loud = []
    for s, e in spans:
        if e - s < rate // 100:
            continue
        db = rms_db(path, s, e - s)
        if db > -60.0:
            silence_ok = False
            loud.append(f"{s}..{e}: {db:.1f} dB")
    print(f"RESULT silence {'PASS' if silence_ok else 'FAIL'} between hits at most -60 dBFS RMS"
          + (f"; louder: {', '.join(loud)}" if loud else ""))


if __name__ == "__main__":
    main()
