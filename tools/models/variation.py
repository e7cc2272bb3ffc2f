"""Stereo full-kit training clips widened the way recorded kits differ, for the stem
separator and the kit model's second stage (stem_train.py, kit_tune.py --widened). The
figures' clips stay stem_model.stereo_clip's plain draw, so the held-out figures keep
their meaning.

A clip, seeded by its generator:
  drums     each lane one or two instruments, most clips from one kit, some a lane from
            any kit; each instrument retuned (-4..+4 semitones, cymbals -2..+2) and now and
            then damped (its ring cut short)
  playing   a groove (a time keeper on hat or ride, kick and backbeat snare with ghosts, tom
            fills, a crash on the one) or the plain random draw on the sixteenth grid;
            flams, rolls, hits that land together, timing a few ms off per lane
  mics      each drum's close mic with a colour of its own (shelves, a bell, a high-pass,
            saturation now and then), bleed of the other drums 12-40 dB down, late and
            darker; an overhead pair whose placement gives every drum its delay and level
            per side (in some clips the overheads alone); a stereo room with early
            reflections and a tail that darkens as it decays, each drum sent at its own level
  bus       an equaliser, a compressor and a saturator applied to the mix as one gain
            (or one curve) that every source shares, so the targets still sum to the mix
Targets: everything a source puts into the stereo mix (close mic, its bleed in the other
mics, overheads, room), the bus's gain included; percussion of no lane and the noise are the
seventh source.
"""
import numpy as np

import stem_model

RATE = 44100
SOURCES = 7
LANES = 6
CYMBALS = (2, 4, 5)


# ---- spectral helpers ----

def _curve(rng, freqs, strength=1.0):
    """A random smooth EQ curve (linear gain per frequency): shelves, a bell, sometimes a
    high-pass, within about +-9 dB."""
    db = np.zeros_like(freqs)
    logf = np.log2(np.maximum(freqs, 10.0))
    lo = rng.uniform(np.log2(80), np.log2(500))
    db += rng.uniform(-8, 8) * strength / (1 + np.exp((logf - lo) * 3))
    hi = rng.uniform(np.log2(2000), np.log2(10000))
    db += rng.uniform(-9, 6) * strength / (1 + np.exp(-(logf - hi) * 3))
    centre = rng.uniform(np.log2(150), np.log2(8000))
    db += rng.uniform(-9, 9) * strength * np.exp(-((logf - centre) / rng.uniform(0.3, 1.5)) ** 2)
    gain = 10 ** (db / 20)
    if rng.random() < 0.25:  # a high-pass, 2nd order
        fc = rng.uniform(30, 400)
        gain = gain * (freqs / fc) ** 2 / np.sqrt(1 + (freqs / fc) ** 4)
    return gain


def _lowpass(freqs, fc):
    return 1.0 / np.sqrt(1 + (freqs / fc) ** 4)


