"""The stem separator's long run: stem_model.py's network, file and reference, trained for
many hours on every open drum source (drums.py's hydrogen kits and synthetic drums,
soundfont.py's Red Zeppelin, kits.py's SoundFont, patch, Hydrogen and Sonic Pi kits) with the
widened clips of variation.py beside stem_model.py's plain ones.

A run is its recipe (the arguments, written to RUN/recipe.json at the start and read back
on a resume) and its checkpoint (RUN/stems-checkpoint.pt: the network, the optimiser and
the step), written every --every-minutes and at the end: `stem_train.py --run RUN` goes on
where the last one stopped, on this machine or another with the same packages, and clip i
of the run is the same wherever it is made (generator [seed, i]). Every --watch steps the
validation kit's clips (never the held-out kits) give each stem's SDR, logged beside the
loss; the checkpoint with the best mean SDR there is kept as RUN/best.pt.

A new run given --start (another run's best.pt or checkpoint, the same shapes, or the same
but fewer layers: the added ones start as identities) begins from
that network with a fresh optimiser and its own schedule; the run keeps a copy as
RUN/start.pt, its SHA-256 in the recipe, so a resume before the first checkpoint, or on
another machine, begins from the same network. Its first watch is at step 0, so best.pt is
never worse on the validation kit than where the run began.

The kit a clip draws gives each lane its instruments; a lane the kit lacks, and a lane in a
quarter of the clips, takes another training kit's instead (the SoundFonts' variant kits hold
only the keys that differ from their standard kit).
"""
import argparse
import json
import os
import pickle
import shutil
import time

import numpy as np

import drums
import kit_model
import kits as debian_kits
import soundfont
import stem_model
import variation

RECIPE_KEYS = ("steps", "batch", "seconds", "seed", "widened", "loss", "peak_lr", "warmup", "dim", "layers", "hidden",
               "window", "level", "validation_seed")


class Checkpoints:
    """When a long run saves: every --every-minutes, at its last step and once --stop-after's
    hours are up (the run then stops, resumably). A full disk loses a checkpoint, not the run."""

    def __init__(self, a, steps):
        self.a, self.steps = a, steps
        self.started = self.saved = time.time()

    @staticmethod
    def write(torch, state, path):
        try:
            torch.save(state, path + ".new")
            os.replace(path + ".new", path)
        except OSError as e:
            print(f"checkpoint not written: {e}", flush=True)
            if os.path.exists(path + ".new"):
                os.remove(path + ".new")

    def after(self, done, save):
        """After step `done`: saves when due; True when the run is to stop."""
        out_of_time = self.a.stop_after > 0 and time.time() - self.started > self.a.stop_after * 3600
        if time.time() - self.saved > self.a.every_minutes * 60 or done == self.steps or out_of_time:
            save(done)
            self.saved = time.time()
        if out_of_time:
            print(f"stopped after step {done}; resume with the same --run", flush=True)
        return out_of_time


def source_arguments(ap):
    """The long runs' options naming their sources (training_groups' arguments)."""
    ap.add_argument("--manifest", default="hit-manifest.tsv")
    ap.add_argument("--root", default=drums.HYDROGEN_ROOT)
    ap.add_argument("--soundfonts", default="stems-soundfonts.tsv")
    ap.add_argument("--kits", default="kits-manifest.tsv")
    ap.add_argument("--cache", help="a pickle of the decoded samples (made on the first run)")


def training_groups(manifest, root, soundfonts, kits_manifest, cache=None, synthetic=12, seed=128):
    """Every training source's samples (the held-out kits refused by their readers, left out
    of the hydrogen manifest here); cached in a pickle keyed by the manifests' SHA-256 and the
    synthetic drums' count and seed (another seed's cache holds other synthetic drums)."""
    key = "".join(stem_model_sha(p) for p in (manifest, soundfonts, kits_manifest) if p) + f" synthetic {synthetic} {seed}"
    if cache and os.path.exists(cache):
        with open(cache, "rb") as f:
            saved = pickle.load(f)
        if saved.get("key") == key:
            return saved["groups"]
    groups = drums.synthetic_samples(synthetic, seed)
    rows = [r for r in drums.read_manifest(manifest) if r[3] not in drums.HELD_OUT]
    groups.update(drums.load_samples(root, rows))
    if soundfonts:
        groups.update(soundfont.load_samples(soundfont.SF2_ROOT, drums.read_manifest(soundfonts)))
    if kits_manifest:
        groups.update(debian_kits.load_samples(drums.read_manifest(kits_manifest)))
    groups = {k: (c, kit, [np.asarray(x, dtype=np.float32) for x in xs]) for k, (c, kit, xs) in groups.items()}
    if cache:
        with open(cache + ".new", "wb") as f:
            pickle.dump({"key": key, "groups": groups}, f, protocol=4)
        os.replace(cache + ".new", cache)
    return groups


