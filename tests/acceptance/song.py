#!/usr/bin/env python3
"""The whole song of whole-song.sh: makes the take and checks what the application gave back.

  song.py make  --drumkits DIR --out FOLDER
        FOLDER/"Song Take.wav" (3 min, stereo, 24-bit, 48 kHz: the six close mics mixed),
        FOLDER/"Snare Mic.wav" and "Kick Mic.wav" (those close mics alone, the same format),
        FOLDER/planted.txt, FOLDER/kick-planted.txt (the kick mic's kicks by their sound start)
        and FOLDER/"Ghost Mic.wav" with FOLDER/ghosts.txt (below)
  song.py ideal --planted P --kits K --out F [--lanes L]
        what a right replacement gives: every planted hit's lane kit sample on the hit
  song.py wav   --wav F --planted P --kits K --what NAME --take FIXTURE [--align] [--lanes L] [--timing MS]
                [--start onset|sound]
  song.py midi  --midi F --planted P [--lanes L] [--what NAME]
  song.py ghosts --midi F --planted GHOSTS --what NAME
        the recall of a snare take's ghost notes and flams in its MIDI file (below)
  song.py agree --wav F --midi M --kits K --lane L --what NAME [--marks COLUMNS --view X,W,SECONDS]
        a file and the MIDI file of the same map hold the same hits, and the marks seen on
        the screen are the MIDI file's hits inside the lane's view (below)
  song.py only  --wav F --planted P --kits K --lanes L --what NAME
        a recording of the take's start (its first frame unknown) in which only the named
        lanes play: every kit sample in it (of any lane's kit) is one of theirs, on one of their
        planted hits (the first sample found places the recording), and there is at least one

--lanes snare,...: only those lanes' planted hits are looked for (a close mic's take is its
lane's; the other drums are in it as bleed). Every lane's kit given in K is still scanned for:
a kit sample away from its own lane's hits is a stray replacement, so a parked lane that plays
at all fails.

K is "lane=sample,sample;lane=..." (lanes kick snare hat toms ride crash, samples the files a
lane's kit is built from). The checks print "RESULT <id> PASS|FAIL <why>" lines and, above
them, one line per failing hit (its number, lane, frame and time, what was found there).

The take: six drums of one drumkit on a 100 bpm grid of eighths (0.3 s), one drum per slot,
so that every hit's check window holds that hit alone; six close mics, each hearing the other
drums 22 dB down and 1 to 3.5 ms late (bleed), panned into the stereo take. A hit's frame is its
close-mic onset (the first frame at a quarter of the peak, walked back down the slope).

wav: at every planted hit, the normalised correlation of the file (mono sum) over the window
[-2 ms, +60 ms] around the hit with one of its lane kit's samples (from the sample's onset) is at
least 0.9 at a lag within +-1 ms; a hit that fails is reported with the best match within
+-10 ms, of any lane's kit, and with the take's own sound there (a take that passes through
unreplaced correlates 0.9 or more with it: the "through" check). No replacement where no hit
was planted: no lane's kit sample correlates 0.9 or more with the file, where the file gets 3 dB
louder, farther than 10 ms before and 30 ms after every planted hit of that lane (a kick's or
tom's tonal body matches its own sample again later on; a snare sample on a kick hit counts). --align: a recording starts at an unknown frame;
its offset is found from the envelope of the take against the recording's, then refined by the
median lag of the hits that matched (a constant latency is no fault).

--timing MS: the median |lag| of the lanes' replaced hits (their kit's best match within 10 ms
of the hit, at a correlation of 0.9 or more) is at most MS milliseconds. --start sound: the kit's
samples are placed by where their sound starts (sound_start), as the planted frames of
kick-planted.txt are: a replacement is on time when its sound starts where the take's does.

midi: every planted hit has exactly one note-on within 1 ms, on its lane's note of the default
note map (kick 36, snare 38, hat 42, toms 45, ride 51, crash 49), and no note lies farther than
1 ms from every planted hit.

The ghost take: a 3-minute snare close mic at 100 bpm in sixteenths (0.15 s): backbeats on 2
and 4, three ghost strokes a bar on the off-sixteenths 20 dB under the backbeats, every fourth
bar's last backbeat a flam (a grace stroke 8 dB under it, 20 to 30 ms before); the hi-hat on
every eighth heard 24 dB under the backbeats and the kick 22 dB under, 1 to 3 ms late. ghosts:
the strokes with a note within 1 ms: at least 0.6 of the ghosts, every backbeat and every flam's
main stroke (the louder, later one), and at most one note in 300 strokes away from every stroke.

agree: every note of the MIDI file has a kit sample of the lane within 2 ms in the file, and
every kit sample of the lane in it (where it gets 3 dB louder) a note within 2 ms (each is within
1 ms of the hit it stands for); the marks
(screen columns of the lane's markers, X the lane's left edge and W its width showing SECONDS
from the start) lie within 2 columns of the notes inside that view, and each such note within 2
of a mark; --removed COLUMN: the cross a removed hit leaves there is no mark.
"""
import argparse
import os
import random
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from export_check import record_onset, sox_info  # noqa: E402  (one onset rule for both checks)

