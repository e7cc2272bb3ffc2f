#!/usr/bin/env python3
"""Model 2 of the kit model (the small streaming network the lanes' onset streams and the kit
classifier's second stage run): training clips, the network in torch, the export as the
program's model-2 bytes and the reference stream that `kv6-models-tool stream-check` runs
through OnsetStream.

The network is the program's streaming shape: 40 log band energies of 1,024-sample Hann frames
every 441 samples of one mono 44.1 kHz signal, three causal 3 x 3 convolutions (stride 2 along
the bands, ReLU, one frame of delay each), a dense layer with ReLU, one GRU (torch's gate order
is the program's: reset, update, candidate) and five linear outputs: kick, snare, hi-hat, toms,
cymbals. Lanes kick ... toms watch outputs 0-3, ride and crash the cymbals.

Clips: kit_model.py's close-mic clips (six lane mics with the kit's bleed, the mix). A lane's
mic teaches only its own output: its own drum's hits are onsets, the bleed is not. The mix
teaches all five. Thresholds are the stream's fixed ones (kick .90, snare .90, hat .78, toms
.92, cymbals .96); the validation kit alone chooses the epoch that is kept.

The ten tree ensembles are not trained: each is one leaf of value 0 under a base of -1 (score
0.27) with threshold 1, so the tree gate never proposes a hit and the kick/snare/hat votes never
veto; the file says so in its figures.

  stream_model.py --manifest M --out DIR [--small] [--into kit.model]
  stream_model.py --into FILE --model2 DIR/model2.bin   (only adds an exported model 2)
"""
import argparse
import json
import os
import struct
import sys

import numpy as np

import drums
import kit_model as km

