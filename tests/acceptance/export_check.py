#!/usr/bin/env python3
"""Checks a finished WAV of the new-user path against what was planted in the fixture.

  export_check.py --export F --frames f1,f2,... --length N --expect NAME
                  --expect-sources a.flac,b.wav --other-sources ... --fixture-sample S
                  [--rate 48000] [--simple-align]

Every file is read through sox. Prints one line per check, "RESULT <id> PASS|FAIL <why>":
  format   sox --i: the rate, 2 channels, the fixture's length (the export runs on until a
           second of silence follows, so up to a second and a block more)
  replaced at each planted frame f the window [f - 2 ms, f + 60 ms] correlates at least
           0.98 with one of the expected kit's samples (decoded from their sources, at the
           rate), at a lag of 0 +-1 frame, on both channels. Lag 0 is where the lane's
           hit-window match starts that sample, worked out here from the fixture's sample and
           the kit's (placement()): the hit's onset refined in its window, the sample's
           recorded onset, their correlation over the window from the onsets; a weak match
           (under 40 of 100) or --simple-align places the sample by the onset difference.
           The window ends on the offline analysis's frame grid, or where --window-ends says
           (a hit found live), so the placement is worked out once per window end and kit
           sample (every planted hit is the same sound)
  dry      the fixture's own sample at its planted frame correlates less: the hit was
           replaced, not passed through
  silence  between the hits (past the longest expected sample) sox stats reads at most
           -60 dBFS RMS
  other    the other lane's kit, its onset on the fixture's, adds nothing: its correlation at
           every hit stays below 0.3
"""
import argparse
import array
import math
import operator
import subprocess

PRE_MS, POST_MS = 2, 60
LAG = 1          # frames either side the replacement may sit
SEARCH = 240     # frames either side searched, only to say where a replacement did land

# The lane's hit analysis (at the fixture's rate: 48 kHz is analysed undivided).
WINDOW = 2304        # frames of the hit window, ending at the hit's frame
HEAD = 6000          # frames of a kit sample the match reads
FRAME, SNAPSHOT_LEAD = 256, 511   # the detector's frames; its window ends 511 frames after one
REPORT_FRAMES = 4    # the detector reports a hit's peak this many frames after the onset's frame
REFINE_RATE = 44100  # the onset refinement is told 44100, with its checked mode on
WARP_SPAN, WARP_BAND = 512, 50


def refine_onset(x, n, hint, checked, rate):
    """The index in the window where the hit's attack starts: the first rise to a quarter of the
    peak that a loud attack follows and a quiet stretch precedes, walked back down its slope."""
    lengths = [200, 100, 40, 400]
    if checked and rate > 0 and rate != 44100:
        lengths = [max(1, int(v * rate / 44100 + 0.5)) for v in lengths]
    pre, pre2, gap, attack = lengths
    start = 378 if hint < 379 else min(hint, n - 64)
    if start >= n - 64:
        return start
    a = [abs(v) for v in x[:n]]
    top = max(a[start:n - 63])
    if top <= 0.0:
        return start
    chosen = start + a[start:n - 63].index(top)
    below = True
    for m in range(start, n - 63):
        up = a[m] >= 0.25 * top
        if up and below:
            loud = max(a[m:min(m + attack, n - 1) + 1])
            ok = loud >= 0.5 * top
            if ok and m - gap >= max(0, m - pre):
                ok = max(a[max(0, m - pre):m - gap + 1]) <= 0.6 * loud
            if ok and checked:
                ok = max(a[max(0, m - pre2):m], default=0.0) <= 0.6 * max(a[m:min(m + pre2, n - 1) + 1])
            if ok:
                chosen = m
                break
        below = not up
    while chosen > start and a[chosen - 1] < a[chosen] and a[chosen - 1] >= 0.02 * top:
        chosen -= 1
    return chosen


