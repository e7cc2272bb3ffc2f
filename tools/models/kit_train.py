"""The kit model's second stage, long form: kit_tune.py's tuning of a trained model 1 for Kit
mode, on clips made fresh at every step (never the same clip twice) from every open drum
source (stem_train.py's sources) and widened as variation.py widens them, each stereo clip
with its true stems and with the stems a given separator makes of its mix (the program's
separator, `kv6-models-tool stems-run`), as Kit mode hears them.

Kinds of clip (--mix gives their shares): "widened" (variation.py) and "plain"
(stem_model.stereo_clip) stereo clips, each as its true stems (a share of them with the rest
of the mix 18-40 dB down in every stem, --stem-bleed) and as the separator's stems; "alone"
isolated stems and their separated dry bus (kit_tune.alone_clip); "close" close-mic clips
(kit_model.make_clip); "dry" a close-mic clip's mix as a dry centred bus and its separated
stems. The targets are kit_tune.py's (velocity and offset at a hit's frame and both beside
it).

A run is its folder: recipe.json (the arguments, read back on a resume), start.model (the
model-1 blob it began from), stems.model (the separator whose stems it learns), the checkpoint
(kit-checkpoint.pt: network, optimiser, step, the best so far) every --every-minutes, and
log.txt. Every --watch steps the validation kit's clips (kit_tune.validation_features:
true, separated and isolated stems and the isolated stems' separated mix, 8 each) give the
pooled F at the thresholds chosen there (kit_tune.py's rule); the best is kept (best.pt),
and exported with its thresholds. The held-out kits are read only by the figures after it.
"""
import argparse
import copy
import json
import os
import shutil
import tempfile
import time

import numpy as np

import drums
import kit_model
import kit_tune
import soundfont
import stem_model
import stem_train
import variation

SOURCES = kit_tune.SOURCES + ["kit_train.py", "stem_train.py", "variation.py", "kits.py"]
KINDS = ("widened", "plain", "alone", "close", "dry")
RECIPE_KEYS = ("steps", "batch", "seed", "mix", "stem_bleed", "rate", "warmup", "hit_weight", "separated_hit_weight")
SECONDS = 3.0

_POOL = {}


def provenance(manifest_path):
    """kit_tune.provenance over this trainer's sources."""
    saved = kit_tune.SOURCES
    try:
        kit_tune.SOURCES = SOURCES
        return kit_tune.provenance(manifest_path)
    finally:
        kit_tune.SOURCES = saved


def examples(seed, i, train_kits, shares, bleed):
    """Training clip i as [(features float16 [frames, 8, 84], targets, separated?)]."""
    groups, tool, stems = _POOL["groups"], _POOL["tool"], _POOL["stems"]
    rng = np.random.default_rng([seed, i])
    kind = KINDS[int(rng.choice(len(KINDS), p=shares))]
    kit = train_kits[int(rng.integers(len(train_kits)))]
    lanes, other = stem_train.clip_lanes(rng, groups, kit, train_kits)
    with tempfile.TemporaryDirectory() as work:
        if kind in ("widened", "plain"):
            if kind == "widened":
                mix, true, hits = variation.widened_clip(rng, lanes, other, SECONDS)
            else:
                mix, true, hits = stem_model.stereo_clip(rng, lanes, other, SECONDS, train=True)
            chans = kit_tune.channels_of(mix, true)
            if rng.random() < bleed:
                chans = kit_tune.with_bleed(rng, chans)
            versions = [(chans, False), (kit_tune.channels_of(mix, kit_tune.separated(tool, stems, mix, work)), True)]
        elif kind == "alone":
            chans, hits = kit_tune.alone_clip(groups, rng, [kit])
            versions = [(chans, False), (kit_tune.alone_split(chans, tool, stems, work), True)]
        else:
            chans, hits = kit_model.make_clip(rng, lanes, other, SECONDS, train=True)
            if kind == "close":
                versions = [(chans, False)]
            else:
                mix = np.stack([chans[0], chans[0]])
                versions = [(kit_tune.channels_of(mix, kit_tune.separated(tool, stems, mix, work)), True)]
    out = []
    for c, sep in versions:
        f = kit_model.log_mel(c)
        out.append((f.astype(np.float16), kit_tune.targets(hits, f.shape[0]), sep))
    return out