RATE = 44100
HOP = 441
FRAME = 1024
BANDS = 40
WARMUP = 8820               # OnsetStream's warm-up on silence
LEAD = FRAME // 2 + WARMUP  # zeros before the first real sample in the stream's window
SKIP = 1 + (WARMUP - FRAME // 2) // HOP  # the warm-up's frames
CONV = [16, 32, 32]
DELAYS = [1, 1, 1]
DENSE = 64
HIDDEN = 64
OUTPUTS = 5
LANE_OUTPUT = [0, 1, 2, 3, 4, 4]
THRESHOLDS = [0.90, 0.90, 0.78, 0.92, 0.96, 0.96]
TOLERANCE = 441    # a detection within 10 ms of its hit is found
WARM_STEPS = 300   # the learning rate's linear warm-up
SET_MAGIC = 0x5A13C8E6
CONTAINER_MAGIC = 0x9C5E27B3
IDENTITY = b"Kolvaren6 kitsense model set 01".ljust(32, b"\0")
LAG = sum(DELAYS)


def band_table():
    """Triangular mel bands over 30 Hz - 16 kHz, each summing to 1: (starts, widths, weights)."""
    bins = FRAME // 2 + 1
    hz = np.arange(bins) * RATE / FRAME
    mel = lambda f: 2595.0 * np.log10(1.0 + f / 700.0)
    pts = 700.0 * (10.0 ** (np.linspace(mel(30.0), mel(16000.0), BANDS + 2) / 2595.0) - 1.0)
    starts, widths, weights = [], [], []
    for b in range(BANDS):
        lo, c, hi = pts[b], pts[b + 1], pts[b + 2]
        row = np.maximum(0.0, np.minimum((hz - lo) / (c - lo), (hi - hz) / (hi - c)))
        if row.sum() <= 0:  # narrower than a bin: the nearest bin
            row[int(round(c * FRAME / RATE))] = 1.0
        nz = np.nonzero(row)[0]
        s, e = int(nz[0]), int(nz[-1]) + 1
        starts.append(s)
        widths.append(e - s)
        weights.append((row[s:e] / row[s:e].sum()).astype(np.float32))
    return starts, widths, weights


STARTS, WIDTHS, WEIGHTS = band_table()
MATRIX = np.zeros((BANDS, FRAME // 2 + 1), dtype=np.float64)
for _b in range(BANDS):
    MATRIX[_b, STARTS[_b]:STARTS[_b] + WIDTHS[_b]] = WEIGHTS[_b]
WINDOW = (0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(FRAME) / FRAME)).astype(np.float32)


def log_bands(x):
    """Mono float stream -> [frames, 40] log10 band energies of every frame the stream's window
    makes, the warm-up's frames first (frame SKIP + k is the k-th real one)."""
    pad = np.concatenate([np.zeros(LEAD, dtype=np.float32), x.astype(np.float32)])
    frames = (len(pad) - FRAME) // HOP + 1
    idx = np.arange(FRAME)
    seg = pad[np.arange(frames)[:, None] * HOP + idx[None, :]]
    spec = np.fft.rfft(seg * WINDOW, axis=-1)
    power = spec.real ** 2 + spec.imag ** 2
    return np.log10(1e-8 + power @ MATRIX.T).astype(np.float32)


def target_frames(positions, frames):
    """Output index i (frame i + LAG of log_bands) stands for sample HOP * (i - SKIP): the index
    of each hit that the outputs reach."""
    return [int(round(p / HOP)) + SKIP for p in positions if int(round(p / HOP)) + SKIP < frames - LAG]


def build_net(torch):
    nn = torch.nn
    F = torch.nn.functional

    class Net(nn.Module):
        def __init__(self):
            super().__init__()
            chans = [1] + CONV
            self.convs = nn.ModuleList(nn.Conv2d(chans[j], chans[j + 1], 3, stride=(1, 2), padding=0)
                                       for j in range(len(CONV)))
            h = BANDS
            for _ in CONV:
                h = (h + 1) // 2
            self.height = h
            self.dense = nn.Linear(CONV[-1] * h, DENSE)
            self.gru = nn.GRU(DENSE, HIDDEN, batch_first=True)
            self.out = nn.Linear(HIDDEN, OUTPUTS)
            self.register_buffer("mean", torch.zeros(BANDS))
            self.register_buffer("scale", torch.ones(BANDS))

        def forward(self, x):  # x [B, T, 40] raw log10 energies -> logits [B, T - LAG, 5]
            y = ((x - self.mean) * self.scale)[:, None]
            for conv, d in zip(self.convs, DELAYS):
                # The ring: the two frames before the first are zero; one zero row each side.
                y = F.relu(conv(F.pad(y, (1, 1, 2, 0))))[:, :, d:]
            b, c, t, h = y.shape
            y = y.permute(0, 2, 3, 1).reshape(b, t, h * c)
            y = F.relu(self.dense(y))
            y, _ = self.gru(y)
            return self.out(y)

    return Net()


def clip_sequences(job):
    """One clip's sequences: (features, target [T - LAG, 5], mask [T - LAG, 5]) for each lane mic
    and the mix, each at a random level."""
    seed, i, kits, seconds = job
    groups = _POOL["groups"]
    rng = np.random.default_rng([seed, i])
    kit = kits[int(rng.integers(len(kits)))]
    lanes, other = km.lane_groups_of(groups, {kit, "synthetic"} if kit != "synthetic" else {"synthetic"})
    chans, hits = km.make_clip(rng, lanes, other, seconds, train=True)
    out = []
    for ch in range(7):
        x = chans[0] if ch == 0 else chans[ch]
        gain = 10 ** (rng.uniform(-36, 0) / 20) / max(1e-9, float(np.max(np.abs(x))))
        f = log_bands(x * gain)
        n = f.shape[0] - LAG
        tgt = np.zeros((n, OUTPUTS), dtype=np.float32)
        mask = np.zeros((n, OUTPUTS), dtype=np.float32)
        watched = range(OUTPUTS) if ch == 0 else [LANE_OUTPUT[ch - 1]]
        for o in watched:
            mask[SKIP:, o] = 1.0
            own = [p for l, p, _ in hits if LANE_OUTPUT[l] == o and (ch == 0 or l == ch - 1)]
            for k in target_frames(own, f.shape[0]):
                tgt[k, o] = 1.0
                for d in (-1, 1):  # a frame beside the hit is neither right nor wrong
                    if 0 <= k + d < n and tgt[k + d, o] == 0:
                        mask[k + d, o] = 0.0
        if ch > 0 and not any(l == ch - 1 for l, _, _ in hits) and rng.random() < 0.5:
            continue  # half of the empty mics (pure bleed) are enough
        out.append((f, tgt, mask, ch, [p for l, p, _ in hits if ch > 0 and l == ch - 1]))
    return out


_POOL = {}


def make_sequences(groups, seed, clips, kits, seconds, workers):
    _POOL["groups"] = groups
    jobs = [(seed, i, kits, seconds) for i in range(clips)]
    if workers <= 1:
        res = [clip_sequences(j) for j in jobs]
    else:
        import multiprocessing
        with multiprocessing.get_context("fork").Pool(workers) as pool:
            res = pool.map(clip_sequences, jobs, chunksize=4)
    return [s for r in res for s in r]


def peaks(p, threshold):
    """OnsetStream's peak picker on one probability track (index i = output frame): the output
    indices it reports."""
    found = []
    p1 = p2 = pm = None
    was = False
    for i, m in enumerate(p):
        if i < SKIP:
            continue
        if pm is None:
            p1 = p2 = pm = m
            continue
        n = pm
        peak = n >= threshold and n >= p2 and n >= p1 and m <= n
        if peak and not was:
            found.append(i - 1)
        was = peak
        p2, p1, pm = p1, n, m
    return found


def lane_scores(torch, net, seqs):
    """Per lane (tp, fp, fn) of the hits of the lane mics in seqs, through the stream's peak
    picker and thresholds: a detection (the position the stream reports) within 10 ms of a hit."""
    res = np.zeros((6, 3), dtype=np.int64)
    with torch.no_grad():
        for f, _, _, ch, own in seqs:
            if ch == 0:
                continue
            lane = ch - 1
            o = LANE_OUTPUT[lane]
            p = torch.sigmoid(net(torch.from_numpy(f)[None]))[0, :, o].numpy().astype(np.float32)
            found = [HOP * (i - SKIP) for i in peaks(p, np.float32(THRESHOLDS[lane]))]
            truth = [q for q in own if int(round(q / HOP)) + SKIP < f.shape[0] - LAG]
            used = [False] * len(found)
            tp = 0
            for t in truth:
                for j, q in enumerate(found):
                    if not used[j] and abs(q - t) <= TOLERANCE:
                        used[j] = True
                        tp += 1
                        break
            res[lane] += (tp, len(found) - tp, len(truth) - tp)
    return res


def f_of(tp, fp, fn):
    return 2 * tp / max(1, 2 * tp + fp + fn)


def flat(t):
    return t.detach().numpy().astype("<f4").ravel()


def ensembles():
    """The ten constant ensembles: base -1, one leaf of 0, threshold 1."""
    out = bytearray(struct.pack("<I", 1))
    for _ in range(10):
        out += struct.pack("<dfI", -1.0, 1.0, 1) + struct.pack("<I", 1) + struct.pack("<ddhhhBB", 0.0, 0.0, 0, 0, 0, 1, 0)
    return bytes(out)


def export_bytes(net):
    """The program's model-2 bytes (version 1: no hat-openness ensembles)."""
    h = BANDS
    layers = bytearray()
    params = []
    chans = [1] + CONV
    for j, conv in enumerate(net.convs):
        oh = (h + 1) // 2
        layers += struct.pack("<6i", chans[j], chans[j + 1], h, oh, 2, DELAYS[j])
        # torch [o, c, t, f] -> ((t * c + c) * 3 + f) * o + o
        params.append(flat(conv.weight.permute(2, 1, 3, 0)))
        params.append(flat(conv.bias))
        h = oh
    params += [flat(net.mean), flat(net.scale), WINDOW.astype("<f4"),
               np.concatenate(WEIGHTS).astype("<f4"),
               flat(net.dense.weight.t()), flat(net.dense.bias),
               flat(net.gru.weight_ih_l0.t()), flat(net.gru.weight_hh_l0.t()),
               flat(net.gru.bias_ih_l0), flat(net.gru.bias_hh_l0),
               flat(net.out.weight.t()), flat(net.out.bias)]
    header = struct.pack("<II", SET_MAGIC, 1) + IDENTITY + struct.pack(
        "<9i5i", LAG, 0, DENSE, HIDDEN, OUTPUTS, BANDS, FRAME, HOP, len(CONV), 0, 1, 2, 3, 4)
    assert len(header) == 96
    table = struct.pack(f"<{BANDS}i", *STARTS) + struct.pack(f"<{BANDS}i", *WIDTHS)
    return header + bytes(layers) + table + np.concatenate(params).astype("<f4").tobytes() + ensembles()


def put_into(path, model2):
    """Writes path as a container of its model 1 (kept byte for byte) and model2."""
    with open(path, "rb") as f:
        data = f.read()
    model1 = data
    if len(data) >= 24 and struct.unpack_from("<I", data)[0] == CONTAINER_MAGIC:
        a, b = struct.unpack_from("<QQ", data, 8)
        if a + b + 24 != len(data):
            sys.exit(f"stream_model.py: {path} is a damaged container")
        model1 = data[24:24 + a]
    out = struct.pack("<IIQQ", CONTAINER_MAGIC, 1, len(model1), len(model2)) + model1 + model2
    with open(path + ".new", "wb") as f:
        f.write(out)
    os.replace(path + ".new", path)


def write_reference(path, net, x):
    """Samples, the five probabilities after each real frame and every lane's peaks, for the
    runtime to reproduce (blocks of one hop)."""
    import torch
    f = log_bands(x)
    with torch.no_grad():
        p = torch.sigmoid(net(torch.from_numpy(f)[None]))[0].numpy().astype(np.float32)
    # The runtime's logits after block b are those of frame SKIP + b, output index SKIP + b - LAG.
    blocks = len(x) // HOP
    probs = p[SKIP - LAG:SKIP - LAG + blocks]
    lane_peaks = []
    for lane in range(6):
        found = peaks(p[:, LANE_OUTPUT[lane]], np.float32(THRESHOLDS[lane]))
        # The stream reports HOP * (index - SKIP) input samples, once the next frame has run.
        lane_peaks.append([HOP * (i - SKIP) for i in found if i + 1 < SKIP - LAG + blocks])
    with open(path, "wb") as out:
        out.write(struct.pack("<4sIII", b"KV6S", 1, blocks * HOP, probs.shape[1]))
        out.write(x[:blocks * HOP].astype("<f4").tobytes())
        out.write(probs.astype("<f4").tobytes())
        for lp in lane_peaks:
            out.write(struct.pack("<I", len(lp)) + struct.pack(f"<{len(lp)}q", *lp))
    return blocks


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--manifest")
    ap.add_argument("--root", default=drums.HYDROGEN_ROOT)
    ap.add_argument("--out")
    ap.add_argument("--small", action="store_true")
    ap.add_argument("--clips", type=int, default=1500)
    ap.add_argument("--epochs", type=int, default=12)
    ap.add_argument("--seed", type=int, default=127)
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--checkpoint", help="folder for a checkpoint after every epoch; a run resumes from it")
    ap.add_argument("--into", help="a kit model file to add the model 2 to (its model 1 kept)")
    ap.add_argument("--model2", help="with --into: an exported model2.bin, no training")
    a = ap.parse_args()
    if a.model2:
        if not a.into:
            sys.exit("stream_model.py: --model2 needs --into")
        with open(a.model2, "rb") as f:
            put_into(a.into, f.read())
        return
    if not a.manifest or not a.out:
        sys.exit("stream_model.py: --manifest and --out are needed")
    import torch
    torch.manual_seed(a.seed)
    torch.set_num_threads(a.threads)

    groups = drums.synthetic_samples(4 if a.small else 12, a.seed)
    if not a.small:
        groups.update(drums.load_samples(a.root, drums.read_manifest(a.manifest)))
    kits = sorted({kit for _, kit, _ in groups.values()})
    train_kits = [k for k in kits if k not in drums.HELD_OUT and k not in drums.VALIDATION]
    clips = 6 if a.small else a.clips
    seconds = 2.0 if a.small else 3.0
    train = make_sequences(groups, a.seed, clips, train_kits, seconds, 1 if a.small else a.workers)
    val_kits = [k for k in drums.VALIDATION if k in kits] or ["synthetic"]
    val = make_sequences(groups, a.seed + 1, 4 if a.small else 60, val_kits, seconds, 1 if a.small else a.workers)
    print(f"{len(train)} training sequences, {len(val)} validation", flush=True)

    net = build_net(torch)
    allf = np.concatenate([s[0][SKIP:] for s in train])
    net.mean.copy_(torch.from_numpy(allf.mean(axis=0)))
    net.scale.copy_(torch.from_numpy(1.0 / (allf.std(axis=0) + 1e-3)))
    del allf
    X = torch.from_numpy(np.stack([s[0] for s in train]))
    Y = torch.from_numpy(np.stack([s[1] for s in train]))
    M = torch.from_numpy(np.stack([s[2] for s in train]))
    opt = torch.optim.Adam(net.parameters(), lr=3e-3)
    epochs = 1 if a.small else a.epochs
    batch = 32
    steps = (len(train) + batch - 1) // batch
    # A cosine schedule after a linear warm-up: full steps at the start can silence the ReLU
    # layers for good, and the outputs then stay constant.
    span = epochs * steps
    warm = min(WARM_STEPS, span)
    sched = torch.optim.lr_scheduler.LambdaLR(
        opt, lambda k: min(1.0, (k + 1) / warm) * 0.5 * (1.0 + np.cos(np.pi * min(k, span) / span)))
    pos_weight = torch.tensor(6.0)
    first, best = 0, (-1.0, None, 0)
    saved = os.path.join(a.checkpoint, "stream-checkpoint.pt") if a.checkpoint else None
    if saved and os.path.exists(saved):
        state = torch.load(saved)
        net.load_state_dict(state["net"])
        opt.load_state_dict(state["opt"])
        sched.load_state_dict(state["sched"])
        first, best = state["epoch"], (state["best_f"], state["best_net"], state["best_epoch"])
        print(f"resuming after epoch {first}", flush=True)
    history = []
    for epoch in range(first, epochs):
        net.train()
        order = torch.from_numpy(np.random.default_rng([a.seed, 1000 + epoch]).permutation(len(train)))
        total = 0.0
        for s in range(0, len(train), batch):
            idx = order[s:s + batch]
            logits = net(X[idx])
            m = M[idx]
            loss = (torch.nn.functional.binary_cross_entropy_with_logits(logits, Y[idx], pos_weight=pos_weight,
                                                                         reduction="none") * m).sum() / m.sum()
            opt.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(net.parameters(), 5.0)
            opt.step()
            sched.step()
            total += float(loss)
        net.eval()
        sc = lane_scores(torch, net, val)
        pooled = f_of(*sc.sum(axis=0))
        history.append({"epoch": epoch + 1, "loss": round(total / steps, 4), "validation_pooled_f": round(pooled, 4),
                        "validation_lanes_f": [round(f_of(*r), 3) for r in sc]})
        print(json.dumps(history[-1]), flush=True)
        if pooled > best[0]:
            best = (pooled, {k: v.clone() for k, v in net.state_dict().items()}, epoch + 1)
        if saved:
            os.makedirs(a.checkpoint, exist_ok=True)
            torch.save({"net": net.state_dict(), "opt": opt.state_dict(), "sched": sched.state_dict(),
                        "epoch": epoch + 1, "best_f": best[0], "best_net": best[1], "best_epoch": best[2]},
                       saved + ".new")
            os.replace(saved + ".new", saved)
    net.load_state_dict(best[1])
    net.eval()
    os.makedirs(a.out, exist_ok=True)
    blob = export_bytes(net)
    with open(os.path.join(a.out, "model2.bin"), "wb") as f:
        f.write(blob)
    # The reference stream: one synthetic clip's snare mic (any signal would do).
    lanes, other = km.lane_groups_of(groups, {"synthetic"})
    chans, _ = km.make_clip(np.random.default_rng([a.seed, 99999]), lanes, other, 1.5)
    write_reference(os.path.join(a.out, "stream-reference.bin"), net, chans[2])
    figures = {"config": {"bands": BANDS, "fft": FRAME, "conv": CONV, "delays": DELAYS, "dense": DENSE,
                          "hidden": HIDDEN, "outputs": OUTPUTS},
               "bytes": len(blob), "clips": clips, "sequences": len(train), "epochs": epochs,
               "chosen_epoch": best[2], "training_kits": train_kits, "validation_kits": val_kits,
               "thresholds": THRESHOLDS, "history": history,
               "ensembles": "untrained: ten constant one-leaf ensembles (score 0.27, threshold 1)"}
    with open(os.path.join(a.out, "stream-figures.json"), "w") as f:
        json.dump(figures, f, indent=1)
    if a.into:
        put_into(a.into, blob)
    print(json.dumps({k: v for k, v in figures.items() if k != "history"}))


if __name__ == "__main__":
    main()
