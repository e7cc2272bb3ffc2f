#!/usr/bin/env python3
"""Trains the hit classifier's tables (conv 16/32/48/64, dense 96, seven prototypes) and
writes the program's table file, the equivalence reference and the report's figures.

Examples are 10,240-sample windows with the onset at sample 1,411 as the program cuts them,
made from the drum samples (drums.py) with a close mic's variations: the kit's other drums
as bleed, the tail of an earlier hit, noise, EQ, room, clipping, a few ms of onset error.
Class 6 ("other") is percussion no lane is for, and windows whose mark lies 16-80 ms after
the hit's attack (the shifted attempts of the program look for the hit earlier) or in its
tail. Every random draw comes from seeded generators; torch runs on 4 threads.

  hit_classifier.py --manifest M --root R --out DIR [--small] [--epochs E] [--examples N]
"""
import argparse
import hashlib
import json
import multiprocessing
import os
import struct
import sys
import time

import numpy as np
from scipy.signal import fftconvolve

import drums
import hitfeatures as hf

TABLE_MAGIC = b"KV6HITC\0"
REF_MAGIC = b"KV6HREF\0"
VERSION = 1
SHAPES = [(16 * 2 * 9,), (16,), (32 * 16 * 9,), (32,), (48 * 32 * 9,), (48,), (64 * 48 * 9,), (64,), (96,),
          (96 * 1280,), (7 * 96,)]
SOURCES = ["drums.py", "hitfeatures.py", "hit_classifier.py", "../physical-models/corpus.py"]


# ---- examples --------------------------------------------------------------------------

def smooth_eq(rng, n):
    """A random low shelf, high shelf and bell as a magnitude over rfft bins of n."""
    f = np.fft.rfftfreq(n, 1.0 / drums.RATE)
    f = np.maximum(f, 1.0)
    g = np.zeros_like(f)
    lo, hi = rng.uniform(60, 500), rng.uniform(1500, 12000)
    g += rng.uniform(-10, 8) / (1.0 + (f / lo) ** 2)
    g += rng.uniform(-12, 6) / (1.0 + (hi / f) ** 2)
    centre, width = rng.uniform(150, 8000), rng.uniform(0.3, 1.5)
    g += rng.uniform(-8, 8) * np.exp(-0.5 * (np.log2(f / centre) / width) ** 2)
    return 10.0 ** (g / 20.0)


def colour(rng, x):
    spec = np.fft.rfft(x)
    return np.fft.irfft(spec * smooth_eq(rng, len(x)), len(x))


def room(rng, x):
    tau = rng.uniform(0.02, 0.35)
    n = int(4 * tau * drums.RATE)
    ir = rng.standard_normal(n) * np.exp(-np.arange(n) / (tau * drums.RATE))
    ir = colour(rng, ir)
    ir /= np.sqrt(np.sum(ir ** 2)) + 1e-12
    pre = int(rng.integers(40, 1200))
    wet = fftconvolve(x, ir)[:len(x)]
    wet = np.concatenate([np.zeros(pre), wet])[:len(x)]
    return x + rng.uniform(0.05, 0.6) * wet


def place(buf, x, at, gain):
    """Adds gain * x with its sample 0 at buf[at] (at may be negative)."""
    lo, hi = max(0, at), min(len(buf), at + len(x))
    if hi > lo:
        buf[lo:hi] += gain * x[lo - at:hi - at]


class Pool:
    """Samples by class: [(group, kit, layers)]."""

    def __init__(self, groups):
        self.by_class = {c: [] for c in range(7)}
        self.by_kit = {}
        for name, (c, kit, layers) in sorted(groups.items()):
            self.by_class[c].append((name, kit, layers))
            self.by_kit.setdefault(kit, []).append((name, c, layers))
        self.classes = [c for c in range(7) if self.by_class[c]]

    def draw(self, rng, c):
        name, kit, layers = self.by_class[c][int(rng.integers(len(self.by_class[c])))]
        return kit, layers[int(rng.integers(len(layers)))]

    def draw_from_kit(self, rng, kit, exclude=None):
        items = [i for i in self.by_kit[kit] if i[1] != exclude] or self.by_kit[kit]
        name, c, layers = items[int(rng.integers(len(items)))]
        return c, layers[int(rng.integers(len(layers)))]


