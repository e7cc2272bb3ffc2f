"""Model 1 of the kit classifier (the frame network that NetRuntime runs): training clips,
the network in torch, the export as the program's model-1 blob ("kit.model") and the
reference stream that `kv6-models-tool kit-check` runs through NetRuntime.

The network is the program's streaming shape: 8 channels (the mix and seven stems) x 84
log-mel bands every 441 samples, causal 3 x 3 convolutions (stride 2 along the bands, ReLU),
a projection with ReLU, GRU layers (torch's gate order is the program's: reset, update,
candidate) and the heads 0 onset logits, 1 velocities, 2 hat openness, 3 timing offsets.

Clips: the lane drums of one kit (classes 0-5 of drums.py) as six close-mic stems with the
kit's other drums as bleed, a seventh stem of percussion no lane is for (class 6), their sum
as the mix; targets from the clip's own hit list. Seeded throughout.
"""
import argparse
import hashlib
import json
import os
import struct
import sys

import numpy as np

import drums

RATE = 44100
HOP = 441
FRAME = 2048
BANDS = 84
LANES = 6
LANE_NAMES = ["kick", "snare", "hh", "toms", "ride", "crash"]
MAGIC = 0x314D564B  # "KVM1", ModelFormat.h
DOMAIN = "realtime_good"


def mel_bands():
    """The band weights of MelFrontEnd (float32, HTK mel, unit sum): [84, 1025]."""
    bins = FRAME // 2 + 1
    bin_hz = np.arange(bins) * 22050.0 / 1024.0
    bin_hz[-1] = 22050.0
    mel = 31.748414402145066 + np.arange(BANDS + 2) * 3891.588907338034 / 85.0
    point = 700.0 * (10.0 ** (mel / 2595.0) - 1.0)
    w = np.zeros((BANDS, bins))
    for j in range(BANDS):
        lo, c, hi = point[j], point[j + 1], point[j + 2]
        rising = (bin_hz - lo) / max(1e-9, c - lo)
        falling = (hi - bin_hz) / max(1e-9, hi - c)
        row = np.maximum(0.0, np.minimum(rising, falling))
        s = row.sum()
        w[j] = row / s if s > 0 else 0.0
    return w.astype(np.float32).astype(np.float64)


MEL = mel_bands()
WINDOW = (0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(FRAME) / FRAME)).astype(np.float32)


def log_mel(channels):
    """[8, n] float32 stream -> [frames, 8, 84] log10 band energies as NetRuntime computes them:
    frame k centred on sample k * 441, mirrored before sample 0, frames while the stream holds
    sample k * 441 + 1023."""
    n = channels.shape[1]
    frames = (n - 1024) // HOP + 1 if n >= 1024 else 0
    pad = np.concatenate([channels[:, 1:1025][:, ::-1], channels], axis=1)  # index s + 1024
    out = np.zeros((frames, channels.shape[0], BANDS), dtype=np.float32)
    idx = np.arange(FRAME)
    for start in range(0, frames, 256):
        ks = np.arange(start, min(frames, start + 256))
        seg = pad[:, ks[:, None] * HOP + idx[None, :]]  # [8, k, 2048]
        spec = np.fft.rfft(seg.astype(np.float32) * WINDOW, axis=-1)
        power = (spec.real.astype(np.float32) ** 2 + spec.imag.astype(np.float32) ** 2).astype(np.float64)
        e = 1e-8 + power @ MEL.T
        out[ks] = np.transpose(np.log10(e), (1, 0, 2)).astype(np.float32)
    return out


