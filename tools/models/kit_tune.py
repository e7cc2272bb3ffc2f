"""Model 1 of the kit classifier tuned for Kit mode on a full-kit recording. In Kit mode the
classifier does not hear close mics: it hears the stereo mix and the stem separator's seven
stems, which carry the other drums a few dB down and leave some drums nearly silent. A
model trained on true stems only answers the one and misses the other, so this tunes a
trained model 1 ("kit.model" of kit_model.py) for a few epochs on three kinds of clip:

  close   kit_model.py's close-mic clips (the mix and seven close mics with bleed);
  true    stem_model.py's stereo full-kit clips with their seven true stems;
  split   the same stereo clips with the stems the shipped separator makes of their mix
          (`kv6-models-tool stems-run`, the program's own separator on one thread);
  dry     close-mic clips' mix as a dry centred stereo bus (no overheads, no room) with the
          separator's stems of it: there the kick's stem is nearly the whole mix at a kick,
          which the stereo clips' overheads and rooms seldom show, and a model tuned
          without them took kicks for snares;
  alone   isolated stems: each channel carries one drum only (the kit's other drums silent
          there, a noise floor 60-90 dB down that differs per channel, now and then a lane
          with no drum at all), as the held-out tracks' true stems and a clean separator give
          them. A model that only heard close mics with bleed missed most kicks on them.
          Each comes twice: as it is, and as the separator's stems of its mix (a dry centred
          bus) under the same targets, so the model also hears what the separator makes of
          a one-drum-a-channel mix (it leaves a snare out of its own stem and puts it into
          the kick and hi-hat stems).

Options narrow this for a model that must also hold on true stems: `--no-separated-twins`
gives the stereo and isolated clips without their separator twins (the dry buses stay the
separator's), `--stem-bleed P` lets a share P of the stereo clips' true stems hear the rest
of the mix 18-40 dB down (as close mics do), and `--soundfonts MANIFEST` adds the SoundFont
kits of soundfont.py to the training kits.

Every hit's frame and both its neighbours carry velocity and offset targets (the offset
from that frame to the hit, clipped to half a hop, as the runtime clips it): the peak of a
lane may land one frame off, and an untrained offset there moved it out of the window.

The checkpoint kept is the epoch of the best pooled F on the validation kit's clips (true,
separated and isolated stems, and the isolated stems' separated mix, the thresholds chosen
there for each epoch).

The channels are what the classifier takes: the mix and the stems, each stereo pair
averaged to mono. The feature offsets and scales stay the start model's. The thresholds
are chosen again on the validation kit's true and separated clips together. Seeded
throughout: clip i comes from the generator [seed, i] whatever the order it is made in.
"""
import argparse
import hashlib
import json
import os
import subprocess
import tempfile
import time

import numpy as np

import drums
import kit_model
import soundfont
import stem_model

SOURCES = ["drums.py", "kit_model.py", "stem_model.py", "kit_tune.py", "soundfont.py", "../physical-models/corpus.py"]
# The clips the figures read, as kit-figures.json read them before (close) and as
# stem_figures.py and kit_mode_mixes.py draw them (stereo).
CLOSE_FIGURES_SEED = 127
STEREO_FIGURES_SEED = 128


def provenance(manifest_path):
    """The SHA-256 of the manifest and of the tuner's sources, as the header names them."""
    here = os.path.dirname(os.path.abspath(__file__))
    with open(manifest_path, "rb") as f:
        manifest = hashlib.sha256(f.read()).hexdigest()
    sources = hashlib.sha256(b"".join(open(os.path.join(here, n), "rb").read() for n in SOURCES)).hexdigest()
    return manifest, sources


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def targets(hits, frames):
    """kit_model.targets, with the velocity and offset also at the frames beside a hit's
    (where no hit of the lane is nearer): the offset from that frame, clipped to +-0.5."""
    onset, vel, off, mask = kit_model.targets(hits, frames)
    near = np.full((frames, kit_model.LANES), np.inf)
    for lane, pos, _ in hits:
        k = int(round(pos / kit_model.HOP))
        if 0 <= k < frames:
            near[k, lane] = 0.0
    for lane, pos, v in hits:
        k = int(round(pos / kit_model.HOP))
        for d in (-1, 1):
            j = k + d
            gap = abs(pos / kit_model.HOP - j)
            if 0 <= j < frames and gap < near[j, lane]:
                near[j, lane] = gap
                vel[j, lane] = min(1.0, v)
                off[j, lane] = np.clip(pos / kit_model.HOP - j, -0.5, 0.5)
                mask[j, lane] = 1.0
    return onset, vel, off, mask