def example(rng, pool, label):
    """One window (peak-normalised) of the given class."""
    n = hf.WINDOW
    buf = np.zeros(n)
    kind = "hit"
    c = label
    if label == 6:
        r = rng.uniform()
        if r < 0.25:
            kind = "late"
        elif r < 0.35:
            kind = "tail"
        if not pool.by_class[6]:
            kind = "late" if r < 0.7 else "tail"
        if kind != "hit":
            c = int(rng.choice([k for k in pool.classes if k != 6]))
    kit, x = pool.draw(rng, c)
    if kind == "hit":
        at = hf.ONSET + int(rng.integers(-100, 101))
    elif kind == "late":
        at = hf.ONSET - int(rng.integers(700, 3530))
    else:
        at = hf.ONSET - int(rng.integers(4400, 13000))
    x = x[:n - at] * rng.uniform(0.3, 1.0)
    if rng.uniform() < 0.8:
        x = colour(rng, x)
    if rng.uniform() < 0.5:
        x = room(rng, x)
    place(buf, x, at, 1.0)
    level = np.max(np.abs(buf)) + 1e-9
    # The kit's other drums, heard through this mic.
    kit_name = kit if kit in pool.by_kit else None
    for _ in range(int(rng.integers(0, 4))):
        if kit_name is None:
            break
        bc, b = pool.draw_from_kit(rng, kit_name)
        p = int(rng.integers(-8000, n))
        b = colour(rng, b[:n - p])
        gain = level * 10.0 ** (rng.uniform(-40, -12) / 20.0)
        place(buf, b, p, gain)
    # The tail of an earlier hit, sometimes louder than this one.
    if rng.uniform() < 0.35 and kit_name is not None:
        bc, b = pool.draw_from_kit(rng, kit_name)
        p = hf.ONSET - int(rng.integers(3000, 22000))
        b = colour(rng, b[:n - p])
        place(buf, b, p, level * 10.0 ** (rng.uniform(-20, 6) / 20.0))
    noise = colour(rng, rng.standard_normal(n)) * level * 10.0 ** (rng.uniform(-90, -45) / 20.0)
    buf += noise
    if rng.uniform() < 0.08:
        peak = np.max(np.abs(buf))
        buf = np.clip(buf * rng.uniform(1.5, 5.0) / peak, -1.0, 1.0)
    return buf


_POOL = None


def window_of(pool, seed, i, label):
    """Example i of a set: from its own seeded generator, peak-normalised, float32."""
    w = example(np.random.default_rng([seed, i]), pool, label)
    return hf.peak_normalised(w[None, :])[0].astype(np.float32)


def _features_of_one(job):
    return hf.features(window_of(_POOL, *job)[None, :])[0]


def make_set(pool, count, seed, workers=4):
    """The features of count windows, the classes in turn (shuffled), and their labels; the
    set does not depend on the number of workers."""
    global _POOL
    rng = np.random.default_rng(seed)
    labels = np.array([pool.classes[i % len(pool.classes)] for i in range(count)])
    rng.shuffle(labels)
    _POOL = pool
    jobs = [(seed, i, int(l)) for i, l in enumerate(labels)]
    with multiprocessing.get_context("fork").Pool(workers) as p:
        feats = np.stack(p.map(_features_of_one, jobs, chunksize=32))
    return feats, labels


# ---- network ---------------------------------------------------------------------------

