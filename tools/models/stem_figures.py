"""The stem separator's figures on the validation and held-out kits (evaluation only: the
held-out kits are read here and nowhere in training). Seeded full-kit clips of stem_model.py,
the program's own separator (`kv6-models-tool stems-run`, one thread) and the shipped kit
model (`kv6-models-tool kit-hits`, the thresholds the classifier applies):

- per stem, the signal-to-distortion ratio of the separated stem against the true one,
  beside the plain baseline (the mix itself as every stem);
- Kit mode's per-lane and pooled F at +-10 ms with the separated stems, beside the mix as
  every stem and the true stems (what a perfect separator would give);
- the separator's real-time factor on one thread.
"""
import argparse
import json
import os
import subprocess
import tempfile

import numpy as np

import drums
import kit_model
import stem_model

STEM_NAMES = ["kick", "snare", "hat", "toms", "ride", "crash", "rest"]


def sdr(true, est):
    """10 log10 of the true stem's energy over the error's, both channels."""
    return float(10 * np.log10((np.sum(true.astype(np.float64) ** 2) + 1e-12)
                               / (np.sum((true.astype(np.float64) - est) ** 2) + 1e-12)))


def kit_hits(tool, kit, mix, stems, work):
    """The kit model's hits for the mix and seven stereo stems [7, 2, n] (mono as the
    classifier takes them)."""
    chans = np.concatenate([mix.mean(axis=0)[None], stems.mean(axis=1)]).astype("<f4")
    path = os.path.join(work, "channels.f32")
    chans.tofile(path)
    subprocess.run([tool, "kit-hits", kit, path, path + ".hits"], check=True, stderr=subprocess.DEVNULL)
    hits = []
    with open(path + ".hits") as f:
        for line in f:
            lane, pos, vel = line.split()
            hits.append((int(lane), int(pos), float(vel)))
    return hits


def evaluate_kit(tool, stems_path, kit_path, groups, kit, seed, clips, work):
    lanes, other = kit_model.lane_groups_of(groups, {kit})
    names = ("separated", "mix_as_every_stem", "true_stems")
    per = {k: np.zeros((kit_model.LANES, 3)) for k in names}
    sdrs = {s: [] for s in STEM_NAMES}
    base = {s: [] for s in STEM_NAMES}
    rtf = []
    for i in range(clips):
        mix, true, truth = stem_model.stereo_clip(np.random.default_rng([seed, 50000 + i]), lanes, other, 3.0)
        n = mix.shape[1]
        inp = os.path.join(work, "mix.f32")
        mix.T.astype("<f4").tofile(inp)
        run = subprocess.run([tool, "stems-run", stems_path, inp, inp + ".out"], check=True, capture_output=True,
                             text=True).stdout
        rtf.append(float(run.split("real-time factor")[1]))
        sep = np.fromfile(inp + ".out", dtype="<f4").reshape(n, stem_model.SOURCES, stem_model.CHANNELS)
        sep = np.transpose(sep, (1, 2, 0))
        for s, name in enumerate(STEM_NAMES):
            if np.sum(true[s] ** 2) > 1e-6 * np.sum(mix ** 2):
                sdrs[name].append(sdr(true[s], sep[s]))
                base[name].append(sdr(true[s], mix))
        every = np.repeat(mix[None], stem_model.SOURCES, axis=0)
        for key, stems in (("separated", sep), ("mix_as_every_stem", every), ("true_stems", true)):
            for l, (tp, fp, fn, _, _) in enumerate(kit_model.score(kit_hits(tool, kit_path, mix, stems, work),
                                                                   truth)):
                per[key][l] += (tp, fp, fn)
    f = lambda tp, fp, fn: round(2 * tp / max(1, 2 * tp + fp + fn), 3)
    out = {"clips": clips, "true_hits": int(per["true_stems"][:, 0].sum() + per["true_stems"][:, 2].sum()),
           "sdr_db": {s: round(float(np.mean(v)), 2) for s, v in sdrs.items() if v},
           "sdr_db_mix_baseline": {s: round(float(np.mean(v)), 2) for s, v in base.items() if v},
           "real_time_factor_one_thread": round(float(np.mean(rtf)), 4)}
    for key in names:
        out[key] = {"f": {kit_model.LANE_NAMES[l]: f(*per[key][l]) for l in range(kit_model.LANES)
                          if per[key][l].sum() > 0},
                    "pooled_f": f(*per[key].sum(axis=0)),
                    "tp_fp_fn": [int(x) for x in per[key].sum(axis=0)]}
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--root", default=drums.HYDROGEN_ROOT)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--stems", required=True, help="the stems.model file")
    ap.add_argument("--kit", required=True, help="the kit.model file")
    ap.add_argument("--out", required=True, help="the figures (json)")
    ap.add_argument("--clips", type=int, default=20)
    ap.add_argument("--seed", type=int, default=128)
    a = ap.parse_args()
    groups = drums.load_samples(a.root, drums.read_manifest(a.manifest))
    figures = {}
    with tempfile.TemporaryDirectory() as work:
        for label, names in (("validation", drums.VALIDATION), ("held_out", drums.HELD_OUT)):
            for kit in names:
                figures.setdefault(label, {})[kit] = evaluate_kit(a.tool, a.stems, a.kit, groups, kit, a.seed,
                                                                  a.clips, work)
                print(kit, json.dumps(figures[label][kit]), flush=True)
    with open(a.out, "w") as f:
        json.dump(figures, f, indent=1)


if __name__ == "__main__":
    main()