def with_bleed(rng, chans):
    """Each stem channel also hears the rest of the mix 18-40 dB down, as a close mic does."""
    out = chans.copy()
    gains = 10 ** (rng.uniform(-40, -18, size=chans.shape[0] - 1) / 20)
    out[1:] += gains[:, None].astype(np.float32) * (chans[0][None] - chans[1:])
    return out


def load_blob(torch, path):
    """A model-1 blob as kit_model.export writes it -> (net, cfg, offsets, scales)."""
    with open(path, "rb") as f:
        blob = f.read()
    magic, length = np.frombuffer(blob[:8], "<u4")
    if magic != kit_model.MAGIC:
        raise SystemExit(f"kit_tune.py: {path} is not a model-1 blob")
    header = json.loads(blob[8:8 + length].decode())
    cfg = {"conv": header["conv_channels"], "proj": header["projection_width"], "hidden": header["recurrent_width"],
           "layers": header["recurrent_layers"]}
    net = kit_model.build_net(torch, cfg)

    def param(name):
        part, field = name.split(".")
        if part.startswith("conv"):
            return getattr(net.convs[int(part[4:])], field)
        if part == "projection":
            return getattr(net.proj, field)
        if part.startswith("gru"):
            kind, what = field.split("_")
            return getattr(net.gru, ("weight_" if what == "weight" else "bias_") + ("ih" if kind == "input" else "hh")
                           + "_l" + part[3:])
        return getattr(net.heads[int(part[4:])], field)

    at = 8 + int(length)
    with torch.no_grad():
        for entry in header["tensors"]:
            p = param(entry["name"])
            count = int(np.prod(entry["dims"]))
            values = np.frombuffer(blob, "<f4", count, at).reshape(entry["dims"])
            if tuple(p.shape) != tuple(values.shape):
                raise SystemExit(f"kit_tune.py: {entry['name']} is {values.shape}, the network's {tuple(p.shape)}")
            p.copy_(torch.from_numpy(values.copy()))
            at += 4 * count
    offsets = np.array(header["feature_offsets"], dtype=np.float32)
    scales = np.array(header["feature_scales"], dtype=np.float32)
    return net, cfg, offsets, scales


def separated(tool, stems_path, mix, work):
    """The program's separator over a stereo mix [2, n] -> stems [7, 2, n]."""
    n = mix.shape[1]
    path = os.path.join(work, "mix.f32")
    mix.T.astype("<f4").tofile(path)
    subprocess.run([tool, "stems-run", stems_path, path, path + ".out"], check=True, capture_output=True)
    out = np.fromfile(path + ".out", dtype="<f4").reshape(n, stem_model.SOURCES, stem_model.CHANNELS)
    return np.transpose(out, (1, 2, 0))


def channels_of(mix, stems):
    """The classifier's eight channels: the mix and the seven stems, each as mono."""
    return np.concatenate([mix.mean(axis=0)[None], stems.mean(axis=1)]).astype(np.float32)


def stereo_pair(groups, rng, kits, tool, stems_path, work, train, twin=True, bleed=0.0):
    """One stereo clip of a kit drawn from kits: its true-stem channels (with a chance bleed
    of hearing the rest of the mix), its separated-stem channels (None without the twin) and
    its hits."""
    kit = kits[int(rng.integers(len(kits)))]
    lanes, other = kit_model.lane_groups_of(groups, {kit, "synthetic"} if train and kit != "synthetic" else {kit})
    mix, true, hits = stem_model.stereo_clip(rng, lanes, other, 3.0, train=train)
    chans = channels_of(mix, true)
    if bleed > 0.0 and rng.random() < bleed:
        chans = with_bleed(rng, chans)
    return chans, channels_of(mix, separated(tool, stems_path, mix, work)) if twin else None, hits