def stem_model_sha(path):
    return drums.physical_corpus.sha256_of(path)


def clip_lanes(rng, groups, kit, train_kits):
    """A clip's instruments per lane: the kit's, a lane it lacks (and a quarter of its lanes)
    from another training kit."""
    lanes, other = kit_model.lane_groups_of(groups, {kit})
    for lane in range(kit_model.LANES):
        if lane not in lanes or rng.random() < 0.25:
            for _ in range(8):
                donor = train_kits[int(rng.integers(len(train_kits)))]
                got, _ = kit_model.lane_groups_of(groups, {donor})
                if lane in got:
                    lanes[lane] = got[lane]
                    break
    return lanes, other


_POOL = {}


def make_clip(seed, i, train_kits, seconds, widened):
    """Training clip i: time-domain mix [2, n] at its level and targets [7, 2, n], float32."""
    groups = _POOL["groups"]
    rng = np.random.default_rng([seed, i])
    kit = train_kits[int(rng.integers(len(train_kits)))]
    lanes, other = clip_lanes(rng, groups, kit, train_kits)
    if rng.random() < widened:
        mix, targets, _ = variation.widened_clip(rng, lanes, other, seconds)
    else:
        mix, targets, _ = stem_model.stereo_clip(rng, lanes, other, seconds, train=True)
    # The network is near scale-free (a norm per band) but its epsilon is not: levels vary.
    level = _POOL["level"]
    rms = np.exp(rng.uniform(np.log(level[0]), np.log(level[1]))) if level[0] < level[1] else level[0]
    scale = rms / (np.sqrt(np.mean(mix ** 2)) + 1e-6)
    return (mix * scale).astype(np.float32), (targets * scale).astype(np.float32)


def _job(args):
    return make_clip(*args)