def make_clip(rng, lane_groups, other_groups, seconds, train=False):
    """One clip: [8, n] channels, hits [(lane, sample, velocity)]. A training clip plays the
    rare lanes (toms, crash) more often, may switch between two toms of the kit and now and
    then puts the kit in a room (heard in the mix and, quieter, in the close mics); the
    figures' clips keep the plain draw."""
    n = int(seconds * RATE)
    stems = np.zeros((7, n))
    hits = []
    tempo = rng.uniform(70, 180)
    step = 60.0 / tempo / 4 * RATE  # sixteenths
    for lane in range(LANES):
        groups = lane_groups.get(lane)
        if not groups:
            continue
        density = ([0.25, 0.2, 0.5, 0.16, 0.25, 0.12] if train else [0.25, 0.2, 0.5, 0.08, 0.25, 0.05])[lane]
        density *= rng.uniform(0.3, 1.5)
        group = groups[int(rng.integers(len(groups)))]
        second = groups[int(rng.integers(len(groups)))] if train else group
        t = rng.uniform(0, step)
        while t < n - 2000:
            if rng.random() < density:
                v = float(rng.uniform(0.1, 1.0)) if rng.random() > 0.15 else float(rng.uniform(0.03, 0.15))
                g = second if train and rng.random() < 0.3 else group
                x = g[int(rng.integers(len(g)))]
                pos = int(t + rng.normal(0, 0.01 * step))
                pos = max(0, min(n - 1, pos))
                m = min(len(x), n - pos)
                stems[lane, pos:pos + m] += v * x[:m]
                hits.append((lane, pos, v))
                if rng.random() < 0.04 and pos + 2000 < n:  # a flam
                    p2 = pos + int(rng.uniform(900, 1800))
                    m2 = min(len(x), n - p2)
                    stems[lane, p2:p2 + m2] += 0.5 * v * x[:m2]
                    hits.append((lane, p2, 0.5 * v))
            t += step
    for _ in range(int(rng.integers(0, 4))):  # percussion for no lane
        if not other_groups:
            break
        group = other_groups[int(rng.integers(len(other_groups)))]
        x = group[int(rng.integers(len(group)))]
        pos = int(rng.integers(0, n - 1))
        m = min(len(x), n - pos)
        stems[6, pos:pos + m] += rng.uniform(0.05, 0.6) * x[:m]
    gains = 10 ** (rng.uniform(-12, 0, size=7) / 20)
    stems *= gains[:, None]
    hits = [(l, p, v * gains[l]) for l, p, v in hits]
    mix = stems.sum(axis=0)
    # Close mics hear the rest of the kit 20-40 dB down.
    bleed = 10 ** (rng.uniform(-40, -20, size=7) / 20)
    mics = stems + bleed[:, None] * (mix[None, :] - stems)
    if train and rng.random() < 0.5:
        # A room: decaying noise of 0.15-0.9 s (RT60), 6-24 dB under the kit in the mix and
        # another 10-20 dB under it in the close mics.
        rt = rng.uniform(0.15, 0.9)
        tt = np.arange(int(min(1.0, rt) * RATE)) / RATE
        ir = rng.normal(0, 1, size=len(tt)) * 10 ** (-3 * tt / rt)
        ir[: int(rng.uniform(0.003, 0.02) * RATE)] = 0  # the first reflection's delay
        ir /= np.sqrt(np.sum(ir ** 2)) + 1e-12
        size = 1 << int(np.ceil(np.log2(n + len(ir))))
        room = np.fft.irfft(np.fft.rfft(mix, size) * np.fft.rfft(ir, size), size)[:n] * 10 ** (rng.uniform(-24, -6) / 20)
        mix = mix + room
        mics += room[None, :] * 10 ** (rng.uniform(-20, -10, size=(7, 1)) / 20)
    mics += rng.normal(0, 10 ** (rng.uniform(-90, -60) / 20), size=mics.shape)
    chans = np.concatenate([mix[None, :], mics], axis=0)
    peak = np.max(np.abs(chans))
    if peak > 1.0:
        chans /= peak
        hits = [(l, p, v / peak) for l, p, v in hits]
    return chans.astype(np.float32), hits