def _job(args):
    return examples(*args)


def exact_reference(torch, net, offsets, scales, chans):
    """kit_model.reference in float64: the program's window and band weights, the transform,
    the sums and a copy of the network. The trainer's own float32 pass is off this by about
    as much as the program's (near 5e-5 on a logit, from the quiet bands' share of the
    transform's rounding), so two float32 passes differ by the sum; against this one the
    check's 1e-4 bounds the program's rounding alone."""
    frames = (chans.shape[1] - 1024) // kit_model.HOP + 1
    pad = np.concatenate([chans[:, 1:1025][:, ::-1], chans], axis=1).astype(np.float64)
    seg = pad[:, np.arange(frames)[:, None] * kit_model.HOP + np.arange(kit_model.FRAME)[None, :]]
    power = np.abs(np.fft.rfft(seg * kit_model.WINDOW.astype(np.float64), axis=-1)) ** 2
    feats = np.log10(1e-8 + power @ kit_model.MEL.T).transpose(1, 0, 2)
    x = (feats - offsets[None, :, None].astype(np.float64)) / scales[None, :, None].astype(np.float64)
    with torch.no_grad():
        outs = copy.deepcopy(net).double()(torch.from_numpy(x[None]))
    logits, vel, hat, off = [o[0].numpy().astype(np.float32) for o in outs]
    return logits, vel, off, hat[:, 0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--run", required=True, help="the run's folder: recipe, checkpoints, log")
    ap.add_argument("--start", help="the model-1 blob to tune (a new run)")
    ap.add_argument("--stems", help="the separator whose stems it learns (a new run; a resume uses the run's copy)")
    ap.add_argument("--tool", required=True, help="kv6-models-tool")
    stem_train.source_arguments(ap)
    ap.add_argument("--out", help="write kit.model, its reference and figures here at the end")
    ap.add_argument("--small", action="store_true")
    ap.add_argument("--steps", type=int, default=6000)
    ap.add_argument("--batch", type=int, default=8)
    ap.add_argument("--seed", type=int, default=1184)
    ap.add_argument("--mix", type=float, nargs=5, default=(0.45, 0.15, 0.2, 0.1, 0.1),
                    help="the shares of the kinds " + ", ".join(KINDS))
    ap.add_argument("--stem-bleed", type=float, default=0.5)
    ap.add_argument("--rate", type=float, default=4e-4)
    ap.add_argument("--warmup", type=int, default=200)
    ap.add_argument("--hit-weight", type=float, default=8.0, help="the onset loss's weight of a hit in true stems")
    ap.add_argument("--separated-hit-weight", type=float, default=8.0, help="... and in the separator's stems")
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--every-minutes", type=float, default=20.0)
    ap.add_argument("--watch", type=int, default=500)
    ap.add_argument("--stop-after", type=float, default=0.0, help="hours; stop (resumably) after this long")
    ap.add_argument("--figures-only", action="store_true", help="export best.pt with its figures, no training")
    a = ap.parse_args()
    import torch
    torch.set_num_threads(a.threads)
    os.makedirs(a.run, exist_ok=True)
    recipe_path = os.path.join(a.run, "recipe.json")
    if os.path.exists(recipe_path):
        recipe = json.load(open(recipe_path))
    else:
        if not a.start:
            raise SystemExit("kit_train.py: a new run needs --start")
        recipe = {k: getattr(a, k) for k in RECIPE_KEYS}
        recipe["mix"] = list(recipe["mix"])
        if not a.stems:
            raise SystemExit("kit_train.py: a new run needs --stems")
        # The run keeps what it began from: the installed files may change while it goes on.
        shutil.copyfile(a.start, os.path.join(a.run, "start.model"))
        shutil.copyfile(a.stems, os.path.join(a.run, "stems.model"))
        recipe["start_sha256"] = kit_tune.sha256_of(a.start)
        recipe["stems_sha256"] = kit_tune.sha256_of(a.stems)
        if a.small:
            recipe.update(steps=2, batch=2, warmup=1)
        json.dump(recipe, open(recipe_path, "w"), indent=1)
    for stems in (a.stems, os.path.join(a.run, "stems.model")):
        if stems and (not os.path.exists(stems) or kit_tune.sha256_of(stems) != recipe["stems_sha256"]):
            raise SystemExit(f"kit_train.py: {stems} is not the separator this run began with")
    a.stems = os.path.abspath(os.path.join(a.run, "stems.model"))
    torch.manual_seed(recipe["seed"])
    if a.small:
        groups = drums.synthetic_samples(4, recipe["seed"])
    else:
        groups = stem_train.training_groups(a.manifest, a.root, a.soundfonts, a.kits, a.cache)
    kits = sorted({kit for _, kit, _ in groups.values()})
    train_kits = [k for k in kits if k not in drums.HELD_OUT and k not in drums.VALIDATION]
    _POOL.update(groups=groups, tool=a.tool, stems=a.stems)
    kit_tune._POOL["groups"] = kit_model._POOL["groups"] = groups
    start = os.path.join(a.run, "start.model")
    if kit_tune.sha256_of(start) != recipe["start_sha256"]:
        raise SystemExit(f"kit_train.py: {start} is not the model this run began from")
    net, cfg, offsets, scales = kit_tune.load_blob(torch, start)
    opt = torch.optim.Adam(net.parameters(), lr=recipe["rate"])
    saved, best_path = os.path.join(a.run, "kit-checkpoint.pt"), os.path.join(a.run, "best.pt")
    first, best = 0, {"f": -1.0, "step": 0, "history": []}
    if os.path.exists(saved):
        state = torch.load(saved)
        net.load_state_dict(state["net"])
        opt.load_state_dict(state["opt"])
        first, best = state["step"], state["best"]
        print(f"resuming after step {first}", flush=True)
    valid = [k for k in drums.VALIDATION if k in kits]
    valid_feats = kit_tune.validation_features(groups, valid[0], recipe["seed"], 8, a.tool, a.stems) \
        if valid and not a.small else []
    steps, batch = recipe["steps"], recipe["batch"]
    shares = np.array(recipe["mix"], dtype=np.float64)
    shares /= shares.sum()
    job_of = lambda k: (recipe["seed"], k, train_kits, shares, recipe["stem_bleed"])
    off_t = torch.from_numpy(offsets)[None, None, :, None]
    scale_t = torch.from_numpy(scales)[None, None, :, None]

    def evaluate():
        net.eval()
        runs = kit_tune.validation_runs(torch, net, offsets, scales, valid_feats)
        net.train()
        return round(kit_tune.pooled_f(runs, kit_tune.choose_thresholds(runs)), 4)

    def save(step, path=saved):
        state = {"net": net.state_dict(), "step": step, "best": best}
        if path == saved:  # best.pt only exports: the optimiser would treble its size
            state["opt"] = opt.state_dict()
        stem_train.Checkpoints.write(torch, state, path)

    if valid_feats and first == 0 and not a.figures_only:
        best["history"].append((0, evaluate()))
        best.update(f=best["history"][-1][1], step=0)
        save(0, best_path)
        print(f"watch step 0 validation pooled F {best['f']}", flush=True)
    # Clips are made in the order of their index, a step's examples taken in that order; the
    # clip counter is the checkpoint's step times the batch (a step's spare examples dropped).
    pool = None
    if not a.figures_only and first < steps and a.workers > 1:
        import multiprocessing
        pool = multiprocessing.get_context("fork").Pool(a.workers)
    pending, buffer = [], []
    next_clip = first * batch

    def fill():
        nonlocal next_clip
        while pool and len(pending) < 3 * a.workers:
            pending.append(pool.apply_async(_job, (job_of(next_clip),)))
            next_clip += 1

    clock = stem_train.Checkpoints(a, steps)
    total, count = 0.0, 0
    step = first
    for step in range(first, steps if not a.figures_only else first):
        while len(buffer) < batch:
            if pool:
                fill()
                buffer += pending.pop(0).get()
            else:
                buffer += examples(*job_of(next_clip))
                next_clip += 1
        got, buffer = buffer[:batch], buffer[batch:]
        t = min(f.shape[0] for f, _, _ in got)
        x = (torch.from_numpy(np.stack([f[:t] for f, _, _ in got])).float() - off_t) / scale_t
        on, v, o, m = (torch.from_numpy(np.stack([tg[j][:t] for _, tg, _ in got])) for j in range(4))
        weights = torch.tensor([recipe["separated_hit_weight"] if sep else recipe["hit_weight"] for _, _, sep in got])
        lr = recipe["rate"] * min(1.0, (step + 1) / recipe["warmup"]) * 0.5 * (1 + np.cos(np.pi * step / steps))
        for g in opt.param_groups:
            g["lr"] = lr
        gen = torch.Generator().manual_seed(recipe["seed"] * 100003 + step)
        logits, vel, _, off = net(x + kit_model.equaliser(torch, gen, len(got), scales))
        loss = torch.nn.functional.binary_cross_entropy_with_logits(
            logits, on, pos_weight=weights[:, None, None].expand(-1, 1, kit_model.LANES))
        denom = m.sum().clamp(min=1)
        loss = loss + ((vel - v) ** 2 * m).sum() / denom + ((off - o) ** 2 * m).sum() / denom
        opt.zero_grad()
        loss.backward()
        opt.step()
        total, count = total + float(loss), count + 1
        done = step + 1
        if done % 50 == 0 or done == steps:
            print(f"step {done}/{steps} loss {total / count:.4f} lr {lr:.2e} {time.time() - clock.started:.0f}s", flush=True)
            total, count = 0.0, 0
        if valid_feats and (done % a.watch == 0 or done == steps):
            f = evaluate()
            best["history"].append((done, f))
            print(f"watch step {done} validation pooled F {f}", flush=True)
            if f > best["f"]:
                best.update(f=f, step=done)
                save(done, best_path)
        if clock.after(done, save):
            break
    if pool:
        pool.terminate()
    if not a.out:
        return
    if os.path.exists(best_path):
        net.load_state_dict(torch.load(best_path)["net"])
    thresholds = kit_tune.exported_thresholds(torch, net, offsets, scales, valid_feats)
    os.makedirs(a.out, exist_ok=True)
    size = kit_model.export(os.path.join(a.out, "kit.model"), net, cfg, offsets, scales,
                            kit_model.header_thresholds(thresholds), provenance(a.manifest))
    lanes, other = kit_model.lane_groups_of(groups, {"synthetic"})
    chans, _ = kit_model.make_clip(np.random.default_rng([recipe["seed"], 99999]), lanes, other, 1.0)
    logits, vel, off, hat = exact_reference(torch, net, offsets, scales, chans)
    kit_model.write_reference(os.path.join(a.out, "kit-reference.bin"), chans, logits, vel, off, hat,
                              kit_model.pick(logits, vel, off, thresholds))
    sources = sorted({(r[3], r[4], r[5]) for p in (a.soundfonts, a.kits) if p and not a.small
                      for r in drums.read_manifest(p)})
    figures = {"trainer": "kit_train.py", "thresholds": [round(t, 3) for t in thresholds],
               "header_thresholds": [round(t, 3) for t in kit_model.header_thresholds(thresholds)], "config": cfg,
               "bytes": size, "tuned_from_sha256": recipe["start_sha256"], "separator_sha256": recipe["stems_sha256"],
               "recipe": recipe, "chosen_step": best["step"], "validation_pooled_f_by_step": best["history"],
               "trained_steps": step + 1 if not a.figures_only else first, "training_kits": train_kits,
               "soundfonts": sources}
    if not a.small:  # the held-out kits, read only now, for the figures
        groups = dict(groups, **drums.load_samples(a.root, [r for r in drums.read_manifest(a.manifest)
                                                             if r[3] in drums.HELD_OUT]))
    kit_tune.held_out_figures(torch, net, offsets, scales, thresholds, groups, a.tool, a.stems, figures)
    with open(os.path.join(a.out, "kit-figures.json"), "w") as f:
        json.dump(figures, f, indent=1)


if __name__ == "__main__":
    main()