def _causal(gain):
    """The minimum-phase filter of a gain curve on an rfft grid (a real equaliser's phase):
    nothing of a hit comes before it, as a zero-phase curve would put there."""
    size = 2 * (len(gain) - 1)
    cepstrum = np.fft.irfft(np.log(np.maximum(gain, 1e-6)), size)
    folded = np.zeros(size)
    folded[0] = cepstrum[0]
    folded[1:size // 2] = 2 * cepstrum[1:size // 2]
    folded[size // 2] = cepstrum[size // 2]
    return np.exp(np.fft.rfft(folded))


def _delay(freqs, samples):
    """A whole-sample delay (a fractional one's sinc would reach before the hit)."""
    return np.exp(-2j * np.pi * freqs / RATE * np.round(samples))


def _saturate(x, drive):
    peak = np.max(np.abs(x)) + 1e-12
    return np.tanh(drive * x / peak) * peak / np.tanh(drive)


def _resample(x, ratio):
    """x played ratio times faster: a 2x band-limited copy (cut below the new Nyquist when
    faster), read by linear interpolation."""
    if abs(ratio - 1.0) < 1e-3:
        return x
    n = int(len(x) / ratio)
    if n < 16:
        return x
    spec = np.fft.rfft(x)
    if ratio > 1:
        spec[int(len(spec) / ratio):] = 0
    wide = np.zeros(len(x) + 1, dtype=np.complex128)
    wide[:len(spec)] = spec
    up = np.fft.irfft(wide, 2 * len(x)) * 2
    return np.interp(np.arange(n) * ratio * 2, np.arange(len(up)), up)


# ---- drums and playing ----

def _instrument(rng, groups, lane):
    """One instrument of a lane (its velocity layers), retuned and maybe damped."""
    layers = groups[int(rng.integers(len(groups)))]
    span = 2.0 if lane in CYMBALS else 4.0
    ratio = 2 ** (rng.uniform(-span, span) / 12) if rng.random() < 0.7 else 1.0
    damp = rng.uniform(0.04, 0.4) if rng.random() < 0.35 else None
    hold = int(rng.uniform(0.005, 0.03) * RATE)
    out = []
    for x in layers[:8]:
        y = _resample(np.asarray(x, dtype=np.float64), ratio)
        if damp is not None and len(y) > hold:
            env = np.ones(len(y))
            env[hold:] = np.exp(-np.arange(len(y) - hold) / (damp * RATE))
            y = y * env
        out.append(y)
    return out


def _pattern(rng, lanes, n, step):
    """[(lane, instrument 0/1, position, level)]: a groove or the plain random draw."""
    events = []
    grid = np.arange(rng.uniform(0, step), n - 2000, step)
    jitter = rng.uniform(0.005, 0.02) * step
    lag = {lane: rng.normal(0, 0.004 * RATE) for lane in range(LANES)}

    def add(lane, t, level, which=0):
        pos = int(np.clip(t + lag[lane] + rng.normal(0, jitter), 0, n - 1))
        events.append((lane, which, pos, level))

    def vel():
        return float(rng.uniform(0.1, 1.0)) if rng.random() > 0.15 else float(rng.uniform(0.03, 0.15))

    if rng.random() < 0.5:
        # A groove of 16 steps a bar.
        keeper = 2 if (2 in lanes and (4 not in lanes or rng.random() < 0.7)) else 4
        every = [1, 2, 2, 4][int(rng.integers(4))]
        kick = rng.random(16) < rng.uniform(0.1, 0.35)
        kick[0] = True
        snare_steps = {4, 12} if rng.random() < 0.8 else {8}
        fill_bar = int(rng.integers(0, 4))
        for k, t in enumerate(grid):
            s = k % 16
            bar = k // 16
            if keeper in lanes and s % every == 0:
                add(keeper, t, (0.9 if s % 4 == 0 else 0.55) * rng.uniform(0.6, 1.0), int(rng.random() < 0.1))
            if 0 in lanes and kick[s] and not (bar % 4 == fill_bar and s >= 12):
                add(0, t, rng.uniform(0.5, 1.0))
            if 1 in lanes:
                if s in snare_steps:
                    add(1, t, rng.uniform(0.6, 1.0))
                elif rng.random() < 0.12:
                    add(1, t, rng.uniform(0.03, 0.2))  # a ghost note
            if 3 in lanes and bar % 4 == fill_bar and s >= 12 and rng.random() < 0.8:
                add(3, t, rng.uniform(0.4, 1.0), int(s >= 14))
            if 5 in lanes and s == 0 and (bar == 0 or rng.random() < 0.3):
                add(5, t, rng.uniform(0.5, 1.0))
            for lane in (2, 4, 5):  # a cymbal played besides now and then
                if lane in lanes and lane != keeper and rng.random() < 0.02:
                    add(lane, t, vel())
    else:
        density = [0.25, 0.2, 0.5, 0.16, 0.25, 0.12]
        for lane in lanes:
            p = density[lane] * rng.uniform(0.3, 1.5)
            for t in grid[rng.random(len(grid)) < p]:
                add(lane, t, vel(), int(rng.random() < 0.3))
    extra = []
    for lane, which, pos, level in events:
        if lane in (1, 3) and rng.random() < 0.06:  # a flam: a grace note 10-45 ms before
            extra.append((lane, which, max(0, pos - int(rng.uniform(0.01, 0.045) * RATE)), level * rng.uniform(0.3, 0.6)))
        if lane == 1 and rng.random() < 0.02:  # a short roll after the stroke
            gap = step / rng.choice([2, 3, 4])
            for r in range(1, int(rng.integers(2, 6))):
                if pos + r * gap < n - 1:
                    extra.append((lane, which, int(pos + r * gap), level * rng.uniform(0.3, 0.8)))
    return events + extra


# ---- the clip ----

def widened_clip(rng, lanes, other, seconds):
    """One clip: mix [2, n], targets [7, 2, n] (float32) and hits [(lane, sample, level)].
    lanes {lane: [instrument layers]}, other [layers] (percussion for no lane)."""
    n = int(seconds * RATE)
    size = 1 << int(np.ceil(np.log2(n + RATE)))
    freqs = np.fft.rfftfreq(size, 1.0 / RATE)
    step = 60.0 / rng.uniform(60, 200) / 4 * RATE
    played = [lane for lane in range(LANES) if lanes.get(lane) and rng.random() < 0.93]
    if not played:
        played = [lane for lane in range(LANES) if lanes.get(lane)]
    instruments = {lane: [_instrument(rng, lanes[lane], lane) for _ in range(2)] for lane in played}
    dry = np.zeros((SOURCES, n))
    hits = []
    for lane, which, pos, level in _pattern(rng, set(played), n, step):
        layers = instruments[lane][which]
        # A louder stroke takes a louder layer when the instrument has several.
        k = min(len(layers) - 1, int(level * len(layers) + rng.normal(0, 0.7))) if len(layers) > 1 else 0
        x = layers[max(0, k)]
        m = min(len(x), n - pos)
        dry[lane, pos:pos + m] += level * x[:m]
        hits.append((lane, pos, level))
    stem_model.place_other(rng, dry, other, wide=True)
    gains = 10 ** (rng.uniform(-18, 0, size=SOURCES) / 20)
    dry *= gains[:, None]
    hits = [(l, p, v * gains[l]) for l, p, v in hits]

    # Close mics: colour, saturation now and then.
    spectra = np.fft.rfft(dry, size, axis=1)
    for s in range(SOURCES):
        if dry[s].any() and rng.random() < 0.8:
            spectra[s] *= _causal(_curve(rng, freqs))
    if rng.random() < 0.3:
        for s in range(SOURCES):
            if dry[s].any() and rng.random() < 0.5:
                x = np.fft.irfft(spectra[s], size)
                spectra[s] = np.fft.rfft(_saturate(x, rng.uniform(1.0, 4.0)), size)

    # Placement: the kit on a plane, kick and snare near the middle; close mics panned.
    angle = rng.uniform(0.1, 0.5 * np.pi - 0.1, size=SOURCES)
    angle[:2] = np.pi / 4 + rng.uniform(-0.15, 0.15, size=2)
    pan = np.stack([np.cos(angle), np.sin(angle)], axis=1)
    where = np.stack([np.cos(angle) - np.sin(angle), rng.uniform(0.2, 1.2, size=SOURCES)], axis=1)  # x -1..1, depth
    where[0, 1] = rng.uniform(0.6, 1.2)
    close = 1.0 if rng.random() > 0.15 else 0.0  # some recordings are overheads and room only
    bleed = 10 ** (rng.uniform(-40, -12, size=(SOURCES, SOURCES)) / 20)
    bleed_delay = rng.uniform(15, 180, size=(SOURCES, SOURCES))
    bleed_dark = [_causal(_lowpass(freqs, fc)) for fc in rng.uniform(1500, 12000, size=SOURCES)]
    overhead = 10 ** (rng.uniform(-18, 6) / 20) if (rng.random() < 0.85 or close == 0.0) else 0.0
    oh_height = rng.uniform(0.6, 1.6)
    oh_spread = rng.uniform(0.3, 1.2)
    oh_curve = _curve(rng, freqs, 0.7)
    if rng.random() < 0.5:
        fc = rng.uniform(80, 600)
        oh_curve = oh_curve * (freqs / fc) ** 2 / np.sqrt(1 + (freqs / fc) ** 4)
    oh_curve = _causal(oh_curve)
    room = None
    if rng.random() < 0.7:
        rt = rng.uniform(0.12, 1.5)
        length = int(min(1.0, rt) * RATE)
        tt = np.arange(length) / RATE
        room = np.zeros((2, length))
        pre = int(rng.uniform(0.003, 0.03) * RATE)
        for c in range(2):  # a few early reflections, then a tail of noise darker as it decays
            for _ in range(int(rng.integers(2, 7))):
                at = pre + int(rng.uniform(0, 0.04) * RATE)
                if at < length:
                    room[c, at] += rng.uniform(-1, 1) * rng.uniform(0.3, 1.0)
            bright = rng.normal(0, 1, length) * 10 ** (-3 * tt / (rt * rng.uniform(0.35, 0.8)))
            dark = rng.normal(0, 1, length) * 10 ** (-3 * tt / rt)
            dark = np.convolve(dark, np.ones(8) / 8, mode="same")
            tail = bright + dark
            tail[:pre] = 0
            room[c] += tail * 0.3
        room *= 10 ** (rng.uniform(-30, -3) / 20) / (np.sqrt(np.sum(room ** 2, axis=1, keepdims=True)) + 1e-12)
        room_spectrum = np.fft.rfft(room, size, axis=1)
        sends = 10 ** (rng.uniform(-4, 4, size=SOURCES) / 20)

    out = np.zeros((SOURCES, 2, n))
    for s in range(SOURCES):
        if not dry[s].any():
            continue
        x = spectra[s]
        acc = np.zeros((2, len(freqs)), dtype=np.complex128)
        acc += close * pan[s][:, None] * x[None, :]
        if close and s < LANES:
            for m in range(LANES):
                if m != s:
                    acc += (bleed[m, s] * pan[m])[:, None] * (x * _delay(freqs, bleed_delay[m, s])
                                                               * bleed_dark[m])[None, :]
        if overhead > 0:
            for c in range(2):
                dx = where[s, 0] - (-oh_spread if c == 0 else oh_spread)
                dist = np.sqrt(dx ** 2 + where[s, 1] ** 2 + oh_height ** 2)
                acc[c] += overhead / dist * x * _delay(freqs, dist / 343.0 * RATE) * oh_curve
        if room is not None:
            acc += sends[s] * x[None, :] * room_spectrum
        out[s] = np.fft.irfft(acc, size, axis=1)[:, :n]
    out[6] += rng.normal(0, 10 ** (rng.uniform(-90, -60) / 20), size=(2, n))

    # The bus: one linear curve, then one gain per sample, shared by every source.
    if rng.random() < 0.5:
        bus = _causal(_curve(rng, freqs, 0.6))
        out = np.fft.irfft(np.fft.rfft(out, size, axis=2) * bus, size, axis=2)[:, :, :n]
    mix = out.sum(axis=0)
    peak = np.max(np.abs(mix)) + 1e-12
    if rng.random() < 0.3:  # a compressor on the bus
        level = np.abs(mix).max(axis=0) / peak
        attack, release = np.exp(-1.0 / (rng.uniform(0.5, 10) * 1e-3 * RATE)), np.exp(-1.0 / (rng.uniform(40, 300) * 1e-3 * RATE))
        env = np.empty(n)
        e = 0.0
        for i in range(n):  # a peak follower
            coef = attack if level[i] > e else release
            e = coef * e + (1 - coef) * level[i]
            env[i] = e
        threshold, ratio = 10 ** (rng.uniform(-24, -6) / 20), rng.uniform(2, 8)
        over = np.maximum(env / threshold, 1.0)
        gain = over ** (1.0 / ratio - 1.0)
        gain /= gain.max()
        out *= gain[None, None, :]
        hits = [(l, p, v * gain[p]) for l, p, v in hits]
        mix = out.sum(axis=0)
        peak = np.max(np.abs(mix)) + 1e-12
    if rng.random() < 0.2:  # a saturator on the bus, as a gain per sample
        drive = rng.uniform(1.0, 3.0)
        m = mix / peak
        shaped = np.tanh(drive * m) / np.tanh(drive)
        gain = np.where(np.abs(m) > 1e-9, shaped / np.where(np.abs(m) > 1e-9, m, 1.0), drive / np.tanh(drive))
        out *= gain[None]
        mix = out.sum(axis=0)
    peak = np.max(np.abs(mix))
    target_peak = 10 ** (rng.uniform(-20, -0.5) / 20)
    scale = target_peak / (peak + 1e-12)
    mix, out = mix * scale, out * scale
    hits = [(l, p, v * scale) for l, p, v in hits]
    return mix.astype(np.float32), out.astype(np.float32), sorted(hits, key=lambda h: h[1])