def targets(hits, frames):
    """Per frame: onset [frames, 6] (1 at the hit's frame, 0.5 beside it), velocity and
    offset with their masks."""
    onset = np.zeros((frames, LANES), dtype=np.float32)
    vel = np.zeros((frames, LANES), dtype=np.float32)
    off = np.zeros((frames, LANES), dtype=np.float32)
    mask = np.zeros((frames, LANES), dtype=np.float32)
    for lane, pos, v in hits:
        k = int(round(pos / HOP))
        if k >= frames:
            continue
        for d, w in ((-1, 0.3), (1, 0.3)):
            if 0 <= k + d < frames:
                onset[k + d, lane] = max(onset[k + d, lane], w)
        onset[k, lane] = 1.0
        vel[k, lane] = min(1.0, v)
        off[k, lane] = pos / HOP - k
        mask[k, lane] = 1.0
    return onset, vel, off, mask


def build_net(torch, cfg):
    nn = torch.nn

    class Net(nn.Module):
        def __init__(self):
            super().__init__()
            chans = [8] + cfg["conv"]
            self.convs = nn.ModuleList(
                [nn.Conv2d(chans[j], chans[j + 1], 3, stride=(1, 2), padding=(0, 1)) for j in range(len(cfg["conv"]))])
            bins = BANDS
            for _ in cfg["conv"]:
                bins = (bins - 1) // 2 + 1
            self.bins = bins
            self.proj = nn.Linear(cfg["conv"][-1] * bins, cfg["proj"])
            self.gru = nn.GRU(cfg["proj"], cfg["hidden"], num_layers=cfg["layers"], batch_first=True)
            h = cfg["hidden"]
            self.heads = nn.ModuleList([nn.Linear(h, 6), nn.Linear(h, 6), nn.Linear(h, 1), nn.Linear(h, 6),
                                        nn.Linear(h, 1)])

        def forward(self, x):  # x [B, T, 8, 84] normalised
            y = x.permute(0, 2, 1, 3)  # [B, C, T, F]
            for conv in self.convs:
                y = torch.relu(conv(torch.nn.functional.pad(y, (0, 0, 2, 0))))  # causal in time
            b, c, t, f = y.shape
            y = y.permute(0, 2, 1, 3).reshape(b, t, c * f)
            y = torch.relu(self.proj(y))
            y, _ = self.gru(y)
            return [head(y) for head in self.heads[:4]]

    return Net()


SOURCES = ["drums.py", "kit_model.py", "../physical-models/corpus.py"]


def provenance(manifest_path):
    """The SHA-256 of the manifest and of the trainer's sources, as the header names them."""
    here = os.path.dirname(os.path.abspath(__file__))
    with open(manifest_path, "rb") as f:
        manifest = hashlib.sha256(f.read()).hexdigest()
    sources = hashlib.sha256(b"".join(open(os.path.join(here, n), "rb").read() for n in SOURCES)).hexdigest()
    return manifest, sources


