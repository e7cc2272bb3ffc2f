#!/usr/bin/env python3
"""tools/models/stem_model.py's clips hold what the separator is taught: the seven targets
sum to the mix (after the peak normalisation too), a lane's target holds nothing before that
lane's first hit and no other target rises there (bleed and room belong to the drum that made
them), a lane that plays nothing has a silent target, and the spectra the loss compares keep
source s at target s. Seeded clips of the synthetic drums, training and
evaluation clips alike, and variation.py's widened clips (whose equalisers, bus compressor
and saturator must keep all of that: a zero-phase curve would put a hit before itself);
variation.py's retuning moves a tone's pitch and keeps its level."""
import os
import sys

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tools", "models"))
import drums  # noqa: E402
import kit_model  # noqa: E402
import stem_model  # noqa: E402
import variation  # noqa: E402
from verdict import verdict  # noqa: E402

MS = stem_model.RATE // 1000


def energy(x, a, b):
    return float(np.sum(x[:, max(0, a):max(0, b)].astype(np.float64) ** 2))


def rises(target, pos, floor=1e-20):
    """The target's energy in the 10 ms after pos against the 10 ms before it (each over a
    floor: the widened clips' filters leave rounding noise some 200 dB down)."""
    return (energy(target, pos, pos + 10 * MS) + floor) / (energy(target, pos - 10 * MS, pos) + floor)


def main():
    failures = []
    lanes, other = kit_model.lane_groups_of(drums.synthetic_samples(6, 128), {"synthetic"})
    checked = [0] * kit_model.LANES
    normalised = 0
    for i in range(20):
        train = i % 2 == 0
        rng = np.random.default_rng([128, i])
        if i < 12:
            mix, targets, hits = stem_model.stereo_clip(rng, lanes, other, 1.5, train=train)
            name = f"clip {i} ({'training' if train else 'evaluation'})"
        else:
            mix, targets, hits = variation.widened_clip(rng, lanes, other, 1.5)
            name = f"widened clip {i}"
        peak = float(np.max(np.abs(mix)))
        normalised += peak > 0.999
        if peak > 1.0 + 1e-6:
            failures.append(f"{name}: the mix peaks at {peak:.3f}")
        floor = 1e-20 + 1e-14 * energy(mix, 0, mix.shape[1])
        gap = float(np.max(np.abs(targets.astype(np.float64).sum(axis=0) - mix)))
        if gap > 1e-6:
            failures.append(f"{name}: the targets sum to the mix within {gap:.2e}")
        for lane in range(kit_model.LANES):
            own = [p for l, p, _ in hits if l == lane]
            if not own and np.any(targets[lane]):
                failures.append(f"{name}: lane {lane} plays nothing but its target is not silent")
            if not own:
                continue
            # The drum's first hit: nothing of it in its target before, and no other target
            # rises there (unless that lane hits within 20 ms).
            p = min(own)
            if any(l != lane and abs(q - p) < 20 * MS for l, q, _ in hits):
                continue
            checked[lane] += 1
            if rises(targets[lane], p, floor) < 1e4:
                failures.append(f"{name}: lane {lane}'s target holds {rises(targets[lane], p, floor):.1f} times less "
                                f"before its first hit at {p} than after it, not nothing")
            for s in range(stem_model.SOURCES):
                if s != lane and rises(targets[s], p, floor) > 4.0:
                    failures.append(f"{name}: target {s} rises at lane {lane}'s first hit at {p}")
        # The loss's spectra: source s of the target batch is target s, and the spectra sum.
        spec_mix, spec_targets = stem_model.stft(mix), stem_model.stft(targets)
        if spec_targets.shape != (stem_model.SOURCES,) + spec_mix.shape:
            failures.append(f"{name}: target spectra of shape {spec_targets.shape}")
        else:
            for s in (1, 3):
                if not np.allclose(spec_targets[s], stem_model.stft(targets[s]), atol=1e-6):
                    failures.append(f"{name}: target spectrum {s} is not target {s}'s")
            if np.max(np.abs(spec_targets.sum(axis=0) - spec_mix)) > 1e-4 * (np.max(np.abs(spec_mix)) + 1e-12):
                failures.append(f"{name}: the target spectra do not sum to the mix's")
    if min(checked) < 1:
        failures.append(f"some lane had no first hit to check: {checked}")
    if normalised < 1:
        failures.append("no clip reached the peak normalisation")
    tone = np.sin(2 * np.pi * 1000 * np.arange(stem_model.RATE) / stem_model.RATE)
    for semitones in (-4, 4):
        y = variation._resample(tone, 2 ** (semitones / 12))
        pitch = np.argmax(np.abs(np.fft.rfft(y))) * stem_model.RATE / len(y)
        level = np.sqrt(np.mean(y[100:-100] ** 2)) / np.sqrt(0.5)
        if abs(pitch / (1000 * 2 ** (semitones / 12)) - 1) > 0.01 or abs(level - 1) > 0.02:
            failures.append(f"{semitones:+d} semitones: a 1 kHz tone comes out at {pitch:.0f} Hz, level {level:.2f}")
    return verdict("stem clips", failures)


if __name__ == "__main__":
    sys.exit(main())