_POOL = {}


def dry_clip(groups, rng, kits, tool, stems_path, work):
    """A close-mic clip's mix as a centred stereo bus: its separated-stem channels and hits."""
    kit = kits[int(rng.integers(len(kits)))]
    lanes, other = kit_model.lane_groups_of(groups, {kit, "synthetic"} if kit != "synthetic" else {"synthetic"})
    chans, hits = kit_model.make_clip(rng, lanes, other, 3.0, train=True)
    mix = np.stack([chans[0], chans[0]])
    return channels_of(mix, separated(tool, stems_path, mix, work)), hits


def alone_clip(groups, rng, kits, train=True):
    """A clip of isolated stems: every lane's drum played by a close-mic clip of that lane
    alone (so its channel hears no other drum; the lanes do not share a tempo), the
    percussion of no lane likewise; the mix their sum. -> channels [8, n], hits."""
    kit = kits[int(rng.integers(len(kits)))]
    lanes, other = kit_model.lane_groups_of(groups, {kit, "synthetic"} if train and kit != "synthetic" else {kit})
    chans = np.zeros((8, int(3.0 * kit_model.RATE)), dtype=np.float64)
    hits = []
    for lane in range(kit_model.LANES + 1):
        if lane < kit_model.LANES and (lane not in lanes or (train and rng.random() < 0.2)):
            # An empty lane: its channel is the noise floor alone.
            chans[1 + lane] += rng.normal(0, 10 ** (rng.uniform(-90, -60) / 20), size=chans.shape[1])
            continue
        one = {lane: lanes[lane]} if lane < kit_model.LANES else {}
        c, h = kit_model.make_clip(rng, one, other if lane == kit_model.LANES else [], 3.0, train=train)
        chans[0] += c[0]
        chans[1 + lane] += c[1 + lane]
        hits += h
    peak = np.max(np.abs(chans))
    if peak > 1.0:
        chans /= peak
        hits = [(l, p, v / peak) for l, p, v in hits]
    return chans.astype(np.float32), hits


def alone_split(chans, tool, stems_path, work):
    """An isolated-stem clip's mix as a centred stereo bus: the separator's stem channels."""
    mix = np.stack([chans[0], chans[0]])
    return channels_of(mix, separated(tool, stems_path, mix, work))


def _clip(job):
    """A training clip's features (float16, to halve the memory) and targets: a close-mic
    clip, a dry bus's separated version, a stereo clip's true and separated versions, or an
    isolated-stem clip and its separated mix (the twins only where asked for)."""
    kind, seed, i, kits = job
    rng = np.random.default_rng([seed, i])
    twin = _POOL.get("twins", True)
    with tempfile.TemporaryDirectory() as work:
        if kind == "alone":
            chans, hits = alone_clip(_POOL["groups"], rng, kits)
            versions = [chans] + ([alone_split(chans, _POOL["tool"], _POOL["stems"], work)] if twin else [])
        elif kind == "close":
            lanes, other = kit_model.lane_groups_of(_POOL["groups"], _close_kits(rng, kits))
            chans, hits = kit_model.make_clip(rng, lanes, other, 3.0, train=True)
            versions = [chans]
        elif kind == "dry":
            chans, hits = dry_clip(_POOL["groups"], rng, kits, _POOL["tool"], _POOL["stems"], work)
            versions = [chans]
        else:
            true, split, hits = stereo_pair(_POOL["groups"], rng, kits, _POOL["tool"], _POOL["stems"], work, True,
                                            twin, _POOL.get("bleed", 0.0))
            versions = [true] + ([split] if split is not None else [])
    out = []
    for c in versions:
        f = kit_model.log_mel(c)
        out.append((f.astype(np.float16), targets(hits, f.shape[0])))
    return out


def _close_kits(rng, kits):
    """kit_model's draw of a close-mic clip's kit (with the synthetic drums beside it)."""
    kit = kits[int(rng.integers(len(kits)))]
    return {kit, "synthetic"} if kit != "synthetic" else {"synthetic"}