def export(path, net, cfg, offsets, scales, thresholds, origin):
    """The program's model-1 blob: magic, header length, header text, float32 tensors."""
    tensors = []
    for j, conv in enumerate(net.convs):
        tensors.append((f"conv{j}.weight", conv.weight))
        tensors.append((f"conv{j}.bias", conv.bias))
    tensors += [("projection.weight", net.proj.weight), ("projection.bias", net.proj.bias)]
    for l in range(cfg["layers"]):
        tensors += [(f"gru{l}.input_weight", getattr(net.gru, f"weight_ih_l{l}")),
                    (f"gru{l}.hidden_weight", getattr(net.gru, f"weight_hh_l{l}")),
                    (f"gru{l}.input_bias", getattr(net.gru, f"bias_ih_l{l}")),
                    (f"gru{l}.hidden_bias", getattr(net.gru, f"bias_hh_l{l}"))]
    for h, head in enumerate(net.heads):
        tensors += [(f"head{h}.weight", head.weight), (f"head{h}.bias", head.bias)]
    lists = lambda v: "[" + ", ".join(repr(float(np.float32(x))) for x in v) + "]"
    entries = ",\n    ".join('{"name": "%s", "dims": [%s]}' % (n, ", ".join(str(d) for d in t.shape))
                             for n, t in tensors)
    header = (
        '{"domain": "%s", "manifest_sha256": "%s", "sources_sha256": "%s", "input_channels": 8, "input_bins": 84, "projection_width": %d, "recurrent_width": %d, '
        '"recurrent_layers": %d, "final_bins": %d, "streaming": true, "conv_channels": [%s], "conv_lookahead": [%s], '
        '"feature_offsets": %s, "feature_scales": %s,\n "thresholds": {%s},\n "tensors": [\n    %s]}'
        % (DOMAIN, origin[0], origin[1], cfg["proj"], cfg["hidden"], cfg["layers"], net.bins, ", ".join(str(c) for c in cfg["conv"]),
           ", ".join("0" for _ in cfg["conv"]), lists(offsets), lists(scales),
           ", ".join('"%s": %.3f' % (LANE_NAMES[l], thresholds[l]) for l in range(LANES)), entries))
    # "{"name":" is the tensor opener; keep it exactly eight bytes.
    header = header.replace('{"name": "', '{"name":"')
    text = header.encode()
    blob = bytearray(struct.pack("<II", MAGIC, len(text)) + text)
    for _, t in tensors:
        blob += t.detach().numpy().astype("<f4").tobytes()
    with open(path, "wb") as f:
        f.write(blob)
    return len(blob)


def reference(torch, net, offsets, scales, chans, thresholds):
    """The trainer's outputs for a fixed stream, as NetRuntime should give them, and the hits
    of its peak picking."""
    feats = (log_mel(chans) - offsets[None, :, None]) / scales[None, :, None]
    with torch.no_grad():
        outs = net(torch.from_numpy(feats[None]))
    logits, vel, hat, off = [o[0].numpy().astype(np.float32) for o in outs]
    return logits, vel, off, hat[:, 0]


def write_reference(path, chans, logits, vel, off, hat, hits):
    """"KV6R", version 1, samples, frames, hits; the channels; 19 outputs a frame; per hit
    lane, position (samples) and velocity as float32."""
    with open(path, "wb") as f:
        f.write(struct.pack("<4sIIII", b"KV6R", 1, chans.shape[1], logits.shape[0], len(hits)))
        f.write(chans.astype("<f4").tobytes())
        for k in range(logits.shape[0]):
            f.write(np.concatenate([logits[k], vel[k], off[k], [hat[k]]]).astype("<f4").tobytes())
        for lane, pos, v in sorted(hits, key=lambda h: (h[1], h[0])):
            f.write(np.array([lane, pos, v], dtype="<f4").tobytes())


def pick(logits, vel, off, thresholds):
    """NetRuntime's peak picking: frame k - 1 is a hit of its lane when its probability is at
    least the threshold, above frame k - 2's (0 before the stream) and not below frame k's,
    at least 2 frames after the lane's last hit; the offset moves it by up to half a hop."""
    p = (1 / (1 + np.exp(-logits.astype(np.float32)))).astype(np.float32)
    hits = []
    for l in range(LANES):
        last = -1000
        for k in range(1, len(p)):
            c = k - 1
            before = p[c - 1, l] if c >= 1 else np.float32(0)
            if p[c, l] >= np.float32(thresholds[l]) and p[c, l] > before and p[c, l] >= p[k, l] and c - last >= 2:
                last = c
                pos = int(np.floor((c + float(np.clip(off[c, l], -0.5, 0.5))) * HOP + 0.5))
                hits.append((l, pos, float(min(1.0, max(0.02, float(vel[c, l]))))))
    return hits


