#!/usr/bin/env python3
"""An independent model of the drum synth voice, for golden vectors.

Written from the voice's description, not from the C++ code: single-precision
arithmetic is modelled by rounding every result to float32 (struct), double
precision is Python's float. It writes SynthGolden.inc next to this folder:

    python3 tests/audio/synth/reference/synth_reference.py

The C++ test compares with a tolerance: libm's float functions and Python's
double ones rounded to float may differ in the last bit, and the filters carry
such differences along.
"""
import math
import os
import struct

MASK64 = (1 << 64) - 1


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def is_denormal(x):
    bits = struct.unpack("<I", struct.pack("<f", x))[0]
    return (bits & 0x7F800000) == 0


def flush(x):
    return 0.0 if is_denormal(x) else x


# ---- Portable maths: fixed series, the same on every machine ----

LN2 = 0.6931471805599453


def portable_exp(x):
    k = math.floor(x / LN2 + 0.5)
    r = x - k * LN2
    term = 1.0
    total = 1.0
    for n in range(1, 15):
        term *= r / n
        total += term
    k = int(k)
    return math.ldexp(total, k) if k >= 0 else total / math.ldexp(1.0, -k)


def series_ln(v):
    m = v
    k = 0
    while m >= 1.4142135623730951:
        m *= 0.5
        k += 1
    while m < 0.7071067811865476:
        m *= 2.0
        k -= 1
    z = (m - 1.0) / (m + 1.0)
    z2 = z * z
    power = z
    total = 0.0
    for d in range(1, 30, 2):
        total += power / d
        power *= z2
    return 2.0 * total + k * LN2


def curve(v, e):
    if e <= 0.0:
        return 1.0
    if e == 1.0:
        return v
    if v <= 0.0:
        return 0.0
    if v >= 1.0:
        return 1.0
    return portable_exp(e * series_ln(v))


# ---- PCG32 ----

PCG_MULT = 0x5851F42D4C957F2D


class Pcg:
    def __init__(self, s, q):
        self.inc = (2 * q + 1) & MASK64
        self.state = ((s + self.inc) * PCG_MULT + self.inc) & MASK64

    def draw(self):
        old = self.state
        xorshifted = (((old >> 18) ^ old) >> 27) & 0xFFFFFFFF
        rot = old >> 59
        out = ((xorshifted >> rot) | (xorshifted << ((32 - rot) & 31))) & 0xFFFFFFFF
        self.state = (old * PCG_MULT + self.inc) & MASK64
        return out

    def uniform(self):
        return f32((self.draw() >> 8) * 2.0 ** -23 - 1.0)


# ---- Wave tables ----

def make_tables():
    tables = []
    for w in range(6):
        t = []
        for i in range(2049):
            p = (i % 2048) / 2048.0
            if w == 0:
                v = 0.9 * (2.0 * 10.0 ** (-5.0 * abs(p - 0.5)) - 1.0)
            elif w == 1:
                v = min(1.0, 20.0 * p - 1.0) if p < 0.5 else max(-1.0, 1.0 - 20.0 * (p - 0.5))
            elif w == 2:
                v = 1.0 - 4.0 * abs(p - 0.5)
            elif w == 3:
                v = 2.0 * p - 1.0
            elif w == 4:
                v = math.sin(2.0 * math.pi * p)
            else:
                v = -0.9 if p < 0.5 else 0.9
            t.append(f32(v))
        tables.append(t)
    return tables


TABLES = make_tables()


# ---- Coefficients (the lane settings record turned into what the voice reads) ----

def clamp(x, lo, hi):
    return min(max(x, lo), hi)