def training_clips(jobs, workers):
    if workers <= 1:
        return [c for j in jobs for c in _clip(j)]
    import multiprocessing
    with multiprocessing.get_context("fork").Pool(workers) as pool:
        return [c for got in pool.map(_clip, jobs, chunksize=4) for c in got]


def stereo_runs(torch, net, offsets, scales, groups, kit, seed, first, clips, tool, stems_path):
    """The network's outputs on seeded stereo clips of one kit: [(kind, logits, vel, off, truth)]
    for the true and the separated stems."""
    runs = []
    with tempfile.TemporaryDirectory() as work:
        for i in range(clips):
            true, split, hits = stereo_pair(groups, np.random.default_rng([seed, first + i]), [kit], tool,
                                            stems_path, work, False)
            for kind, chans in (("true_stems", true), ("separated", split)):
                lg, vl, of, _ = kit_model.reference(torch, net, offsets, scales, chans, None)
                runs.append((kind, lg, vl, of, hits))
    return runs


def alone_runs(torch, net, offsets, scales, groups, kit, seed, first, clips, tool, stems_path):
    """The network's outputs on seeded isolated-stem clips of one kit and on the separator's
    stems of their mix: [("alone" | "alone_separated", ...)]."""
    runs = []
    with tempfile.TemporaryDirectory() as work:
        for i in range(clips):
            chans, hits = alone_clip(groups, np.random.default_rng([seed, 300000 + first + i]), [kit], train=False)
            for kind, c in (("alone", chans), ("alone_separated", alone_split(chans, tool, stems_path, work))):
                lg, vl, of, _ = kit_model.reference(torch, net, offsets, scales, c, None)
                runs.append((kind, lg, vl, of, hits))
    return runs


def validation_features(groups, kit, seed, clips, tool, stems_path):
    """The validation kit's clips as the checkpoint choice scores them: [(features, hits)]."""
    out = []
    with tempfile.TemporaryDirectory() as work:
        for i in range(clips):
            true, split, hits = stereo_pair(groups, np.random.default_rng([seed, 70000 + i]), [kit], tool,
                                            stems_path, work, False)
            chans, ahits = alone_clip(groups, np.random.default_rng([seed, 370000 + i]), [kit], train=False)
            out += [(kit_model.log_mel(c), hits) for c in (true, split)]
            out += [(kit_model.log_mel(c), ahits) for c in (chans, alone_split(chans, tool, stems_path, work))]
    return out


def validation_runs(torch, net, offsets, scales, feats):
    runs = []
    with torch.no_grad():
        for f, hits in feats:
            x = torch.from_numpy(((f - offsets[None, :, None]) / scales[None, :, None])[None])
            lg, vl, _, of = [o[0].numpy().astype(np.float32) for o in net(x)]
            runs.append(("validation", lg, vl, of, hits))
    return runs


def pooled_f(runs, thresholds):
    tp = fp = fn = 0
    for _, lg, vl, of, truth in runs:
        for r in kit_model.score(kit_model.pick(lg, vl, of, thresholds), truth):
            tp, fp, fn = tp + r[0], fp + r[1], fn + r[2]
    return 2 * tp / max(1, 2 * tp + fp + fn)


def f_of(tp, fp, fn):
    return round(2 * tp / max(1, 2 * tp + fp + fn), 3)


def choose_thresholds(runs):
    """Per lane the threshold of the best F over the runs together (kit_model's rule: 0.2 to
    0.95 in steps of 0.05, toms from 0.3, ties to the one nearer 0.5)."""
    best = []
    for l in range(kit_model.LANES):
        scores = []
        for t in np.arange(0.3 if l == 3 else 0.2, 0.96, 0.05):
            th = [1.1] * kit_model.LANES
            th[l] = float(t)
            tp = fp = fn = 0
            for _, lg, vl, of, truth in runs:
                r = kit_model.score(kit_model.pick(lg, vl, of, th), truth)[l]
                tp, fp, fn = tp + r[0], fp + r[1], fn + r[2]
            scores.append((2 * tp / max(1, 2 * tp + fp + fn), -abs(t - 0.5), float(t)))
        best.append(round(max(scores)[2], 2))
    return best