def record_onset(head):
    """A kit sample's onset as the kit analysis records it: its first frame at a quarter of its
    peak, walked back while the level falls and stays above 2 % of the peak."""
    a = [abs(v) for v in head]
    top = max(a, default=0.0)
    if top <= 0.0:
        return 0
    j = next(i for i, v in enumerate(a) if v >= 0.25 * top)
    while j > 0 and a[j - 1] >= 0.02 * top and a[j - 1] < a[j]:
        j -= 1
    return j


def centred(x):
    mean = sum(x) / len(x) if x else 0.0
    y = [v - mean for v in x]
    return y, sum(v * v for v in y)


def warp_score(h, s, k):
    """1 - 5 x the mean absolute step cost of the banded time warp of the first k frames."""
    big = 3.40282347e38
    prev, run = [big] * k, 0.0
    for j in range(min(k, WARP_BAND + 1)):
        run += abs(h[0] - s[j])
        prev[j] = run
    for i in range(1, k):
        cur = [big] * k
        for j in range(max(0, i - WARP_BAND), min(k - 1, i + WARP_BAND) + 1):
            c = prev[j]
            if j > 0:
                c = min(c, prev[j - 1], cur[j - 1])
            cur[j] = c + abs(h[i] - s[j])
        prev = cur
    return min(1.0, max(0.0, 1.0 - 5.0 * prev[k - 1] / k)) if k > 0 else 0.0