def coefficients(p, rate):
    # The record holds float32 fields.
    p = {k: f32(v) if isinstance(v, float) else v for k, v in p.items()}
    c = {}
    d = max(p["decay"], 0.01)
    c["ampDecayMs"] = f32(d / 3.0)
    c["dropDecay"] = f32(math.exp(-1.0 / (d * 0.1419753 * rate / 1000.0)))
    c["filterEnvDecay"] = f32(math.exp(-1.0 / (d / 3.0 * rate / 1000.0)))
    c["dropDepth"] = f32(2.5 * min(f32(p["drop"] / 100.0), 1.0)) if p["drop"] >= 0 else 0.0
    c["sweepLn"] = f32(f32(-2.0 * f32(0.6931472)) * min(f32(p["sweep"] / 100.0), 1.0)) if p["sweep"] >= 0 else 0.0
    c["noiseLevel"] = clamp(f32(p["noise"] / 100.0), 0.0, 1.0)
    c["toneLevel"] = f32(1.0 - f32(0.65 * c["noiseLevel"]))
    c["resonanceQ"] = f32(0.7071067690849304 * math.exp(1.9560115024585412 * clamp(f32(p["reso"] / 100.0), 0.0, 1.0)))
    c["driveOn"] = p["drive"] > 0
    c["driveGain"] = f32(math.exp(0.11512925464970229 * max(p["drive"], 0.0)))
    c["driveMakeup"] = f32(1.0 / f32(math.tanh(c["driveGain"]))) if c["driveOn"] else 1.0
    c["maxCutoff"] = f32(0.45 * rate)
    f = min(c["maxCutoff"], max(p["noiseFreq"], 20.0))
    w = 2.0 * math.pi * f / rate
    sw, cw = math.sin(w), math.cos(w)
    if p["noiseMode"] == 1:
        alpha = sw / 1.4142135381698608
        nc = (alpha / (1 + alpha), 0.0, -alpha / (1 + alpha), -2 * cw / (1 + alpha), (1 - alpha) / (1 + alpha))
    else:
        hp = p["noiseMode"] != 0
        alpha = sw * 0.70710678118654757
        k = 1 + cw if hp else 1 - cw
        b0 = k / 2 / (1 + alpha)
        nc = (b0, (-k if hp else k) / (1 + alpha), b0, -2 * cw / (1 + alpha), (1 - alpha) / (1 + alpha))
    c["noise"] = tuple(f32(x) for x in nc)
    c["logCutoff"] = f32(math.log(min(c["maxCutoff"], max(p["cutoff"], 20.0))))
    c["outputLevel"] = max(p["level"], 0.0)
    c["pitchEnvSemitones"] = clamp(p["pitchEnv"], -48.0, 48.0)
    c["pitchEnvDecay"] = f32(math.exp(-1.0 / (max(p["pitchTime"], 1.0) / 3.0 * rate / 1000.0)))
    c["clickLevel"] = clamp(f32(p["click"] / 100.0), 0.0, 1.0)
    c["clickTone"] = clamp(f32(p["clickTone"] / 100.0), -1.0, 1.0)
    c["clickLength"] = int(0.006 * rate + 0.5)
    c["clickEnvDecay"] = f32(math.exp(-1.0 / (0.0012 * rate)))
    c["clickLowpass"] = f32(1.0 - math.exp(-13823.008 / rate))
    nd = max(p["noiseDecay"], 0.0)
    if 0.0 < nd < 2.0:
        nd = 2.0
    c["noiseDecayMs"] = f32(nd / 3.0) if nd > 0 else 0.0
    c["attackMs"] = p["attack"]
    for k in ("velToLevel", "velToCutoff", "velToPitch", "velToDecay"):
        c[k] = clamp(p[k], 0.0, 2.0)
    c["humanize"] = clamp(p["humanize"], 0.0, 1.0)
    c["duckLength"] = int(p["duck"] * rate / 1000.0 + 0.5) if p["duck"] > 0 else 0
    c["invert"] = p["polarity"]
    c["filterMode"] = min(p["filterMode"], 2)
    c["osc2Level"] = clamp(f32(p["osc2"] / 100.0), 0.0, 1.0)
    c["osc2Ratio"] = f32([0.5, 1.0, 1.5, 1.8333334, 2.0][min(p["osc2Ratio"], 4)])
    c["oscNorm"] = f32(1.0 / f32(1.0 + c["osc2Level"]))
    c["velMin"] = clamp(f32(p["velMin"] / 100.0), 0.0, 1.0)
    c["velMax"] = clamp(f32(p["velMax"] / 100.0), 0.0, 1.0)
    c["noiseWidth"] = clamp(f32(p["noiseWidth"] / 100.0), 0.0, 1.0)
    return c


