#!/usr/bin/env python3
"""Renders the held-out close-mic lanes that KEEP SIMILAR is judged on: for each held-out kit
and lane drum (kick, snare, hat, toms), 40 s of that drum's own instrument (its loudest-layered
one, every velocity layer, 250-700 ms apart) with the kit's other drums bleeding in
(-26..-10 dB, the mic's own colour, never within 60 ms of a lane hit, so each is a hit of the
lane's list), a little room and noise. Writes <name>.f32 (mono float32, 44,100 Hz) and
<name>.tsv (frame, level, same drum 1/0, class) per lane.

  lanes.py --manifest M --root R --out DIR [--seed S]
"""
import argparse
import os

import numpy as np

import drums
import hit_classifier as hc

LANE_CLASSES = (0, 1, 2, 3)
SECONDS = 40


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--root", default=drums.HYDROGEN_ROOT)
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=127)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    rows = [r for r in drums.read_manifest(a.manifest) if r[3] in drums.HELD_OUT]
    groups = drums.load_samples(a.root, rows)
    n = SECONDS * drums.RATE
    for ki, kit in enumerate(drums.HELD_OUT):
        kit_groups = {k: v for k, v in groups.items() if v[1] == kit}
        for lane in LANE_CLASSES:
            own = [k for k, v in sorted(kit_groups.items()) if v[0] == lane]
            if not own:
                continue
            own = max(own, key=lambda k: len(kit_groups[k][2]))
            bleeders = [k for k, v in sorted(kit_groups.items()) if v[0] not in (lane, 6)]
            rng = np.random.default_rng([a.seed, ki, lane])
            buf = np.zeros(n)
            hits = []
            t = int(0.3 * drums.RATE)
            while t < n - drums.RATE:
                layers = kit_groups[own][2]
                x = layers[int(rng.integers(len(layers)))]
                hc.place(buf, x, t, rng.uniform(0.4, 1.0))
                hits.append((t, 1, lane))
                t += int(rng.uniform(0.25, 0.7) * drums.RATE)
            own_frames = np.array([h[0] for h in hits])
            eq = hc.smooth_eq(rng, 1 << 16)
            for _ in range(len(hits)):
                t = int(rng.integers(int(0.2 * drums.RATE), n - drums.RATE))
                if np.min(np.abs(own_frames - t)) < int(0.06 * drums.RATE) or \
                        any(abs(t - h[0]) < int(0.06 * drums.RATE) for h in hits if h[1] == 0):
                    continue
                g = bleeders[int(rng.integers(len(bleeders)))]
                layers = kit_groups[g][2]
                x = layers[int(rng.integers(len(layers)))]
                spec = np.fft.rfft(x, 1 << 17)
                f = np.interp(np.arange(len(spec)) / len(spec), np.arange(len(eq)) / len(eq), eq)
                x = np.fft.irfft(spec * f, 1 << 17)[:len(x)]
                hc.place(buf, x, t, 10.0 ** (rng.uniform(-26, -10) / 20.0))
                hits.append((t, 0, kit_groups[g][0]))
            buf = hc.room(rng, buf)
            buf += rng.standard_normal(n) * 10.0 ** (-72 / 20.0)
            buf *= 0.5 / np.max(np.abs(buf))
            hits.sort()
            name = f"{kit.replace(' ', '_')}-{drums.CLASSES[lane]}"
            buf.astype("<f4").tofile(os.path.join(a.out, name + ".f32"))
            with open(os.path.join(a.out, name + ".tsv"), "w") as f:
                f.write("# frame\tlevel\tsame\tclass\n")
                for t, same, c in hits:
                    level = float(np.max(np.abs(buf[t:t + int(0.02 * drums.RATE)])))
                    f.write(f"{t}\t{level:.6g}\t{same}\t{c}\n")
            print(f"lanes.py: {name}: {sum(h[1] for h in hits)} own hits, {sum(1 - h[1] for h in hits)} bleed")


if __name__ == "__main__":
    main()