def align(hit, hit_onset, head, sample_onset, rate, simple):
    """The match of the hit (from its onset) with the sample's head (from its onset): (lag, value,
    how), lag in frames of the hit after the sample."""
    d = hit_onset - sample_onset
    h, s = hit[hit_onset:], head[sample_onset:]
    if simple:
        k = min(round(0.015 * rate), len(h), len(s))
        hc, eh = centred(h[:k])
        sc, es = centred(s[:k])
        r = sum(a * b for a, b in zip(hc, sc)) / math.sqrt(eh * es) if k > 1 and eh > 0 and es > 0 else 0.0
        return d, max(-1.0, min(1.0, r)), "at the onsets"
    n = min(len(h), len(s))
    if n == 0:
        return d, 0.0, "no match"
    p, o = min(len(h), len(head), 16384), min(n, 16384)
    hc, eh = centred(h[:p])
    sc, es = centred(s[:o])
    r1 = min(o // 2, p // 2, 4096, int(96 * rate / 44100 + 0.5))

    def corr_at(k):
        lo, hi = max(0, -k), min(o, p - k)
        return sum(map(operator.mul, hc[lo + k:hi + k], sc[lo:hi])) if hi > lo else 0.0

    best_lag, best = 0, corr_at(0)
    for k in list(range(1, r1 + 1)) + list(range(-r1, 0)):
        c = corr_at(k)
        if c > best:
            best_lag, best = k, c
    norm = math.sqrt(eh * es)
    m = min(best / norm, 1.0) if norm > 1e-6 and best > 0 else 0.0
    if m >= 0.5:
        return d + best_lag, m, "by correlation"
    v = warp_score(h, s, min(n, WARP_SPAN))
    if v >= 0.5 and v > m:
        return d, v, "by warping"
    if m < 0.3:
        return d, m, "no match"
    return d + best_lag, m, "by correlation"


def own_onset(own):
    """Where the refinement finds the attack of the fixture's sample, in its frames."""
    return refine_onset([0.0] * 600 + list(own[:WINDOW - 600]), WINDOW, 0, True, REFINE_RATE) - 600


def window_end(f, onset):
    """Frames from the planted frame f to the end of the hit's window: the detector's mono mix
    runs a frame late, the frame holding the onset ends on the 256-frame grid, the peak is
    reported REPORT_FRAMES frames later and the window taken 511 frames after that."""
    return ((f + onset + 1) // FRAME + 1 + REPORT_FRAMES) * FRAME + SNAPSHOT_LEAD - f


def placement(own, head, so, end, rate, simple=False):
    """Where the lane's match starts a kit sample (its head, its recorded onset so), in frames
    after the planted frame, for the window ending end frames after it; a match outside 40..110
    of 100 is rejected and the sample placed by the onset difference."""
    q = WINDOW - end
    window = [0.0] * q + list(own[:WINDOW - q])
    hit_onset = refine_onset(window, WINDOW, 0, True, REFINE_RATE)
    window = window[:WINDOW - 1]  # the match reads the window up to its last frame
    lag, value, how = align(window, hit_onset, head, so, rate, simple)
    if not simple and not 0.4 <= value <= 1.1:
        return hit_onset - so - q, value, how + ", too weak: at the onsets"
    return lag - q, value, how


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
    p.add_argument("--window-ends",
                   help="per planted frame, the frames after it at which the hit's window ends (a hit found"
                        " live: its detector's window, placed from where it heard the attack); default: the"
                        " offline analysis's frame grid")
    p.add_argument("--simple-align", action="store_true",
                   help="the lane compares hits with samples at their onsets only")
    a = p.parse_args()
    rate, path = a.rate, a.export
    frames = [int(f) for f in a.frames.split(",")]
    given_ends = [int(e) for e in a.window_ends.split(",")] if a.window_ends else None
    if given_ends is not None and len(given_ends) != len(frames):
        raise SystemExit("--window-ends needs one value per planted frame")

    got_rate, got_channels, got_frames = int(sox_info("-r", path)), int(sox_info("-c", path)), int(sox_info("-s", path))
    ok = got_rate == rate and got_channels == 2 and a.length <= got_frames <= a.length + rate + 2 * a.block
    print(f"RESULT format {'PASS' if ok else 'FAIL'} {got_rate} Hz, {got_channels} channels, {got_frames} frames "
          f"(fixture {a.length}, at most {a.length + rate + 2 * a.block})")

    expect = [decode(s, rate, 1) for s in a.expect_sources.split(",")]
    other = [decode(s, rate, 1) for s in a.other_sources.split(",")]
    own = decode(a.fixture_sample, rate, 1)
    # Where each sample starts after a planted frame: the other kit's with its onset on the
    # fixture's; the expected kit's where the lane's match puts it, which depends on where the
    # hit's window ends, so on the hit's place on the detector's frame grid.
    shift = {id(r): onset(own) - onset(r) for r in other}
    heads = [list(r[:HEAD]) for r in expect]
    kit = [(src.rsplit("/", 1)[-1].rsplit(".", 1)[0], h, record_onset(h)) for src, h in zip(a.expect_sources.split(","), heads)]
    names = {id(r): k[0] for r, k in zip(expect, kit)}
    attack = own_onset(own)
    placed = {}

    def shifts(f):
        end = given_ends[frames.index(f)] if given_ends is not None else window_end(f, attack)
        if end not in placed:
            placed[end] = [placement(own, h, so, end, rate, a.simple_align) for _, h, so in kit]
            print(f"  a window ending {end} frames after its hit places "
                  + ", ".join(f"{name} at {at:+d} ({how}, similarity {100 * value:.0f})"
                              for (name, _, _), (at, value, how) in zip(kit, placed[end])))
        return {id(r): at for r, (at, _, _) in zip(expect, placed[end])}

    pre, post = PRE_MS * rate // 1000, POST_MS * rate // 1000
    span = pre + post
    near = range(-LAG, LAG + 1)
    wide = range(-SEARCH, SEARCH + 1)

    replaced_ok = dry_ok = other_ok = True
    for f in frames:
        shift.update(shifts(f))
        both = decode(path, rate, 2, (f - pre - SEARCH, span + 2 * SEARCH))
        chans = [both[0::2], both[1::2]]
        line = []
        worst = 2.0
        for ch in chans:
            worst = min(worst, max(best(ch, r, pre, span, near, shift[id(r)])[0] for r in expect))
        where = max(best(chans[0], r, pre, span, wide) + (names[id(r)],) for r in expect)
        mine = max(best(ch, own, pre, span, near)[0] for ch in chans)
        theirs = max(max(best(ch, r, pre, span, near, shift[id(r)])[0] for r in other) for ch in chans)
        line.append(f"frame {f}: {a.expect} {worst:.3f} at lag 0+-{LAG} (best {where[0]:.3f}: {where[2]} at {where[1]:+d})")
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
