"""The held-out kits' clips (the seeded ones stem_figures.py scores) as one stereo track each,
for Kit mode through the plug-in (bench/audio/block's BM_KitModeHeldOut). Evaluation only:
the held-out kits are read here and never train or tune anything.

    python3 kit_mode_mixes.py --manifest hit-manifest.tsv --out /tmp/kv6-kit-mixes
    python3 kit_mode_mixes.py --manifest hit-manifest.tsv --out /tmp/kv6-kit-valid --kit Millo_MultiLayered2

--kit names the kits (default the held-out ones): the validation kit's track is the one a
setting may be chosen on.

OUT/<kit>.f32: interleaved float32 at 44.1 kHz, 4 s of silence first and 1 s between clips;
OUT/<kit>.hits: one "lane sample level" line per true hit;
OUT/<kit>.stems: the seven true stems of the same track, float32 frames of 7 x 2 values
(stem-major), for Kit mode on true stems (BM_KitModeTrueStems); --no-stems leaves them out.
"""
import argparse
import os

import numpy as np

import drums
import kit_model
import stem_model


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--root", default=drums.HYDROGEN_ROOT)
    ap.add_argument("--out", required=True, help="the folder for the tracks")
    ap.add_argument("--clips", type=int, default=20)
    ap.add_argument("--seed", type=int, default=128)
    ap.add_argument("--kit", action="append", help="a kit to write (default: the held-out kits)")
    ap.add_argument("--no-stems", action="store_true", help="leave out the .stems files (seven times the mix's size)")
    a = ap.parse_args()
    groups = drums.load_samples(a.root, drums.read_manifest(a.manifest))
    os.makedirs(a.out, exist_ok=True)
    lead, gap = 4 * stem_model.RATE, stem_model.RATE
    for kit in a.kit or drums.HELD_OUT:
        lanes, other = kit_model.lane_groups_of(groups, {kit})
        parts, hits, at = [np.zeros((2, lead), np.float32)], [], lead
        stems = [np.zeros((stem_model.SOURCES, 2, lead), np.float32)]
        for i in range(a.clips):
            mix, true_stems, truth = stem_model.stereo_clip(np.random.default_rng([a.seed, 50000 + i]), lanes, other, 3.0)
            parts += [mix.astype(np.float32), np.zeros((2, gap), np.float32)]
            stems += [true_stems.astype(np.float32), np.zeros((stem_model.SOURCES, 2, gap), np.float32)]
            hits += [(lane, at + pos, level) for lane, pos, level in truth]
            at += mix.shape[1] + gap
        np.concatenate(parts, axis=1).T.astype("<f4").tofile(os.path.join(a.out, kit + ".f32"))
        if not a.no_stems:
            s = np.concatenate(stems, axis=2)
            s.reshape(-1, s.shape[2]).T.astype("<f4").tofile(os.path.join(a.out, kit + ".stems"))
        with open(os.path.join(a.out, kit + ".hits"), "w") as f:
            f.writelines("%d %d %.4f\n" % h for h in sorted(hits, key=lambda h: h[1]))
        print(kit, len(hits), "hits,", at / stem_model.RATE, "s", flush=True)


if __name__ == "__main__":
    main()