# ---- Envelope ----

class Envelope:
    def __init__(self, attack_samples, decay_factor):
        self.attack = attack_samples
        self.step = 1.0 if attack_samples < 1 else f32(1.0 / attack_samples)
        self.decay = decay_factor
        self.counter = 0
        self.value = 0.0
        self.running = True

    def advance(self):
        if not self.running:
            return 0.0
        if self.counter < self.attack:
            self.counter += 1
            self.value = f32(self.counter * self.step)
        elif self.counter != 0:
            self.value = flush(f32(self.value * self.decay))
            if self.value < f32(0.000001):
                self.value = 0.0
                self.running = False
            self.counter += 1
        else:
            self.counter = 1
            self.value = 1.0
        return self.value


# ---- One voice ----

CLUSTER = [f32(x) for x in (2.0, 3.0, 4.16, 5.43, 6.79, 8.21)]


class Section:
    def __init__(self, warp, k):
        self.warp = warp
        self.k = k
        self.ic1 = 0.0
        self.ic2 = 0.0


def wrap(p):
    return p - math.floor(p) if p >= 1.0 else p


def table_read(t, phase):
    x = f32(f32(phase) * 2048.0)
    j = min(max(int(x), 0), 2047)
    return f32(t[j] + f32(f32(t[j + 1] - t[j]) * f32(x - j)))