RATE = 48000
LANES = ["kick", "snare", "hat", "toms", "ride", "crash"]
NOTES = [36, 38, 42, 45, 51, 49]
PRE, POST = 96, 2880         # the window: 2 ms before the hit, 60 ms after
LAG = 48                     # +-1 ms
SEARCH = 480                 # +-10 ms, searched to say where a match did land
PRESENT = 0.9
AFTER = 1440                 # a kit sample's own tail matches itself again within 30 ms of its hit
MIDI_TOL = 48
SHOWN = 12                   # failing hits listed per lane and check

# The drumkit's samples of the take: one per drum, the toms two.
SOURCES = {"kick": ["bd_05.flac"], "snare": ["jsnare_05.flac"], "hat": ["hhclosed_05.flac"],
           "toms": ["tom_04.flac", "floortom_04.flac"], "ride": ["ride_05.flac"], "crash": ["crash_05.flac"]}
PANS = {"kick": 0.0, "snare": 0.0, "hat": -0.4, "toms": 0.3, "ride": 0.5, "crash": -0.5}
BLEED_DB = -22.0
KICK_MIC_SOURCE = ("The Black Pearl 1.0", "PearlKick-Soft.wav")


def decode(path, channels=1):
    out = subprocess.run(["sox", "-D", path, "-t", "f32", "-c", str(channels), "-r", str(RATE), "-", "rate", "-v",
                          str(RATE)], check=True, capture_output=True).stdout
    a = np.frombuffer(out, dtype=np.float32).astype(np.float64)
    return a.reshape(-1, channels).mean(axis=1) if channels > 1 else a


def onset_of(x):
    return record_onset(list(np.abs(x[:RATE])))


def sound_start(x):
    """Where a sample's sound starts: its first frame at 5 % of its peak, walked back to the
    start of that half swing. A kick whose first swing rises slowly starts there, a swing or
    more before its onset (onset_of, at a quarter of the peak)."""
    a = np.abs(x[:RATE])
    top = float(a.max()) if len(a) else 0.0
    if top <= 0.0:
        return 0
    j = int(np.argmax(a >= 0.05 * top))
    while j > 0 and a[j - 1] > 0.005 * top and np.sign(x[j - 1]) == np.sign(x[j]):
        j -= 1
    return j


# The kits' templates are placed by this rule (--start sound: by sound_start).
onset_rule = onset_of


def read_planted(path, lanes=None):
    """(frame, lane index) of the planted hits, of the named lanes only when lanes is given."""
    keep = None if not lanes else {LANES.index(name) for name in lanes.split(",")}
    hits = []
    for line in open(path):
        if line.startswith("#") or not line.strip():
            continue
        f = line.split()
        if keep is None or int(f[1]) in keep:
            hits.append((int(f[0]), int(f[1])))
    return hits