def score(found, truth, tol=441):
    """Per lane (tp, fp, fn, |errors| ms, (velocity, true velocity) pairs)."""
    res = []
    for l in range(LANES):
        f = sorted([(p, v) for ll, p, v in found if ll == l])
        t = sorted([(p, v) for ll, p, v in truth if ll == l])
        used = [False] * len(f)
        tp, errs, vels = 0, [], []
        for p, v in t:
            best, bi = None, -1
            for i, (q, w) in enumerate(f):
                if not used[i] and abs(q - p) <= tol and (best is None or abs(q - p) < best):
                    best, bi = abs(q - p), i
            if bi >= 0:
                used[bi] = True
                tp += 1
                errs.append(best / RATE * 1000)
                vels.append((f[bi][1], v))
        res.append((tp, len(f) - tp, len(t) - tp, errs, vels))
    return res


def evaluate(torch, net, offsets, scales, thresholds, groups, kit, seed, clips=20):
    """Per-lane and pooled F at +-10 ms, median |timing error| (ms) and velocity correlation
    on seeded clips of one kit."""
    lanes, other = lane_groups_of(groups, {kit})
    per = np.zeros((LANES, 3))
    errs, vels = [], []
    for i in range(clips):
        chans, truth = make_clip(np.random.default_rng([seed, 50000 + i]), lanes, other, 3.0)
        lg, vl, of, _ = reference(torch, net, offsets, scales, chans, thresholds)
        for l, (tp, fp, fn, e, v) in enumerate(score(pick(lg, vl, of, thresholds), truth)):
            per[l] += (tp, fp, fn)
            errs += e
            vels += v
    f = lambda tp, fp, fn: round(2 * tp / max(1, 2 * tp + fp + fn), 3)
    out = {"f": {LANE_NAMES[l]: f(*per[l]) for l in range(LANES) if per[l].sum() > 0}}
    out["pooled_f"] = f(*per.sum(axis=0))
    out["median_error_ms"] = round(float(np.median(errs)), 2) if errs else None
    out["velocity_correlation"] = round(float(np.corrcoef(np.array(vels).T)[0, 1]), 3) if len(vels) > 2 else None
    out["true_hits"] = int(per[:, 0].sum() + per[:, 2].sum())
    return out


# The classifier applies the header's threshold plus these per lane (the snare's and the
# toms' margins, KitClassifier::effectiveThresholds); the header carries what gives the
# chosen threshold.
LANE_MARGINS = {1: -0.1, 3: 0.25}


def header_thresholds(effective):
    return [t - LANE_MARGINS.get(l, 0.0) for l, t in enumerate(effective)]


def choose_thresholds(torch, net, offsets, scales, groups, kits, seed, clips=10):
    """Per lane the threshold of the best F on clips of the validation kit (seeds apart from
    the figures' clips), as the classifier applies it: toms from 0.3, so that the header's
    value stays at least 0.05."""
    lanes, other = lane_groups_of(groups, set(kits))
    runs = []
    for i in range(clips):
        chans, truth = make_clip(np.random.default_rng([seed, 70000 + i]), lanes, other, 3.0)
        lg, vl, of, _ = reference(torch, net, offsets, scales, chans, [0.5] * LANES)
        runs.append((lg, vl, of, truth))
    best = []
    for l in range(LANES):
        scores = []
        for t in np.arange(0.3 if l == 3 else 0.2, 0.96, 0.05):
            th = [1.1] * LANES
            th[l] = float(t)
            tp = fp = fn = 0
            for lg, vl, of, truth in runs:
                r = score(pick(lg, vl, of, th), truth)[l]
                tp, fp, fn = tp + r[0], fp + r[1], fn + r[2]
            scores.append((2 * tp / max(1, 2 * tp + fp + fn), -abs(t - 0.5), float(t)))
        best.append(round(max(scores)[2], 2))
    return best


def lane_groups_of(groups, kits):
    lanes, other = {}, []
    for name, (c, kit, xs) in groups.items():
        if kit not in kits:
            continue
        if c < LANES:
            lanes.setdefault(c, []).append(xs)
        else:
            other.append(xs)
    return lanes, other