def stereo_figures(runs, thresholds):
    """Per kind: per-lane and pooled F at +-10 ms, with tp, fp, fn."""
    out = {}
    for kind in sorted({r[0] for r in runs}):
        per = np.zeros((kit_model.LANES, 3))
        for k, lg, vl, of, truth in runs:
            if k == kind:
                for l, (tp, fp, fn, _, _) in enumerate(kit_model.score(kit_model.pick(lg, vl, of, thresholds), truth)):
                    per[l] += (tp, fp, fn)
        out[kind] = {"f": {kit_model.LANE_NAMES[l]: f_of(*per[l]) for l in range(kit_model.LANES) if per[l].sum() > 0},
                     "pooled_f": f_of(*per.sum(axis=0)), "tp_fp_fn": [int(x) for x in per.sum(axis=0)]}
    return out


def exported_thresholds(torch, net, offsets, scales, valid_feats):
    """The network made ready for its export (evaluation mode, the hat head off: it stays
    untrained, as kit_model.py leaves it) and each lane's threshold on the validation kit's
    features (0.5 without them)."""
    net.eval()
    with torch.no_grad():
        net.heads[2].weight.zero_()
        net.heads[2].bias.fill_(-1.0)
    if not valid_feats:
        return [0.5] * kit_model.LANES
    return choose_thresholds(validation_runs(torch, net, offsets, scales, valid_feats))