def pattern(rng):
    """(slot, lane, source, gain dB) of 600 eighths: crash bars, groove bars, ride bars, fills."""
    out = []
    groove = ["kick", "hat", "snare", "hat", "kick", "hat", "snare", "hat"]
    ride = ["kick", "ride", "snare", "ride", "kick", "ride", "snare", "ride"]
    fill = ["kick", "hat", "snare", "hat", "toms", "toms", "toms", "toms"]
    gains = {"kick": (-4, 0), "snare": (-8, 0), "hat": (-12, -4), "toms": (-6, 0), "ride": (-9, -3), "crash": (-4, 0)}
    bars = 600 // 8 - 1  # the last bar stays empty: the tails ring out
    for bar in range(bars):
        kind = bar % 8
        if kind == 0:
            # A crash rings: the next three eighths stay empty.
            slots = ["crash", None, None, None, "kick", "hat", "snare", "hat"]
        elif kind in (3, 4):
            slots = ride
        elif kind == 5:
            slots = fill
        else:
            slots = groove
        for i, lane in enumerate(slots):
            if lane is None:
                continue
            source = (i // 2) % 2 if lane == "toms" else 0
            lo, hi = gains[lane]
            out.append((bar * 8 + i, lane, source, rng.uniform(lo, hi)))
    return out


def make(a):
    rng = random.Random(123)
    samples = {lane: [decode(os.path.join(a.drumkits, s)) for s in names] for lane, names in SOURCES.items()}
    onsets = {lane: [onset_of(x) for x in xs] for lane, xs in samples.items()}
    length = 180 * RATE
    lead = RATE
    slot = int(0.3 * RATE)
    mics = {lane: np.zeros(length + RATE) for lane in LANES}
    # The kick close mic's own kick is a soft one that rises slowly on its first swing (its
    # sound starts 4 ms before its onset); the other mics hear the song's kick.
    soft_kick = decode(os.path.join(os.path.dirname(a.drumkits), *KICK_MIC_SOURCE))
    # At the song's kick's peak: the other drums' bleed stays 22 dB under it.
    soft_kick *= float(np.max(np.abs(samples["kick"][0]))) / float(np.max(np.abs(soft_kick)))
    kick_mic = np.zeros(length + RATE)
    kick_planted = []
    planted = []
    for n, (s, lane, source, gain) in enumerate(pattern(rng)):
        # A drummer is a few ms early or late.
        at = lead + s * slot + rng.randint(-192, 192)
        x = samples[lane][source] * 10 ** (gain / 20)
        for mic in LANES:
            d = 0 if mic == lane else 48 + 24 * abs(LANES.index(mic) - LANES.index(lane))
            g = 1.0 if mic == lane else 10 ** (BLEED_DB / 20)
            end = min(at + d + len(x), len(mics[mic]))
            mics[mic][at + d:end] += g * x[:end - at - d]
            if mic == "kick" and lane != "kick":
                kick_mic[at + d:end] += g * x[:end - at - d]
        if lane == "kick":
            k = soft_kick * 10 ** (gain / 20)
            end = min(at + len(k), len(kick_mic))
            kick_mic[at:end] += k[:end - at]
            kick_planted.append((at + sound_start(soft_kick), 0, "kick", gain, KICK_MIC_SOURCE[-1]))
        planted.append((at + onsets[lane][source], LANES.index(lane), lane, gain, SOURCES[lane][source]))
    left = np.zeros(length)
    right = np.zeros(length)
    for lane in LANES:
        p = (PANS[lane] + 1) * np.pi / 4
        left += np.cos(p) * mics[lane][:length]
        right += np.sin(p) * mics[lane][:length]
    stereo = np.stack([left, right], axis=1)
    stereo *= 0.89 / np.max(np.abs(stereo))
    os.makedirs(a.out, exist_ok=True)
    take = os.path.join(a.out, "Song Take.wav")
    subprocess.run(["sox", "-t", "f32", "-r", str(RATE), "-c", "2", "-", "-b", "24", take],
                   input=stereo.astype(np.float32).tobytes(), check=True)
    # The snare's close mic as its own take, both channels alike: its hits at full level, the
    # other drums in it as bleed only.
    write_mic(mics["snare"][:length], os.path.join(a.out, "Snare Mic.wav"))
    write_mic(kick_mic[:length], os.path.join(a.out, "Kick Mic.wav"))
    with open(os.path.join(a.out, "kick-planted.txt"), "w") as f:
        f.write("# the kicks of Kick Mic.wav: sound start frame, lane index, lane, gain dB, sample\n")
        for p in kick_planted:
            f.write(f"{p[0]} {p[1]} {p[2]} {p[3]:.2f} {p[4]}\n")
    with open(os.path.join(a.out, "planted.txt"), "w") as f:
        f.write("# planted hits of Song Take.wav: onset frame, lane index, lane, gain dB, sample\n")
        for p in planted:
            f.write(f"{p[0]} {p[1]} {p[2]} {p[3]:.2f} {p[4]}\n")
    counts = {lane: sum(1 for p in planted if p[2] == lane) for lane in LANES}
    print(f"made {take}: {length} frames, {len(planted)} hits (" + ", ".join(f"{k} {v}" for k, v in counts.items()) + ");"
          f" Snare Mic.wav and Kick Mic.wav: those close mics, the other drums' bleed {BLEED_DB:.0f} dB, 1.5 to 3 ms late"
          f" (the kick mic's own kick {KICK_MIC_SOURCE[-1]}, its sound {onset_of(soft_kick) - sound_start(soft_kick)} frames"
          f" before its onset);"
          f" {make_ghosts(samples, onsets, a.drumkits, a.out)}")


def write_mic(mic, path):
    """A close mic as its own take, both channels alike, peaking at -1 dBFS."""
    mic = mic * (0.89 / np.max(np.abs(mic)))
    subprocess.run(["sox", "-t", "f32", "-r", str(RATE), "-c", "1", "-", "-b", "24", path, "remix", "1", "1"],
                   input=mic.astype(np.float32).tobytes(), check=True)


GHOST_SLOT = int(0.15 * RATE)   # a sixteenth at 100 bpm
GHOST_BARS = 74                 # 74 bars of 2.4 s and a bar of rest: 3 min


def make_ghosts(samples, onsets, drumkits, out):
    """The ghost take (see above) and its strokes, "onset frame, kind, level dB" a line."""
    rng = random.Random(182)
    soft = [decode(os.path.join(drumkits, f"jsnare_0{k}.flac")) for k in (1, 2)]
    loud = samples["snare"][0]
    peak = float(np.max(np.abs(loud)))
    scale = [peak / float(np.max(np.abs(x))) for x in soft]
    mic = np.zeros(180 * RATE + RATE)
    strokes = []

    def put(x, at, gain_db, onset=None, kind=None):
        g = 10 ** (gain_db / 20)
        end = min(at + len(x), len(mic))
        mic[at:end] += g * x[:end - at]
        if kind is not None:
            strokes.append((at + onset, kind, gain_db))

    for bar in range(GHOST_BARS):
        base = RATE + bar * 16 * GHOST_SLOT
        for slot in range(0, 16, 2):
            # The hat's bleed, 24 dB under the backbeats, 1.5 ms late; the kick's on 1 and 3.
            at = base + slot * GHOST_SLOT + rng.randint(-96, 96)
            hat = samples["hat"][0]
            put(hat, at + 72, -24 + 20 * np.log10(peak / float(np.max(np.abs(hat)))) + rng.uniform(-1, 1))
            if slot in (0, 8, 10):
                kick = samples["kick"][0]
                put(kick, at + 120, -22 + 20 * np.log10(peak / float(np.max(np.abs(kick)))) + rng.uniform(-1, 1))
        for slot in (4, 12):
            at = base + slot * GHOST_SLOT + rng.randint(-96, 96)
            if slot == 12 and bar % 4 == 3:
                grace = at - rng.randint(960, 1440)
                put(soft[1], grace, -8 + 20 * np.log10(scale[1]) + rng.uniform(-1, 1), onset_of(soft[1]), "grace")
                put(loud, at, rng.uniform(-1, 0), onsets["snare"][0], "main")
            else:
                put(loud, at, rng.uniform(-1, 0), onsets["snare"][0], "backbeat")
        for slot in (7, 9, 15):
            at = base + slot * GHOST_SLOT + rng.randint(-96, 96)
            put(soft[0], at, -20 + 20 * np.log10(scale[0]) + rng.uniform(-1, 1), onset_of(soft[0]), "ghost")
    write_mic(mic[:180 * RATE], os.path.join(out, "Ghost Mic.wav"))
    strokes.sort()
    with open(os.path.join(out, "ghosts.txt"), "w") as f:
        f.write("# strokes of Ghost Mic.wav: onset frame, kind, level dB under the backbeats' sample\n")
        for at, kind, db in strokes:
            f.write(f"{at} {kind} {db:.2f}\n")
    kinds = {k: sum(1 for st in strokes if st[1] == k) for k in ("backbeat", "ghost", "grace", "main")}
    return ("Ghost Mic.wav: " + ", ".join(f"{v} {k}" for k, v in kinds.items()) + " strokes, the hat 24 dB and the kick 22 dB"
            " under the backbeats")


def read_kits(spec):
    kits = {}
    for part in spec.split(";"):
        lane, _, paths = part.partition("=")
        kits[LANES.index(lane)] = [decode(p) for p in paths.split(",")]
    return kits


def template(x):
    """A sample from PRE frames before its onset, PRE + POST frames."""
    on = onset_rule(x)
    t = np.concatenate([np.zeros(max(0, PRE - on)), x[max(0, on - PRE):on + POST]])
    return np.pad(t, (0, PRE + POST - len(t)))


def ideal(a):
    hits = read_planted(a.planted, a.lanes)
    kits = read_kits(a.kits)
    length = 180 * RATE
    y = np.zeros(length + 4 * RATE)
    for f, lane in hits:
        x = kits[lane][-1]  # the kit's loudest layer, as its last source
        on = onset_of(x)
        y[f - on:f - on + len(x)] += 0.5 * x
    y = y[:length]
    subprocess.run(["sox", "-t", "f32", "-r", str(RATE), "-c", "1", "-", "-b", "24", a.out, "remix", "1", "1"],
                   input=y.astype(np.float32).tobytes(), check=True)


class Matcher:
    """Normalised correlations of the file with every kit's templates, through one FFT size."""

    def __init__(self, y, kits):
        self.y = y
        self.n = 1 << int(np.ceil(np.log2(PRE + POST + 2 * SEARCH + PRE + POST)))
        self.temps = []  # (lane, spectrum, norm)
        for lane, xs in kits.items():
            for x in xs:
                t = template(x)
                self.temps.append((lane, np.conj(np.fft.rfft(t, self.n)), np.sqrt(np.sum(t * t)), t))
        self.c = np.concatenate([[0.0], np.cumsum(y * y)])

    def at(self, centre):
        """Per template: (best correlation, its lag) within +-SEARCH and the best within +-LAG."""
        lo = centre - PRE - SEARCH
        w = np.zeros(PRE + POST + 2 * SEARCH)
        a, b = max(lo, 0), min(lo + len(w), len(self.y))
        if b > a:
            w[a - lo:b - lo] = self.y[a:b]
        spec = np.fft.rfft(w, self.n)
        lags = np.arange(-SEARCH, SEARCH + 1)
        starts = centre - PRE + lags
        s0, s1 = np.clip(starts, 0, len(self.y)), np.clip(starts + PRE + POST, 0, len(self.y))
        energy = np.sqrt(np.maximum(self.c[s1] - self.c[s0], 1e-20))
        out = []
        for lane, t, norm, _ in self.temps:
            r = np.fft.irfft(spec * t, self.n)[:2 * SEARCH + 1] / (norm * energy)
            k = int(np.argmax(r))
            near = r[SEARCH - LAG:SEARCH + LAG + 1]
            j = int(np.argmax(near))
            out.append((lane, float(r[k]), int(lags[k]), float(near[j]), j - LAG))
        return out

    def rises(self, at):
        """Whether the file is at least 3 dB louder over the 20 ms from the frame than over the 20 ms
        before it: a sample that starts there, not a tonal tail that matches its own sample again."""
        n = len(self.y)
        a, b, c = (min(max(v, 0), n) for v in (at - PRE - 960, at - PRE, at + 960))
        before = (self.c[b] - self.c[a]) / max(b - a, 1)
        after = (self.c[c] - self.c[b]) / max(c - b, 1)
        return after > 2.0 * before

    def scan(self, threshold):
        """Frames where a template's onset correlates at least threshold with the file: (frame, lane, value)."""
        found = []
        block = 1 << 16
        span = PRE + POST
        step = block - span
        revs = [(lane, norm, np.conj(np.fft.rfft(t, block))) for lane, _, norm, t in self.temps]
        # Block by block: a block's spectrum and window energies serve every template.
        for start in range(0, len(self.y), step):
            seg = self.y[start:start + block]
            spec = np.fft.rfft(seg, block)
            idx = np.arange(min(step, len(seg))) + start
            e = np.sqrt(np.maximum(self.c[np.minimum(idx + span, len(self.y))] - self.c[idx], 1e-20))
            # Silence matches nothing (below -70 dBFS RMS over the window).
            silent = e < np.sqrt(span * 1e-7)
            for lane, norm, rev in revs:
                r = np.fft.irfft(spec * rev, block)[:len(idx)]
                v = r / (norm * e)
                v[silent] = 0.0
                for i in np.nonzero(v >= threshold)[0]:
                    found.append((int(idx[i]) + PRE, lane, float(v[i])))
        return found


def rises_1khz(x):
    """The rises of the file's envelope (1 ms peaks, in decades): where its hits start."""
    m = len(x) // 48
    e = np.abs(x[:m * 48]).reshape(m, 48).max(axis=1)
    d = np.maximum(np.diff(np.log10(e + 1e-4)), 0.0)
    return d - d.mean()


def xcorr_peak(a, b):
    """The shift k >= 0 at which b best matches a[k:]."""
    n = 1 << int(np.ceil(np.log2(len(a) + len(b))))
    r = np.fft.irfft(np.fft.rfft(a, n) * np.conj(np.fft.rfft(b, n)), n)
    return int(np.argmax(r[:max(len(a) - len(b), 1)]))


def local_offsets(y, take, hits):
    """Per hit, the frame of the recording at which the take's frame 0 plays near that hit. A late
    audio callback on a loaded host loses whole periods of a recording, so the offset is found
    over 6 s around every 2 s of the take (from the envelopes' rises at 1 kHz), not once."""
    ey, et = rises_1khz(y), rises_1khz(take)
    whole = xcorr_peak(ey, et[:len(ey)]) if len(ey) > len(et) else 0
    grid = {}
    for c in range(0, len(et), 2000):
        lo, hi = max(c - 3000, 0), min(c + 3000, len(et))
        slo = max(lo + whole - 2000, 0)
        seg = ey[slo:hi + whole + 2000]
        grid[c] = (slo + xcorr_peak(seg, et[lo:hi]) - lo) * 48 if len(seg) > hi - lo else whole * 48
    return [grid[min(grid, key=lambda c: abs(c - f // 48))] for f, _ in hits]


def dry(y, take, f, offset):
    """The normalised correlation of the file's window at the hit with the take's own."""
    a, b = f - PRE, f + POST
    if a + offset < 0 or b + offset > len(y) or a < 0 or b > len(take):
        return 0.0
    u, v = y[a + offset:b + offset], take[a:b]
    d = np.sqrt(np.dot(u, u) * np.dot(v, v))
    return float(np.dot(u, v) / d) if d > 0 else 0.0


def check_wav(a):
    hits = read_planted(a.planted, a.lanes)
    kits = read_kits(a.kits)
    rate, channels, frames = int(sox_info("-r", a.wav)), int(sox_info("-c", a.wav)), int(sox_info("-s", a.wav))
    y = decode(a.wav, 2)
    take = decode(a.take, 2)
    offsets = local_offsets(y, take, hits) if a.align else [0] * len(hits)
    m = Matcher(y, kits)
    print(f"RESULT {a.what}.format {'PASS' if rate == RATE and channels == 2 else 'FAIL'} {rate} Hz, {channels} channels,"
          f" {frames} frames ({frames / RATE:.1f} s)")
    rows_of = [m.at(f + o) for (f, _), o in zip(hits, offsets)]
    if a.align:
        # In a recording a hit's lag counts against its neighbours' (a constant latency is no
        # fault, nor are the periods a loaded host loses): the median best lag of the 8 nearest
        # hits that matched.
        found = [max((r for r in rows if r[0] == lane), key=lambda r: r[1]) for rows, (_, lane) in zip(rows_of, hits)]
        placed = [(n, o + r[2]) for n, (o, r) in enumerate(zip(offsets, found)) if r[1] >= PRESENT]
        print(f"  the take's frame 0 is the recording's frame {offsets[0]} at the start, {offsets[-1]} at the end"
              f" (envelopes); {len(placed)} hits matched their lane's kit somewhere within 10 ms")
        for n, (f, lane) in enumerate(hits):
            near = sorted(placed, key=lambda p: abs(p[0] - n))[:9]
            near = [q for p, q in near if p != n][:8]
            if near:
                offsets[n] = int(np.median(near))
        rows_of = [m.at(f + o) for (f, _), o in zip(hits, offsets)]
    names = {i: LANES[i] for i in range(6)}
    failed = {lane: [] for lane in range(6)}
    total = {lane: 0 for lane in range(6)}
    through = []
    got = {lane: [] for lane in range(6)}  # per hit: its kit's best correlation within +-1 ms, its lag
    for n, ((f, lane), rows, offset) in enumerate(zip(hits, rows_of, offsets)):
        total[lane] += 1
        mine = [r for r in rows if r[0] == lane]
        near = max(mine, key=lambda r: r[3])
        got[lane].append((near[3], near[4]))
        if near[3] >= PRESENT:
            continue
        wide = max(rows, key=lambda r: r[1])
        own = dry(y, take, f, offset)
        if own >= PRESENT:
            through.append(n)
        failed[lane].append(f"hit {n} ({names[lane]}, frame {f}, {f / RATE:.3f} s): its kit {near[3]:.2f} at"
                            f" {near[4]:+d} frames (at most {LAG}); best there: {names[wide[0]]} kit {wide[1]:.2f} at"
                            f" {wide[2]:+d}; the take itself {own:.2f}")
    for lane in range(6):
        if total[lane] == 0:
            continue
        bad = failed[lane]
        for line in bad[:SHOWN]:
            print(f"  {a.what}: {line}")
        if len(bad) > SHOWN:
            print(f"  {a.what}: ... and {len(bad) - SHOWN} more {names[lane]} hits")
        first = bad[0].split(":")[0] if bad else ""
        v = np.array([c for c, _ in got[lane]])
        lags = np.array([g for c, g in got[lane] if c >= PRESENT])
        figures = (f"correlation min {v.min():.3f} median {np.median(v):.3f}"
                   + (f", lag of those held {lags.min():+d}/{int(np.median(lags)):+d}/{lags.max():+d} frames (min/median/max)"
                      if len(lags) else ""))
        print(f"RESULT {a.what}.{names[lane]} {'FAIL' if bad else 'PASS'} {total[lane] - len(bad)} of {total[lane]}"
              f" {names[lane]} hits hold the lane kit's sample (correlation >= {PRESENT} within +-1 ms; {figures})"
              + (f"; the first that does not: {first}" if bad else ""))
    if a.timing is not None:
        # The replacement's error: its kit's best match within 10 ms, held at 0.9 or more.
        errors = []
        for (f, lane), rows in zip(hits, rows_of):
            best = max((r for r in rows if r[0] == lane), key=lambda r: r[1])
            if best[1] >= PRESENT:
                errors.append(abs(best[2]))
        med = float(np.median(errors)) * 1000.0 / RATE if errors else float("inf")
        spread = (f"; |error| min/median/max {min(errors)}/{int(np.median(errors))}/{max(errors)} frames" if errors else "")
        print(f"RESULT {a.what}.timing {'PASS' if med <= a.timing else 'FAIL'} median |error| of the {len(errors)} of"
              f" {len(hits)} hits replaced within 10 ms: {med:.2f} ms (at most {a.timing} ms){spread}")
    print(f"RESULT {a.what}.through {'FAIL' if through else 'PASS'} {len(through)} hits where the take itself plays"
          f" instead of a replacement (correlation >= {PRESENT} with the take at the hit)"
          + (f"; the first: hit {through[0]} at {hits[through[0]][0] / RATE:.3f} s" if through else ""))
    # A lane's kit sample counts only near that lane's hits: one on another lane's hit (a snare
    # sample on a kick) is a replacement where no hit of its drum was planted.
    onsets = np.array([f + o for (f, _), o in zip(hits, offsets)])
    lanes_of = np.array([lane for _, lane in hits])
    extra = []
    for at, lane, v in sorted(m.scan(PRESENT)):
        if not m.rises(at):
            continue
        own = onsets[lanes_of == lane]
        i = np.searchsorted(own, at)
        before = at - own[i - 1] if i > 0 else 1 << 40
        after = own[i] - at if i < len(own) else 1 << 40
        if before > AFTER and after > SEARCH and not any(e[1] == lane and at - e[0] <= SEARCH for e in extra[-6:]):
            j = int(np.argmin(np.abs(onsets - at)))
            extra.append((at, lane, v, at - offsets[j], j if abs(onsets[j] - at) <= SEARCH else None))
    for lane in range(6):
        mine = [e for e in extra if e[1] == lane]
        for at, _, v, t, j in mine[:SHOWN]:
            where = (f"on hit {j} ({names[hits[j][1]]}, {onsets[j] - at:+d} frames)" if j is not None
                     else "where no hit was planted")
            print(f"  {a.what}: a {names[lane]} kit sample at frame {at} of the file ({t / RATE:.3f} s of the take,"
                  f" correlation {v:.2f}) {where}")
        if len(mine) > SHOWN:
            print(f"  {a.what}: ... and {len(mine) - SHOWN} more {names[lane]} kit samples")
    per_lane = ", ".join(f"{names[lane]} {sum(1 for e in extra if e[1] == lane)}" for lane in range(6))
    on_others = sum(1 for e in extra if e[4] is not None)
    print(f"RESULT {a.what}.extra {'FAIL' if extra else 'PASS'} {len(extra)} replacements where no hit of their drum"
          f" was planted ({per_lane}; {on_others} of them on another drum's hit): a kit sample correlating >= {PRESENT}"
          f" from 10 ms before to 30 ms after none of its lane's hits")


def midi_notes(path):
    """(frame, note, channel 1..16) of the file's note-ons, in order."""
    import mido
    notes = []
    t = 0.0
    for msg in mido.MidiFile(path):
        t += msg.time
        if msg.type == "note_on" and msg.velocity > 0:
            notes.append((round(t * RATE), msg.note, msg.channel + 1))
    return notes


def check_midi(a):
    hits = read_planted(a.planted, a.lanes)
    notes = midi_notes(a.midi)
    frames = np.array([f for f, _ in hits])
    got = {n: [] for n in range(len(hits))}
    extra = []
    for at, note, ch in notes:
        i = int(np.argmin(np.abs(frames - at)))
        if abs(frames[i] - at) <= MIDI_TOL:
            got[i].append((at, note, ch))
        else:
            extra.append((at, note, ch))
    print(f"  {len(notes)} notes in {os.path.basename(a.midi)}; {len(hits)} planted hits")
    for lane in range(6):
        mine = [n for n, (_, l) in enumerate(hits) if l == lane]
        if not mine:
            continue
        missing = [n for n in mine if not got[n]]
        double = [n for n in mine if len(got[n]) > 1]
        wrong = [n for n in mine if len(got[n]) == 1 and got[n][0][1] != NOTES[lane]]
        for n in (missing + double + wrong)[:SHOWN]:
            f = hits[n][0]
            what = "no note within 1 ms" if not got[n] else ", ".join(f"note {x[1]} ch {x[2]} at {x[0] - f:+d}" for x in got[n])
            print(f"  midi: hit {n} ({LANES[lane]}, frame {f}, {f / RATE:.3f} s): {what}")
        ok = not (missing or double or wrong)
        d = np.array([got[n][0][0] - hits[n][0] for n in mine if len(got[n]) == 1 and got[n][0][1] == NOTES[lane]])
        figures = f"; note - hit {d.min():+d}/{int(np.median(d)):+d}/{d.max():+d} frames (min/median/max)" if len(d) else ""
        print(f"RESULT {a.what}.{LANES[lane]} {'PASS' if ok else 'FAIL'} {len(mine) - len(missing) - len(double) - len(wrong)}"
              f" of {len(mine)} {LANES[lane]} hits have one note {NOTES[lane]} within 1 ms ({len(missing)} without a note,"
              f" {len(double)} with more than one, {len(wrong)} on another note{figures})")
    for at, note, ch in extra[:SHOWN]:
        print(f"  midi: note {note} ch {ch} at frame {at} ({at / RATE:.3f} s) where no hit was planted")
    print(f"RESULT {a.what}.extra {'FAIL' if extra else 'PASS'} {len(extra)} notes farther than 1 ms from every planted hit")


def check_only(a):
    hits = read_planted(a.planted, a.lanes)
    kits = read_kits(a.kits)
    y = decode(a.wav, 2)
    m = Matcher(y, kits)
    found = []
    for at, lane, v in sorted(m.scan(PRESENT)):
        # One sample is found over the few frames round its best lag: the best of each run.
        if found and found[-1][1] == lane and at - found[-1][0] <= SEARCH:
            if v > found[-1][2]:
                found[-1] = (at, lane, v)
            continue
        if m.rises(at):
            found.append((at, lane, v))
    peak = float(np.max(np.abs(y))) if len(y) else 0.0
    level = f"{20 * np.log10(peak):.2f} dBFS" if peak > 0 else "-inf dBFS"
    keep = {LANES.index(name) for name in a.lanes.split(",")}
    theirs = [f for f in found if f[1] in keep]
    others = [f for f in found if f[1] not in keep]
    frames = np.array([f for f, _ in hits])
    off = None
    if theirs:
        # Where the take starts in the recording is unknown (it began before Play and the
        # output comes a latency after the input): one of the samples found sits on a planted
        # hit no later in the take than it lies in the recording (of any lane that plays: a
        # sample is checked against them all); the placement taken is the one that puts the
        # most samples on hits, then the others nearest to hits (a single sample the models
        # put off its hit must not move the rest).
        def fit(o):
            d = [min(abs(f[0] - o - frames)) for f in theirs]
            return (-sum(x <= LAG for x in d), sum(d))
        cands = {t[0] - f for t in theirs for f, _ in hits if f <= t[0]}
        off = min(sorted(cands), key=fit)
    off_hit = [f for f in theirs if off is None or min(abs(f[0] - off - frames)) > LAG]
    for at, lane, v in found:
        where = ""
        if off is not None:
            i = int(np.argmin(abs(at - off - frames)))
            where = (f", {(at - off) / RATE:.3f} s of the take, {at - off - frames[i]:+d} frames from a planted"
                     f" {LANES[hits[i][1]]} hit")
        print(f"  {a.what}: a {LANES[lane]} kit sample at {at / RATE:.3f} s of the recording{where} (correlation {v:.3f})")
    ok = bool(theirs) and not others and not off_hit
    print(f"RESULT {a.what}.only {'PASS' if ok else 'FAIL'} {len(theirs)} {a.lanes} kit samples, all on planted"
          f" {a.lanes} hits (within 1 ms)" + (f" but {len(off_hit)} off them" if off_hit else "")
          + f"; {len(others)} of the other lanes' kits ({', '.join(LANES[f[1]] for f in others) or 'none'}); peak {level}")


def check_ghosts(a):
    strokes = []
    for line in open(a.planted):
        if line.startswith("#") or not line.strip():
            continue
        f = line.split()
        strokes.append((int(f[0]), f[1]))
    frames = np.array([f for f, _ in strokes])
    notes = [n for n in midi_notes(a.midi) if n[1] == NOTES[1]]
    found = [False] * len(strokes)
    false = []
    for at, _, _ in notes:
        i = int(np.argmin(np.abs(frames - at)))
        if abs(frames[i] - at) <= MIDI_TOL:
            found[i] = True
        else:
            false.append(at)
    print(f"  {len(notes)} snare notes in {os.path.basename(a.midi)}; {len(strokes)} planted strokes")
    share = {}
    for kind in ("backbeat", "ghost", "grace", "main"):
        mine = [i for i, (_, k) in enumerate(strokes) if k == kind]
        got = sum(1 for i in mine if found[i])
        share[kind] = (got, len(mine))
        missed = [strokes[i][0] for i in mine if not found[i]]
        if missed:
            print(f"  {a.what}: {kind} strokes without a note within 1 ms, the first at "
                  + ", ".join(f"{m / RATE:.3f} s" for m in missed[:SHOWN]))
    for at in false[:SHOWN]:
        print(f"  {a.what}: a note at {at / RATE:.3f} s away from every stroke")
    ghost, main, back = share["ghost"], share["main"], share["backbeat"]
    recall = ghost[0] / max(ghost[1], 1)
    allowed = len(strokes) // 300
    print(f"RESULT {a.what}.backbeats {'PASS' if back[0] == back[1] else 'FAIL'} {back[0]} of {back[1]} backbeats have a note")
    print(f"RESULT {a.what}.ghosts {'PASS' if recall >= 0.6 else 'FAIL'} {ghost[0]} of {ghost[1]} ghost strokes 20 dB under the"
          f" backbeats have a note: recall {recall:.2f} (at least 0.6; the grace strokes of the flams {share['grace'][0]} of"
          f" {share['grace'][1]})")
    print(f"RESULT {a.what}.flams {'PASS' if main[0] == main[1] else 'FAIL'} {main[0]} of {main[1]} flams have a note on their"
          f" main stroke")
    print(f"RESULT {a.what}.false {'PASS' if len(false) <= allowed else 'FAIL'} {len(false)} notes away from every stroke, of"
          f" {len(notes)} ({len(strokes)} strokes: at most {allowed})")


def check_agree(a):
    kits = read_kits(a.kits)
    lane = LANES.index(a.lane)
    y = decode(a.wav, 2)
    m = Matcher(y, {lane: kits[lane]})
    found = []
    for at, _, v in sorted(m.scan(PRESENT)):
        if found and at - found[-1][0] <= SEARCH:
            if v > found[-1][1]:
                found[-1] = (at, v)
            continue
        if m.rises(at):
            found.append((at, v))
    notes = np.array([f for f, n, _ in midi_notes(a.midi) if n == NOTES[lane]])
    samples = np.array([f for f, _ in found])
    # Each is within 1 ms of the hit: to each other within 2.
    unplayed = [int(f) for f in notes if len(samples) == 0 or np.min(np.abs(samples - f)) > 2 * MIDI_TOL]
    unmarked = [int(f) for f in samples if len(notes) == 0 or np.min(np.abs(notes - f)) > 2 * MIDI_TOL]
    for f in unplayed[:SHOWN]:
        print(f"  {a.what}: a note at {f / RATE:.3f} s without the {a.lane} kit's sample in the file")
    for f in unmarked[:SHOWN]:
        print(f"  {a.what}: the {a.lane} kit's sample at {f / RATE:.3f} s without a note")
    print(f"RESULT {a.what}.played {'PASS' if not unplayed and not unmarked and len(notes) else 'FAIL'} {len(notes)} notes in the"
          f" MIDI file, {len(samples)} {a.lane} kit samples in {os.path.basename(a.wav)}: {len(unplayed)} notes without a"
          f" sample, {len(unmarked)} samples without a note")
    if a.marks is None:
        return
    x0, width, seconds = (float(v) for v in a.view.split(","))
    marks = np.array([float(c) for c in a.marks.split()])
    if a.removed:
        # A removed hit keeps a mark of its own (a cross): it has no note.
        marks = marks[np.abs(marks - float(a.removed)) > 4]
    inside = [x0 + f / RATE / seconds * width for f in notes if f / RATE < seconds]
    cols = np.array(inside)
    lost = [c for c in cols if len(marks) == 0 or np.min(np.abs(marks - c)) > 2]
    stray = [c for c in marks if len(cols) == 0 or np.min(np.abs(cols - c)) > 2]
    print(f"RESULT {a.what}.marks {'PASS' if not lost and not stray and len(cols) else 'FAIL'} {len(marks)} marks on the"
          f" screen, {len(cols)} notes in the lane's first {seconds:g} s: {len(lost)} notes without a mark"
          f" (columns {' '.join(f'{c:.0f}' for c in lost[:SHOWN])}), {len(stray)} marks without a note"
          f" (columns {' '.join(f'{c:.0f}' for c in stray[:SHOWN])})")


def command(sub, name, required, optional=()):
    """A subcommand with its --options, each a string; the required ones first."""
    c = sub.add_parser(name)
    for o in required:
        c.add_argument("--" + o, required=True)
    for o in optional:
        c.add_argument("--" + o)
    return c


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="what_to_do", required=True)
    command(sub, "make", ["drumkits", "out"])
    command(sub, "ideal", ["planted", "kits", "out"], ["lanes"])
    w = command(sub, "wav", ["wav", "planted", "kits", "what", "take"], ["lanes"])
    w.add_argument("--align", action="store_true")
    w.add_argument("--timing", type=float)
    w.add_argument("--start", choices=("onset", "sound"), default="onset")
    command(sub, "midi", ["midi", "planted"], ["lanes"]).add_argument("--what", default="midi")
    command(sub, "ghosts", ["midi", "planted", "what"])
    command(sub, "agree", ["wav", "midi", "kits", "lane", "what"], ["marks", "view", "removed"])
    command(sub, "only", ["wav", "planted", "kits", "lanes", "what"])
    a = p.parse_args()
    if getattr(a, "start", "onset") == "sound":
        global onset_rule
        onset_rule = sound_start
    {"make": make, "ideal": ideal, "wav": check_wav, "midi": check_midi, "only": check_only, "ghosts": check_ghosts,
     "agree": check_agree}[a.what_to_do](a)


if __name__ == "__main__":
    main()