_POOL = {}


def _training_clip(job):
    """One seeded training clip's features and targets (run in the generator's workers)."""
    seed, i, train_kits = job
    groups = _POOL["groups"]
    crng = np.random.default_rng([seed, i])
    kit = train_kits[int(crng.integers(len(train_kits)))]
    lanes, other = lane_groups_of(groups, {kit, "synthetic"} if kit != "synthetic" else {"synthetic"})
    chans, hits = make_clip(crng, lanes, other, 3.0, train=True)
    f = log_mel(chans)
    return f, targets(hits, f.shape[0])


def training_clips(groups, seed, clips, train_kits, workers):
    """The clips in index order whatever the number of workers (each has its own seed)."""
    _POOL["groups"] = groups
    jobs = [(seed, i, train_kits) for i in range(clips)]
    if workers <= 1:
        return [_training_clip(j) for j in jobs]
    import multiprocessing
    with multiprocessing.get_context("fork").Pool(workers) as pool:
        return pool.map(_training_clip, jobs, chunksize=8)


def equaliser(torch, gen, batch, scales):
    """A random smooth EQ per clip and channel in the log-band domain (tilt and one bell of up
    to +-6 dB); zero mean across the bands, so the hit's level and velocity stay."""
    band = torch.linspace(-1.0, 1.0, BANDS)
    tilt = (torch.rand(batch, 1, 8, 1, generator=gen) * 2 - 1) * 0.6 * band
    centre = torch.rand(batch, 1, 8, 1, generator=gen) * 2 - 1
    width = 0.1 + 0.3 * torch.rand(batch, 1, 8, 1, generator=gen)
    bell = (torch.rand(batch, 1, 8, 1, generator=gen) * 2 - 1) * 0.6 * torch.exp(-((band - centre) / width) ** 2)
    curve = tilt + bell
    curve = curve - curve.mean(dim=-1, keepdim=True)
    return curve / torch.from_numpy(scales)[None, None, :, None]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--root", default=drums.HYDROGEN_ROOT)
    ap.add_argument("--out", required=True)
    ap.add_argument("--small", action="store_true")
    ap.add_argument("--clips", type=int, default=2000)
    ap.add_argument("--epochs", type=int, default=20)
    ap.add_argument("--seed", type=int, default=127)
    ap.add_argument("--workers", type=int, default=4, help="processes that make the clips")
    ap.add_argument("--checkpoint", help="folder for a checkpoint after every epoch; a run resumes from it")
    a = ap.parse_args()
    import torch
    torch.manual_seed(a.seed)
    torch.set_num_threads(4)
    rng = np.random.default_rng(a.seed)
    cfg = {"conv": [32, 64, 64], "proj": 256, "hidden": 192, "layers": 2}

    groups = drums.synthetic_samples(6 if a.small else 12, a.seed)
    if not a.small:
        rows = drums.read_manifest(a.manifest)
        groups.update(drums.load_samples(a.root, rows))
    kits = sorted({kit for _, kit, _ in groups.values()})
    train_kits = [k for k in kits if k not in drums.HELD_OUT and k not in drums.VALIDATION]
    clips = 12 if a.small else a.clips
    data = training_clips(groups, a.seed, clips, train_kits, 1 if a.small else a.workers)
    print(f"{clips} clips made", flush=True)
    allf = np.concatenate([f for f, _ in data])
    offsets = allf.mean(axis=(0, 2)).astype(np.float32)
    scales = (allf.std(axis=(0, 2)) + 1e-3).astype(np.float32)
    del allf

    net = build_net(torch, cfg)
    opt = torch.optim.Adam(net.parameters(), lr=2e-3)
    epochs = 1 if a.small else a.epochs
    sched = torch.optim.lr_scheduler.CosineAnnealingLR(opt, epochs * ((clips + 7) // 8))
    X = torch.from_numpy(np.stack([(f - offsets[None, :, None]) / scales[None, :, None] for f, _ in data]))
    T = [torch.from_numpy(np.stack([t[j] for _, t in data])) for j in range(4)]
    del data
    pos_weight = torch.full((6,), 8.0)
    first = 0
    saved = os.path.join(a.checkpoint, "kit-checkpoint.pt") if a.checkpoint else None
    if saved and os.path.exists(saved):
        state = torch.load(saved)
        net.load_state_dict(state["net"])
        opt.load_state_dict(state["opt"])
        sched.load_state_dict(state["sched"])
        first = state["epoch"]
        print(f"resuming after epoch {first}", flush=True)
    for epoch in range(first, epochs):
        order = torch.from_numpy(np.random.default_rng([a.seed, 1000 + epoch]).permutation(clips))
        gen = torch.Generator().manual_seed(a.seed * 1000 + epoch)
        total = 0.0
        for s in range(0, clips, 8):
            idx = order[s:s + 8]
            logits, vel, hat, off = net(X[idx] + equaliser(torch, gen, len(idx), scales))
            on, v, o, m = (t[idx] for t in T)
            loss = torch.nn.functional.binary_cross_entropy_with_logits(logits, on, pos_weight=pos_weight)
            denom = m.sum().clamp(min=1)
            loss = loss + ((vel - v) ** 2 * m).sum() / denom + ((off - o) ** 2 * m).sum() / denom
            opt.zero_grad()
            loss.backward()
            opt.step()
            sched.step()
            total += float(loss)
        print(f"epoch {epoch + 1}/{epochs} loss {total:.3f}", flush=True)
        if saved:
            os.makedirs(a.checkpoint, exist_ok=True)
            torch.save({"net": net.state_dict(), "opt": opt.state_dict(), "sched": sched.state_dict(),
                        "epoch": epoch + 1}, saved + ".new")
            os.replace(saved + ".new", saved)
    net.eval()
    # The hat head is not trained (the samples' names do not tell open from closed): it gives
    # -1, the record's "no openness", rather than an untrained value.
    with torch.no_grad():
        net.heads[2].weight.zero_()
        net.heads[2].bias.fill_(-1.0)
    thresholds = [0.5] * LANES
    if not a.small:
        thresholds = choose_thresholds(torch, net, offsets, scales, groups, drums.VALIDATION, a.seed)
    os.makedirs(a.out, exist_ok=True)
    size = export(os.path.join(a.out, "kit.model"), net, cfg, offsets, scales, header_thresholds(thresholds),
                  provenance(a.manifest))
    # The reference stream: a validation-style clip of the synthetic drums (any kit would do).
    lanes, other = lane_groups_of(groups, {"synthetic"})
    chans, truth = make_clip(np.random.default_rng([a.seed, 99999]), lanes, other, 1.0)
    logits, vel, off, hat = reference(torch, net, offsets, scales, chans, thresholds)
    write_reference(os.path.join(a.out, "kit-reference.bin"), chans, logits, vel, off, hat,
                    pick(logits, vel, off, thresholds))
    figures = {"thresholds": [round(t, 3) for t in thresholds],
               "header_thresholds": [round(t, 3) for t in header_thresholds(thresholds)], "config": cfg, "bytes": size, "clips": clips, "epochs": epochs, "training_kits": train_kits}
    # The validation kit, and the held-out kits (evaluation only: read after the fit, they
    # choose nothing), through the program's peak picking.
    for label, names in (("validation", drums.VALIDATION), ("held_out", drums.HELD_OUT)):
        for kit in names:
            if kit in kits:
                figures.setdefault(label, {})[kit] = evaluate(torch, net, offsets, scales, thresholds, groups, kit,
                                                              a.seed)
    with open(os.path.join(a.out, "kit-figures.json"), "w") as f:
        json.dump(figures, f, indent=1)
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