def torch_stft(torch, x):
    """stem_model.stft in torch: [..., n] -> complex [..., BINS, frames]."""
    N, HOP = stem_model.N, stem_model.HOP
    n = x.shape[-1]
    g = stem_model.frame_count(n)
    pos = (torch.arange(g)[:, None] * HOP - N // 2 + torch.arange(N)[None, :]).abs().clamp(max=n)
    pad = torch.cat([x, x.new_zeros(x.shape[:-1] + (N,))], dim=-1)
    frames = pad[..., pos] * torch.from_numpy(stem_model.WINDOW)
    spec = torch.fft.rfft(frames, dim=-1) / np.sqrt(N)
    return spec.transpose(-1, -2).contiguous()


def pooled_loss(torch, est, target, mix):
    """Minus each source's SDR over the whole batch (its error and energy summed over the clips
    first, so a clip that does not play a source adds its error against the energy of those
    that do), dB / 10, and the compressed-magnitude term at 0.3."""
    dims = (0, 2, 3, 4)
    floor = 1e-4 * (mix.abs() ** 2).sum() / stem_model.SOURCES
    error = ((est - target).abs() ** 2).sum(dim=dims)
    energy = (target.abs() ** 2).sum(dim=dims)
    sdr = torch.log10((error + floor) / (energy + floor)).mean()
    compressed = (est.abs().clamp(min=1e-8) ** 0.3 - target.abs().clamp(min=1e-8) ** 0.3).abs().mean()
    return sdr + 0.3 * compressed


def validation_clips(groups, seed, clips=8):
    """The validation kit's clips as stem_figures.py draws them (3 s, the plain draw)."""
    out = []
    for kit in drums.VALIDATION:
        lanes, other = kit_model.lane_groups_of(groups, {kit})
        for i in range(clips):
            mix, true, _ = stem_model.stereo_clip(np.random.default_rng([seed, 70000 + i]), lanes, other, 3.0)
            out.append((mix, true))
    return out


def watch(torch, net, clips):
    """Each stem's mean SDR (dB, time domain as stem_figures.py scores it) on the clips, through
    the torch network and the separator's overlap-add."""
    sdrs = [[] for _ in range(stem_model.SOURCES)]
    with torch.no_grad():
        for mix, true in clips:
            spec = torch_stft(torch, torch.from_numpy(mix))[None]
            est = stem_model.separate(torch, net, spec)[0].numpy()
            sep = istft(est, mix.shape[1])
            for s in range(stem_model.SOURCES):
                if np.sum(true[s] ** 2) > 1e-6 * np.sum(mix ** 2):
                    sdrs[s].append(float(10 * np.log10((np.sum(true[s].astype(np.float64) ** 2) + 1e-12) /
                                                       (np.sum((true[s] - sep[s]).astype(np.float64) ** 2) + 1e-12))))
    return [round(float(np.mean(v)), 2) if v else None for v in sdrs]


def istft(spec, n):
    """Overlap-add of spectra [..., BINS, frames] as the separator writes its output (frame g
    covers g * HOP - N/2 ...; the window as the synthesis weight, normalised by the summed
    squared windows)."""
    N, HOP = stem_model.N, stem_model.HOP
    frames = np.fft.irfft(np.swapaxes(spec, -1, -2) * np.sqrt(N), N, axis=-1) * stem_model.WINDOW
    g = frames.shape[-2]
    out = np.zeros(spec.shape[:-2] + (g * HOP + N,))
    norm = np.zeros(g * HOP + N)
    for k in range(g):
        out[..., k * HOP:k * HOP + N] += frames[..., k, :]
        norm[k * HOP:k * HOP + N] += stem_model.WINDOW ** 2
    out = out[..., N // 2:N // 2 + n]
    return out / np.maximum(norm[N // 2:N // 2 + n], 1e-3)


def learning_rate(step, a):
    """A linear warm-up to the peak, then a cosine down to 1 % of it at the last step."""
    if step < a["warmup"]:
        return a["peak_lr"] * (step + 1) / a["warmup"]
    t = (step - a["warmup"]) / max(1, a["steps"] - a["warmup"])
    return a["peak_lr"] * (0.01 + 0.99 * 0.5 * (1 + np.cos(np.pi * min(1.0, t))))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--run", required=True, help="the run's folder: recipe, checkpoints, log")
    source_arguments(ap)
    ap.add_argument("--out", help="write stems.model, its reference and its training figures here")
    ap.add_argument("--from-checkpoint", help="export this checkpoint (e.g. RUN/best.pt) instead of training")
    ap.add_argument("--small", action="store_true")
    ap.add_argument("--start", help="a new run begins from this network (a run's best.pt or checkpoint)")
    ap.add_argument("--steps", type=int, default=20000)
    ap.add_argument("--batch", type=int, default=8)
    ap.add_argument("--seconds", type=float, default=2.0)
    ap.add_argument("--seed", type=int, default=184)
    ap.add_argument("--widened", type=float, default=0.8, help="share of the clips from variation.py")
    ap.add_argument("--loss", choices=("pooled", "plain"), default="pooled")
    ap.add_argument("--peak-lr", type=float, default=1e-3)
    ap.add_argument("--warmup", type=int, default=500)
    ap.add_argument("--dim", type=int, default=stem_model.CFG["dim"])
    ap.add_argument("--layers", type=int, default=stem_model.CFG["layers"])
    ap.add_argument("--hidden", type=int, default=stem_model.CFG["hidden"])
    ap.add_argument("--window", type=int, default=stem_model.CFG["window"])
    ap.add_argument("--level", type=float, nargs=2, default=(0.01, 0.3), help="the mix's RMS range")
    ap.add_argument("--validation-seed", type=int, help="watch the clips of the run of this seed (default: its own)")
    ap.add_argument("--workers", type=int, default=4, help="processes that make the clips")
    ap.add_argument("--threads", type=int, default=6)
    ap.add_argument("--every-minutes", type=float, default=20.0)
    ap.add_argument("--watch", type=int, default=500)
    ap.add_argument("--stop-after", type=float, default=0.0, help="hours; stop (resumably) after this long")
    a = ap.parse_args()
    import torch
    torch.set_num_threads(a.threads)
    os.makedirs(a.run, exist_ok=True)
    recipe_path = os.path.join(a.run, "recipe.json")
    given = {k: getattr(a, k) for k in RECIPE_KEYS}
    if os.path.exists(recipe_path):
        recipe = json.load(open(recipe_path))
    else:
        recipe = dict(given)
        if a.small:
            recipe.update(steps=2, batch=2, seconds=0.5, warmup=1, dim=stem_model.CFG["dim"])
        recipe["level"] = list(recipe["level"])
        if a.start:
            # The run keeps what it began from: the other run's files may change while it goes on.
            shutil.copyfile(a.start, os.path.join(a.run, "start.pt"))
            recipe["start_sha256"] = stem_model_sha(a.start)
        json.dump(recipe, open(recipe_path, "w"), indent=1)
    cfg = dict(stem_model.CFG, dim=recipe["dim"], layers=recipe["layers"], hidden=recipe["hidden"],
               window=recipe["window"])
    torch.manual_seed(recipe["seed"])
    if a.small:
        groups = drums.synthetic_samples(4, recipe["seed"])
    else:
        groups = training_groups(a.manifest, a.root, a.soundfonts, a.kits, a.cache, seed=recipe["seed"])
    kits = sorted({kit for _, kit, _ in groups.values()})
    train_kits = [k for k in kits if k not in drums.HELD_OUT and k not in drums.VALIDATION]
    print(f"{len(groups)} instruments, {len(train_kits)} training kits", flush=True)
    net = build(torch, cfg)
    opt = torch.optim.AdamW(net.parameters(), lr=recipe["peak_lr"], weight_decay=1e-4)
    saved = os.path.join(a.run, "stems-checkpoint.pt")
    best_path = os.path.join(a.run, "best.pt")
    first, best = 0, None
    source = a.from_checkpoint or (saved if os.path.exists(saved) else None)
    if source:
        state = torch.load(source)
        net.load_state_dict(state["net"])
        if not a.from_checkpoint:
            opt.load_state_dict(state["opt"])
        first, best = state["step"], state.get("best")
        print(f"{'exporting' if a.from_checkpoint else 'resuming'} after step {first}", flush=True)
    elif recipe.get("start_sha256"):
        start_network(torch, net, cfg, os.path.join(a.run, "start.pt"), recipe["start_sha256"])
    steps = recipe["steps"] if not a.from_checkpoint else first
    # A run's watch clips come from its seed unless it names another run's (the same clips).
    watch_seed = recipe["seed"] if recipe.get("validation_seed") is None else recipe["validation_seed"]
    valid = validation_clips(groups, watch_seed) if not a.small and any(
        kit in kits for kit in drums.VALIDATION) else []
    _POOL["groups"], _POOL["level"] = groups, recipe["level"]
    batch, seconds = recipe["batch"], recipe["seconds"]
    job_of = lambda step, j: (recipe["seed"], step * batch + j, train_kits, seconds, recipe["widened"])
    pool, pending = None, []
    if a.workers > 1 and first < steps:
        import multiprocessing
        pool = multiprocessing.get_context("fork").Pool(a.workers)
    ahead = 3

    def submit(step):
        if pool and step < steps:
            pending.append(pool.map_async(_job, [job_of(step, j) for j in range(batch)]))

    for s in range(first, first + ahead):
        submit(s)
    clock = Checkpoints(a, steps)
    total, count = 0.0, 0

    def save(step, path=saved):
        state = {"net": net.state_dict(), "step": step, "best": best, "config": cfg}
        if path == saved:  # best.pt only exports: the optimiser would treble its size
            state["opt"] = opt.state_dict()
        Checkpoints.write(torch, state, path)

    def watch_and_keep(done):
        nonlocal best
        net.eval()
        sdrs = watch(torch, net, valid)
        net.train()
        score = float(np.mean([v for v in sdrs if v is not None]))
        print(f"watch step {done} validation SDR {sdrs} mean {score:.2f}", flush=True)
        if best is None or score > best["score"]:
            best = {"step": done, "score": score, "sdr": sdrs}
            save(done, best_path)

    if valid and first == 0 and recipe.get("start_sha256"):
        watch_and_keep(0)
    step = first
    for step in range(first, steps):
        got = pending.pop(0).get() if pool else [make_clip(*job_of(step, j)) for j in range(batch)]
        submit(step + ahead)
        for group in opt.param_groups:
            group["lr"] = learning_rate(step, recipe)
        mix = torch_stft(torch, torch.from_numpy(np.stack([m for m, _ in got])))
        target = torch_stft(torch, torch.from_numpy(np.stack([t for _, t in got])))
        est = stem_model.separate(torch, net, mix)
        loss = (pooled_loss if recipe["loss"] == "pooled" else stem_model.loss_of)(torch, est, target, mix)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        opt.step()
        total, count = total + float(loss), count + 1
        done = step + 1
        if done % 20 == 0 or done == steps:
            print(f"step {done}/{steps} loss {total / count:.4f} lr {learning_rate(step, recipe):.2e} "
                  f"{time.time() - clock.started:.0f}s", flush=True)
            total, count = 0.0, 0
        if valid and (done % a.watch == 0 or done == steps):
            watch_and_keep(done)
        if clock.after(done, save):
            break
    if pool:
        pool.terminate()
    if a.out:
        net.eval()
        os.makedirs(a.out, exist_ok=True)
        size, values = stem_model.export(os.path.join(a.out, "stems.model"), net, cfg)
        lanes, other = kit_model.lane_groups_of(groups, {"synthetic"})
        mix, _, _ = stem_model.stereo_clip(np.random.default_rng([recipe["seed"], 99999]), lanes, other, 0.5)
        stem_model.write_reference(torch, net, os.path.join(a.out, "stems-reference.bin"), stem_model.stft(mix))
        with open(os.path.join(a.out, "stems-training.json"), "w") as f:
            json.dump({"config": cfg, "bands": stem_model.BAND_WIDTHS, "frame": stem_model.N, "hop": stem_model.HOP,
                       "bytes": size, "values": values, "recipe": recipe, "trained_steps": first if a.from_checkpoint
                       else step + 1, "best": best, "training_kits": train_kits}, f, indent=1)
        print(f"stems.model: {size} bytes, {values} values", flush=True)


def start_network(torch, net, cfg, path, sha256):
    """Loads a new run's starting network from its copy in the run folder; refuses a file that
    is not the one the recipe names or whose shapes are not the recipe's. A start with fewer
    layers than the recipe (and every other shape the same) is deepened: its blocks are
    kept, the added blocks' output projections start at zero, so the deeper network first
    gives exactly the start's output and the run begins no worse than it."""
    if not os.path.exists(path) or stem_model_sha(path) != sha256:
        raise SystemExit(f"stem_train.py: {path} is not the network this run began from")
    state = torch.load(path)
    have = state.get("config") or {}
    deeper = {**have, "layers": cfg["layers"]} == cfg and have["layers"] < cfg["layers"]
    if have != cfg and not deeper:
        raise SystemExit(f"stem_train.py: {path} has the shapes {have}, the recipe {cfg}")
    if deeper:
        missing, unexpected = net.load_state_dict(state["net"], strict=False)
        added = {f"{blocks}.{l}." for blocks in ("band_blocks", "time_blocks") for l in range(have["layers"], cfg["layers"])}
        assert not unexpected and all(any(k.startswith(b) for b in added) for k in missing), (missing, unexpected)
        with torch.no_grad():
            for l in range(have["layers"], cfg["layers"]):
                for block in (net.band_blocks[l], net.time_blocks[l]):
                    for out in (block.o, block.ffn2):
                        out.weight.zero_()
                        out.bias.zero_()
        print(f"starting from {path} (step {state['step']} of its run), {have['layers']} layers deepened to "
              f"{cfg['layers']}", flush=True)
        return
    net.load_state_dict(state["net"])
    print(f"starting from {path} (step {state['step']} of its run)", flush=True)


def build(torch, cfg):
    """stem_model's network at cfg; its band and filter code reads the shape from cfg."""
    return stem_model.build_net(torch, cfg)


if __name__ == "__main__":
    main()