def network(torch):
    nn = torch.nn

    class HitNet(nn.Module):
        def __init__(self):
            super().__init__()
            self.c1 = nn.Conv2d(2, 16, 3, stride=(2, 1), padding=1)
            self.c2 = nn.Conv2d(16, 32, 3, stride=(2, 1), padding=1)
            self.c3 = nn.Conv2d(32, 48, 3, stride=(2, 2), padding=1)
            self.c4 = nn.Conv2d(48, 64, 3, stride=(2, 2), padding=1)
            self.dense = nn.Linear(1280, 96)
            self.prototypes = nn.Parameter(torch.randn(7, 96))

        def embed(self, x):
            for c in (self.c1, self.c2, self.c3, self.c4):
                x = nn.functional.silu(c(x))
            x = nn.functional.avg_pool2d(x, kernel_size=(1, 3))
            x = self.dense(x.flatten(1))
            return x / x.norm(dim=1, keepdim=True).clamp_min(1e-12)

        def forward(self, x):
            e = self.embed(x)
            p = self.prototypes / self.prototypes.norm(dim=1, keepdim=True)
            return 14.0 * e @ p.t(), e

    return HitNet()


def train(torch, feats, labels, epochs, seed, log):
    torch.manual_seed(seed)
    net = network(torch)
    x = torch.from_numpy(feats)
    y = torch.from_numpy(labels.astype(np.int64))
    opt = torch.optim.Adam(net.parameters(), lr=2e-3, weight_decay=1e-5)
    steps = max(1, epochs * ((len(x) + 127) // 128))
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=3e-3, total_steps=steps)
    loss_fn = torch.nn.CrossEntropyLoss(label_smoothing=0.05)
    g = torch.Generator().manual_seed(seed)
    for epoch in range(epochs):
        net.train()
        order = torch.randperm(len(x), generator=g)
        total, started = 0.0, time.time()
        for i in range(0, len(x), 128):
            idx = order[i:i + 128]
            logits, _ = net(x[idx])
            loss = loss_fn(logits, y[idx])
            opt.zero_grad()
            loss.backward()
            opt.step()
            sched.step()
            total += float(loss) * len(idx)
        log(f"epoch {epoch + 1}/{epochs}: loss {total / len(x):.4f} ({time.time() - started:.0f} s)")
    net.eval()
    return net


def predict(torch, net, feats):
    with torch.no_grad():
        out = [net(torch.from_numpy(feats[i:i + 512])) for i in range(0, len(feats), 512)]
    logits = torch.cat([o[0] for o in out]).numpy()
    emb = torch.cat([o[1] for o in out]).numpy()
    return logits, emb


def per_class_accuracy(logits, labels):
    pred = logits.argmax(axis=1)
    rows = []
    for c in range(7):
        m = labels == c
        rows.append((int(m.sum()), float((pred[m] == c).mean()) if m.any() else float("nan")))
    return rows, float((pred == labels).mean())


# ---- export ----------------------------------------------------------------------------

def sources_hash():
    h = hashlib.sha256()
    for name in SOURCES:
        with open(os.path.join(drums.HERE, name), "rb") as f:
            h.update(f.read())
    return h.digest()


def table_parts(net):
    p = net.prototypes.detach()
    p = p / p.norm(dim=1, keepdim=True)
    parts = []
    for c in (net.c1, net.c2, net.c3, net.c4):
        parts += [c.weight.detach(), c.bias.detach()]
    parts += [net.dense.bias.detach(), net.dense.weight.detach(), p]
    return [np.ascontiguousarray(t.numpy(), dtype="<f4").reshape(-1) for t in parts]


def write_table(path, net, manifest_sha):
    parts = table_parts(net)
    for part, shape in zip(parts, SHAPES):
        assert part.shape == shape and np.all(np.isfinite(part))
    floats = np.concatenate(parts)
    body = TABLE_MAGIC + struct.pack("<II", VERSION, len(floats)) + manifest_sha + sources_hash() + floats.tobytes()
    with open(path, "wb") as f:
        f.write(body + struct.pack("<I", drums.physical_corpus.crc32c(body)))


def write_reference(path, torch, net, windows):
    """Fixed windows with the trainer's features, embeddings and probabilities, all float32."""
    feats = hf.features(windows)
    logits, emb = predict(torch, net, feats)
    z = logits - logits.max(axis=1, keepdims=True)
    probs = np.exp(z) / np.exp(z).sum(axis=1, keepdims=True)
    with open(path, "wb") as f:
        f.write(REF_MAGIC + struct.pack("<I", len(windows)))
        for w, ft, e, p in zip(windows, feats, emb, probs):
            f.write(w.astype("<f4").tobytes() + ft.astype("<f4").tobytes() + e.astype("<f4").tobytes()
                    + p.astype("<f4").tobytes())


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--root", default=drums.HYDROGEN_ROOT)
    ap.add_argument("--out", required=True)
    ap.add_argument("--small", action="store_true", help="synthetic samples only, a few hundred windows")
    ap.add_argument("--epochs", type=int, default=14)
    ap.add_argument("--examples", type=int, default=28000)
    ap.add_argument("--seed", type=int, default=126)
    a = ap.parse_args()

    import torch
    torch.set_num_threads(4)
    torch.use_deterministic_algorithms(True)
    os.makedirs(a.out, exist_ok=True)
    started = time.time()
    log = lambda s: print(f"hit_classifier.py [{time.time() - started:5.0f} s] {s}", flush=True)

    with open(a.manifest, "rb") as f:
        manifest_sha = hashlib.sha256(f.read()).digest()
    synthetic = drums.synthetic_samples(4 if a.small else 30, a.seed)
    if a.small:
        train_groups, val_groups, held_groups = synthetic, drums.synthetic_samples(2, a.seed + 1), {}
        a.examples, a.epochs = 280, 1
    else:
        rows = drums.read_manifest(a.manifest)
        groups = drums.load_samples(a.root, rows)
        train_groups = {k: v for k, v in groups.items() if v[1] not in drums.HELD_OUT + drums.VALIDATION}
        train_groups.update(synthetic)
        val_groups = {k: v for k, v in groups.items() if v[1] in drums.VALIDATION}
        held_groups = {k: v for k, v in groups.items() if v[1] in drums.HELD_OUT}
    log(f"groups: train {len(train_groups)}, validation {len(val_groups)}, held out {len(held_groups)}")

    train_f, train_y = make_set(Pool(train_groups), a.examples, a.seed)
    log(f"{len(train_y)} training windows")
    net = train(torch, train_f, train_y, a.epochs, a.seed, log)

    figures = {"torch": torch.__version__, "numpy": np.__version__, "examples": int(len(train_y)),
               "epochs": a.epochs, "seed": a.seed, "train_groups": len(train_groups)}
    train_logits, _ = predict(torch, net, train_f)
    figures["train"] = per_class_accuracy(train_logits, train_y)
    sets = [("validation", val_groups, a.seed + 1000, max(70, a.examples // 10))]
    if held_groups:
        sets.append(("held_out", held_groups, a.seed + 2000, 7000))
    ref_windows = None
    for name, groups, seed, count in sets:
        pool = Pool(groups)
        f, y = make_set(pool, count, seed)
        if name == "validation":
            pick = [int(np.flatnonzero(y == c)[0]) for c in pool.classes][:5]
            ref_windows = np.stack([window_of(pool, seed, i, int(y[i])) for i in pick])
        logits, _ = predict(torch, net, f)
        figures[name] = per_class_accuracy(logits, y)
        figures[name + "_groups"] = len(groups)
        log(f"{name}: accuracy {figures[name][1]:.4f} " +
            " ".join(f"{drums.CLASSES[c]} {acc:.3f}" for c, (n, acc) in enumerate(figures[name][0]) if n))

    write_table(os.path.join(a.out, "hit-classifier.bin"), net, manifest_sha)
    write_reference(os.path.join(a.out, "hit-classifier-reference.bin"), torch, net, ref_windows)
    with open(os.path.join(a.out, "hit-figures.json"), "w") as f:
        json.dump(figures, f, indent=1)
    log("tables written")


if __name__ == "__main__":
    main()