def held_out_figures(torch, net, offsets, scales, thresholds, groups, tool, stems, figures):
    """The validation kit's and the held-out kits' figures into figures (evaluation only: read
    after the fit, they choose nothing): close-mic clips as kit_model.py scores them, and
    stereo clips with the true and the separated stems."""
    present = {kit for _, kit, _ in groups.values()}
    for label, names in (("validation", drums.VALIDATION), ("held_out", drums.HELD_OUT)):
        for kit in names:
            if kit not in present:
                continue
            entry = kit_model.evaluate(torch, net, offsets, scales, thresholds, groups, kit, CLOSE_FIGURES_SEED)
            runs = stereo_runs(torch, net, offsets, scales, groups, kit, STEREO_FIGURES_SEED, 50000, 20, tool, stems)
            runs += alone_runs(torch, net, offsets, scales, groups, kit, STEREO_FIGURES_SEED, 50000, 20, tool, stems)
            entry["stereo"] = stereo_figures(runs, thresholds)
            figures.setdefault(label, {})[kit] = entry
            print(kit, json.dumps(entry), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--root", default=drums.HYDROGEN_ROOT)
    ap.add_argument("--start", required=True, help="the trained model 1 to tune (kit_model.py's kit.model)")
    ap.add_argument("--stems", required=True, help="the separator whose stems it learns (stems.model)")
    ap.add_argument("--tool", required=True, help="kv6-models-tool")
    ap.add_argument("--out", required=True)
    ap.add_argument("--small", action="store_true")
    ap.add_argument("--close", type=int, default=600, help="close-mic clips")
    ap.add_argument("--stereo", type=int, default=1000, help="stereo clips (each gives two training clips)")
    ap.add_argument("--dry", type=int, default=1000, help="dry buses with the separator's stems")
    ap.add_argument("--alone", type=int, default=1200,
                    help="clips of isolated stems (each gives two: as they are and the separator's stems of their mix)")
    ap.add_argument("--epochs", type=int, default=8)
    ap.add_argument("--separated-hit-weight", type=float, default=8.0,
                    help="the onset loss's weight of a hit in the separator's stems (8 in true stems)")
    ap.add_argument("--rate", type=float, default=4e-4)
    ap.add_argument("--seed", type=int, default=1128)
    ap.add_argument("--workers", type=int, default=4, help="processes that make the clips")
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--checkpoint", help="folder for a checkpoint after every epoch; a run resumes from it")
    ap.add_argument("--no-separated-twins", action="store_true",
                    help="stereo and isolated clips without the separator's stems of their mix")
    ap.add_argument("--stem-bleed", type=float, default=0.0,
                    help="the share of stereo clips whose true stems hear the rest of the mix 18-40 dB down")
    ap.add_argument("--soundfonts", help="a SoundFont manifest (soundfont.py) whose kits train too")
    ap.add_argument("--sf2-root", default=soundfont.SF2_ROOT)
    ap.add_argument("--minutes", type=float, default=0.0,
                    help="no epoch starts once another would end past this many minutes of tuning (0: no bound)")
    a = ap.parse_args()
    began = time.monotonic()
    import torch
    torch.manual_seed(a.seed)
    torch.set_num_threads(a.threads)

    groups = drums.synthetic_samples(6 if a.small else 12, a.seed)
    if not a.small:
        groups.update(drums.load_samples(a.root, drums.read_manifest(a.manifest)))
    soundfont_rows = drums.read_manifest(a.soundfonts) if a.soundfonts and not a.small else []
    groups.update(soundfont.load_samples(a.sf2_root, soundfont_rows) if soundfont_rows else {})
    kits = sorted({kit for _, kit, _ in groups.values()})
    train_kits = [k for k in kits if k not in drums.HELD_OUT and k not in drums.VALIDATION]
    kit_model._POOL["groups"] = _POOL["groups"] = groups
    _POOL["tool"], _POOL["stems"] = a.tool, a.stems
    _POOL["twins"], _POOL["bleed"] = not a.no_separated_twins, a.stem_bleed
    close, stereo, dry, alone = (4, 4, 2, 2) if a.small else (a.close, a.stereo, a.dry, a.alone)
    jobs = [("close", a.seed, i, train_kits) for i in range(close)]
    jobs += [("stereo", a.seed, 100000 + i, train_kits) for i in range(stereo)]
    jobs += [("dry", a.seed, 200000 + i, train_kits) for i in range(dry)]
    jobs += [("alone", a.seed, 300000 + i, train_kits) for i in range(alone)]
    data = training_clips(jobs, 1 if a.small else a.workers)
    # Which of a job's clips are the separator's (in _clip's order), whose hits may weigh
    # otherwise in the onset loss.
    twins = [False, True] if _POOL["twins"] else [False]
    separated_of = {"close": [False], "stereo": twins, "dry": [True], "alone": twins}
    hit_weights = torch.tensor([a.separated_hit_weight if sep else 8.0 for j in jobs for sep in separated_of[j[0]]])
    assert len(hit_weights) == len(data)
    clips = len(data)
    print(f"{clips} clips made ({close} close-mic, {stereo} stereo, {dry} dry buses, {alone} isolated; separator twins "
          f"{'on' if _POOL['twins'] else 'off'})", flush=True)

    net, cfg, offsets, scales = load_blob(torch, a.start)
    valid = [k for k in drums.VALIDATION if k in kits]
    valid_feats = validation_features(groups, valid[0], a.seed, 8, a.tool, a.stems) if valid and not a.small else []
    epochs = 1 if a.small else a.epochs
    opt = torch.optim.Adam(net.parameters(), lr=a.rate)
    sched = torch.optim.lr_scheduler.CosineAnnealingLR(opt, epochs * ((clips + 7) // 8))
    X = torch.from_numpy(np.stack([f for f, _ in data]))  # float16, normalised per batch
    T = [torch.from_numpy(np.stack([t[j] for _, t in data])) for j in range(4)]
    del data
    off_t = torch.from_numpy(offsets)[None, None, :, None]
    scale_t = torch.from_numpy(scales)[None, None, :, None]
    first = 0
    best = {"f": -1.0, "epoch": 0, "net": None, "history": []}
    saved = os.path.join(a.checkpoint, "kit-tune-checkpoint.pt") if a.checkpoint else None
    if saved and os.path.exists(saved):
        state = torch.load(saved)
        net.load_state_dict(state["net"])
        opt.load_state_dict(state["opt"])
        sched.load_state_dict(state["sched"])
        first = state["epoch"]
        best = state["best"]
        print(f"resuming after epoch {first}", flush=True)
    longest = 0.0
    for epoch in range(first, epochs):
        elapsed = (time.monotonic() - began) / 60.0
        if a.minutes > 0 and epoch > first and elapsed + longest > a.minutes:
            print(f"stopping before epoch {epoch + 1}: {elapsed:.1f} of {a.minutes} minutes", flush=True)
            break
        epoch_began = time.monotonic()
        net.train()
        order = torch.from_numpy(np.random.default_rng([a.seed, 1000 + epoch]).permutation(clips))
        gen = torch.Generator().manual_seed(a.seed * 1000 + epoch)
        total = 0.0
        for s in range(0, clips, 8):
            idx = order[s:s + 8]
            x = (X[idx].float() - off_t) / scale_t
            logits, vel, hat, off = net(x + kit_model.equaliser(torch, gen, len(idx), scales))
            on, v, o, m = (t[idx] for t in T)
            loss = torch.nn.functional.binary_cross_entropy_with_logits(
                logits, on, pos_weight=hit_weights[idx][:, None, None].expand(-1, 1, 6))
            denom = m.sum().clamp(min=1)
            loss = loss + ((vel - v) ** 2 * m).sum() / denom + ((off - o) ** 2 * m).sum() / denom
            opt.zero_grad()
            loss.backward()
            opt.step()
            sched.step()
            total += float(loss)
        net.eval()
        f = -1.0
        if valid_feats:
            runs = validation_runs(torch, net, offsets, scales, valid_feats)
            f = round(pooled_f(runs, choose_thresholds(runs)), 4)
        best["history"].append(f)
        if f > best["f"] or best["net"] is None:
            best.update(f=f, epoch=epoch + 1, net={k: v.clone() for k, v in net.state_dict().items()})
        longest = max(longest, (time.monotonic() - epoch_began) / 60.0)
        print(f"epoch {epoch + 1}/{epochs} loss {total:.3f} validation pooled F {f}", flush=True)
        if saved:
            os.makedirs(a.checkpoint, exist_ok=True)
            torch.save({"net": net.state_dict(), "opt": opt.state_dict(), "sched": sched.state_dict(),
                        "epoch": epoch + 1, "best": best}, saved + ".new")
            os.replace(saved + ".new", saved)
    net.load_state_dict(best["net"])
    thresholds = exported_thresholds(torch, net, offsets, scales, valid_feats)
    os.makedirs(a.out, exist_ok=True)
    size = kit_model.export(os.path.join(a.out, "kit.model"), net, cfg, offsets, scales,
                            kit_model.header_thresholds(thresholds), provenance(a.manifest))
    lanes, other = kit_model.lane_groups_of(groups, {"synthetic"})
    chans, _ = kit_model.make_clip(np.random.default_rng([a.seed, 99999]), lanes, other, 1.0)
    logits, vel, off, hat = kit_model.reference(torch, net, offsets, scales, chans, thresholds)
    kit_model.write_reference(os.path.join(a.out, "kit-reference.bin"), chans, logits, vel, off, hat,
                              kit_model.pick(logits, vel, off, thresholds))
    figures = {"thresholds": [round(t, 3) for t in thresholds],
               "header_thresholds": [round(t, 3) for t in kit_model.header_thresholds(thresholds)], "config": cfg,
               "bytes": size, "tuned_from_sha256": sha256_of(a.start), "separator_sha256": sha256_of(a.stems),
               "clips": {"close": close, "stereo": stereo, "dry": dry, "alone": alone, "training": clips}, "epochs": epochs,
               "separated_hit_weight": a.separated_hit_weight,
               "separated_twins": _POOL["twins"], "stem_bleed": a.stem_bleed, "epochs_run": len(best["history"]),
               "soundfonts": sorted({(r[3], r[4], r[5]) for r in soundfont_rows}), "chosen_epoch": best["epoch"], "validation_pooled_f_by_epoch": best["history"], "rate": a.rate,
               "seed": a.seed, "training_kits": train_kits}
    held_out_figures(torch, net, offsets, scales, thresholds, groups, a.tool, a.stems, figures)
    with open(os.path.join(a.out, "kit-figures.json"), "w") as f:
        json.dump(figures, f, indent=1)


if __name__ == "__main__":
    main()