class Voice:
    def __init__(self, c, p, seed, serial, v, rate):
        self.rate = rate
        self.c = c
        self.serial = serial
        self.active = True
        self.wave = p["wave"]
        self.baseFreq = f32(p["freq"])
        v = f32(v)
        self.dropValue = 1.0
        self.filterEnv = 1.0
        self.pitchValue = 1.0
        self.clickEnv = 1.0
        self.phase = 0.0
        self.osc2Phase = 0.0
        self.cluster = [0.0] * 6
        self.prevL = 0.0
        self.prevR = 0.0
        self.nsL = [0.0, 0.0]
        self.nsR = [0.0, 0.0]
        self.clickCounter = 0
        self.duckCounter = 0
        self.clickState = 0.0
        amplitude = c["outputLevel"] * curve(v, c["velToLevel"])
        lcb = c["logCutoff"]
        if c["velToCutoff"] > 0:
            lcb = lcb + math.log(portable_exp(-2.0 * c["velToCutoff"] * (1.0 - v) * LN2))
        self.logCutoffBase = f32(lcb)
        self.noiseL = Pcg(seed, 2 * serial)
        self.noiseR = Pcg(seed, 2 * serial + 1)
        k = f32(1.0 / c["resonanceQ"]) if c["resonanceQ"] > 0.001 else 1000.0
        warp = f32(math.pi / rate)
        self.sections = [Section(warp, k) for _ in range(4)]
        self.pitchSemis = f32(c["pitchEnvSemitones"] * curve(v, c["velToPitch"])) if c["velToPitch"] > 0 else c["pitchEnvSemitones"]
        self.clickLength = c["clickLength"] if c["clickLevel"] > 0 else 0
        if self.clickLength > 0:
            self.click = Pcg(seed ^ 0x517CC1B727220A95, serial)
        tau = c["ampDecayMs"]
        if c["velToDecay"] > 0:
            tau *= clamp(curve(v, c["velToDecay"]), 0.05, 4.0)
        h = c["humanize"]
        if h > 0:
            hs = Pcg(seed ^ 0x9E3779B97F4A7C15, serial)
            u1, u2, u3 = hs.uniform(), hs.uniform(), hs.uniform()
            self.baseFreq = f32(self.baseFreq * 2.0 ** (u1 * h * 0.041666668))
            amplitude *= portable_exp(u2 * h * 3.0 * 0.11512925464970229)
            tau *= 2.0 ** (u3 * h * 0.32)
        if c["invert"] == 1:
            amplitude = -amplitude
        self.amplitude = f32(amplitude)
        attack = int(math.trunc(c["attackMs"] * 0.001 * rate + 0.5)) if c["attackMs"] > 0 else 0
        self.separate = c["noiseDecayMs"] > 0
        nd = c["noiseDecayMs"] * 0.001 * rate
        self.noiseEnv = Envelope(attack, f32(math.exp(-1.0 / nd)) if nd > 0 else 0.0)
        td = tau * 0.001 * rate
        self.ampEnv = Envelope(attack, f32(math.exp(-1.0 / td)) if td > 0 else 0.0)

    def biquad(self, s, u):
        b0, b1, b2, a1, a2 = self.c["noise"]
        y = f32(f32(b0 * u) + s[0])
        s[0] = flush(f32(f32(f32(b1 * u) - f32(a1 * y)) + s[1]))
        s[1] = flush(f32(f32(b2 * u) - f32(a2 * y)))
        return y

    def section(self, s, x, g, a1, a2, a3, mode):
        d = f32(x - s.ic2)
        band = f32(f32(a1 * s.ic1) + f32(a2 * d))
        low = f32(f32(s.ic2 + f32(a2 * s.ic1)) + f32(a3 * d))
        s.ic1 = flush(f32(f32(2.0 * band) - s.ic1))
        s.ic2 = flush(f32(f32(2.0 * low) - s.ic2))
        high = f32(f32(x - f32(s.k * band)) - low)
        out = low if mode == 0 else band if mode == 1 else high
        return flush(out)

    def sample(self):
        c = self.c
        rate = self.rate
        # 1. frequency
        f = f32(self.baseFreq * f32(1.0 + f32(c["dropDepth"] * self.dropValue)))
        self.dropValue = flush(f32(self.dropValue * c["dropDecay"]))
        if self.pitchSemis != 0.0:
            f = f32(f * f32(2.0 ** f32(f32(self.pitchSemis * self.pitchValue) / 12.0)))
            self.pitchValue = flush(f32(self.pitchValue * c["pitchEnvDecay"]))
        # 2. oscillators
        if self.wave < 6:
            osc = table_read(TABLES[self.wave], self.phase)
            self.phase = wrap(self.phase + f / rate)
        else:
            total = 0.0
            for i in range(6):
                total = f32(total + (f32(-0.9) if self.cluster[i] < 0.5 else f32(0.9)))
                self.cluster[i] = wrap(self.cluster[i] + f32(CLUSTER[i] * f) / rate)
            osc = f32(total * f32(0.16666667))
        tone = osc
        if c["osc2Level"] > 0:
            if self.wave < 6:
                value = table_read(TABLES[self.wave], self.osc2Phase)
            else:
                value = f32(-0.9) if self.osc2Phase < 0.5 else f32(0.9)
            self.osc2Phase = wrap(self.osc2Phase + f32(f * c["osc2Ratio"]) / rate)
            tone = f32(f32(osc + f32(c["osc2Level"] * value)) * c["oscNorm"])
        # 3. noise
        nL = nR = 0.0
        if c["noiseLevel"] > 0:
            nL = f32(self.biquad(self.nsL, self.noiseL.uniform()) * c["noiseLevel"])
            nR = f32(self.biquad(self.nsR, self.noiseR.uniform()) * c["noiseLevel"])
            if c["noiseWidth"] < 1.0:
                m = f32(f32(nL + nR) * 0.5)
                d = f32(f32(f32(nL - nR) * 0.5) * c["noiseWidth"])
                nL, nR = f32(m + d), f32(m - d)
        # 4. mix
        tl = f32(tone * c["toneLevel"])
        if self.separate:
            a = self.ampEnv.advance()
            e = self.noiseEnv.advance()
            L = f32(f32(nL * e) + f32(tl * a))
            R = f32(f32(nR * e) + f32(tl * a))
        else:
            L = f32(nL + tl)
            R = f32(nR + tl)
        # 5. drive
        if c["driveOn"]:
            g = c["driveGain"]
            yL = f32(f32(f32(0.5 * f32(f32(math.tanh(f32(f32(0.5 * f32(self.prevL + L)) * g))) + f32(math.tanh(f32(L * g)))))) * c["driveMakeup"])
            yR = f32(f32(f32(0.5 * f32(f32(math.tanh(f32(f32(0.5 * f32(self.prevR + R)) * g))) + f32(math.tanh(f32(R * g)))))) * c["driveMakeup"])
            self.prevL, self.prevR = L, R
            L, R = yL, yR
        # 6. filter
        fc = f32(math.exp(f32(f32(f32(1.0 - self.filterEnv) * c["sweepLn"]) + self.logCutoffBase)))
        self.filterEnv = flush(f32(self.filterEnv * c["filterEnvDecay"]))
        fc = min(max(fc, 20.0), c["maxCutoff"])
        g = f32(math.tan(f32(fc * self.sections[0].warp)))
        if not g > 0:
            g = f32(0.000001)
        k = self.sections[0].k
        a1 = f32(1.0 / f32(1.0 + f32(g * f32(g + k))))
        a2 = f32(g * a1)
        a3 = f32(g * a2)
        mode = c["filterMode"]
        L = self.section(self.sections[0], L, g, a1, a2, a3, mode)
        L = self.section(self.sections[1], L, g, a1, a2, a3, mode)
        R = self.section(self.sections[2], R, g, a1, a2, a3, mode)
        R = self.section(self.sections[3], R, g, a1, a2, a3, mode)
        # 7. gain
        G = self.amplitude if self.separate else f32(self.ampEnv.advance() * self.amplitude)
        L = f32(L * G)
        R = f32(R * G)
        # 8. click
        if self.clickCounter < self.clickLength:
            x = 1.0 if self.clickCounter == 0 else f32(0.6 * self.click.uniform())
            self.clickState = flush(f32(self.clickState + f32(c["clickLowpass"] * f32(x - self.clickState))))
            filtered = self.clickState if c["clickTone"] < 0 else f32(x - self.clickState)
            cc = f32(x + f32(f32(filtered - x) * abs(c["clickTone"])))
            click = f32(f32(f32(f32(self.amplitude * cc) * self.clickEnv) * c["clickLevel"]) * f32(0.9))
            self.clickEnv = flush(f32(self.clickEnv * c["clickEnvDecay"]))
            self.clickCounter += 1
            L = f32(L + click)
            R = f32(R + click)
        # 9. duck
        if self.duckCounter < c["duckLength"]:
            w = f32(0.5 - f32(0.5 * f32(math.cos(f32(f32(f32(3.1415927) * self.duckCounter) / c["duckLength"])))))
            L = f32(L * w)
            R = f32(R * w)
            self.duckCounter += 1
        # 11. life
        if not (self.ampEnv.running or self.clickCounter < self.clickLength or (self.separate and self.noiseEnv.running)):
            self.active = False
        return L, R


class Synth:
    def __init__(self, params, seed, rate):
        self.p = params
        self.c = coefficients(params, rate)
        self.seed = seed
        self.rate = rate
        self.count = 0
        self.slots = [None] * 8
        self.events = []

    def trigger(self, v):
        slot = next((i for i in range(8) if self.slots[i] is None or not self.slots[i].active), None)
        if slot is None:
            slot = min(range(8), key=lambda i: (self.slots[i].serial, i))
        self.count += 1
        self.slots[slot] = Voice(self.c, self.p, self.seed, self.count, v, self.rate)

    def render(self, n):
        outL = [0.0] * n
        outR = [0.0] * n
        for i in range(n):
            for off, vel in self.events:
                if off == i:
                    if self.c["velMin"] > 0 and vel < self.c["velMin"]:
                        continue
                    if self.c["velMax"] < 1 and vel > self.c["velMax"]:
                        continue
                    self.trigger(vel)
            accL = 0.0
            accR = 0.0
            for s in self.slots:
                if s is not None and s.active:
                    l, r = s.sample()
                    accL = f32(accL + l)
                    accR = f32(accR + r)
            outL[i] = accL
            outR[i] = accR
        self.events = [(off - n, vel) for off, vel in self.events if off - n >= 0]
        return outL, outR


DEFAULTS = dict(wave=2, freq=174.0, drop=20.0, decay=180.0, noise=34.0, noiseFreq=3500.0, cutoff=3800.0, reso=15.0,
                drive=1.5, sweep=25.0, velToLevel=1.0, velToCutoff=0.0, level=0.62, pitchEnv=0.0, pitchTime=60.0,
                click=0.0, clickTone=0.0, noiseMode=2, noiseDecay=0.0, attack=1.0, velToPitch=0.0, velToDecay=0.0,
                humanize=0.0, polarity=0, duck=0.0, filterMode=0, osc2=0.0, osc2Ratio=0, velMin=0.0, velMax=100.0,
                noiseWidth=100.0)

CASES = [
    ("Defaults", {}, [(0, 1.0)]),
    ("ClusterClickDuck",
     dict(wave=6, osc2=60.0, osc2Ratio=3, noiseDecay=40.0, click=70.0, clickTone=-50.0, duck=5.0, pitchEnv=12.0,
          pitchTime=30.0, velToLevel=1.5, velToCutoff=1.0, velToPitch=0.5, velToDecay=0.8, humanize=0.7, noiseMode=1,
          noiseFreq=1200.0, filterMode=1, noiseWidth=40.0, decay=90.0, reso=60.0),
     [(0, 0.7), (700, 0.35)]),
    ("ExpInvertHighPass",
     dict(wave=0, polarity=1, filterMode=2, drive=9.0, click=40.0, clickTone=60.0, noise=0.0, sweep=100.0, drop=80.0,
          reso=80.0, pitchEnv=-7.0, attack=3.0, cutoff=900.0, freq=95.0, velMin=30.0, noiseMode=0, decay=260.0),
     [(0, 0.9), (300, 0.2), (1000, 0.6)]),
]

RATE = 48000.0
SEED = 32  # lane 0 of an engine seeded with 1: 31 x 1 + 0 + 1
FRAMES = 2048
BLOCK = 512
STRIDE = 16


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    lines = ["// Generated by reference/synth_reference.py from the voice's description; do not edit.",
             "// Rate 48000, seed 32, blocks of 512; every 16th sample of the first 2048, left then right."]
    for name, overrides, events in CASES:
        params = dict(DEFAULTS)
        params.update(overrides)
        synth = Synth(params, SEED, RATE)
        synth.events = [(off, f32(vel)) for off, vel in events]
        left, right = [], []
        for _ in range(FRAMES // BLOCK):
            l, r = synth.render(BLOCK)
            left += l
            right += r
        lines.append("inline constexpr float k%sLeft[] = {" % name)
        lines += ["    %r," % x for x in left[::STRIDE]]
        lines.append("};")
        lines.append("inline constexpr float k%sRight[] = {" % name)
        lines += ["    %r," % x for x in right[::STRIDE]]
        lines.append("};")
    lines.append("// velocity curve v^e by the series ln and portableExp: {v, e, result}")
    lines.append("inline constexpr double kCurves[][3] = {")
    for v, e in [(0.5, 0.5), (0.25, 2.0), (0.9, 1.5), (0.1, 0.3), (0.73, 1.0), (0.999, 2.0), (0.0001, 0.7), (0.6, 0.0)]:
        lines.append("    {%r, %r, %r}," % (v, e, curve(v, e)))
    lines.append("};")
    lines.append("// portableExp and the series ln: {x, e^x, ln x}")
    lines.append("inline constexpr double kSeries[][3] = {")
    for x in [0.5, 1.0, 2.0, 0.001, 37.5, 1e-7]:
        lines.append("    {%r, %r, %r}," % (x, portable_exp(x), series_ln(x)))
    lines.append("};")
    with open(os.path.join(here, "..", "SynthGolden.inc"), "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
