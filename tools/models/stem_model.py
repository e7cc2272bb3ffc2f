"""The stem separator ("stems.model"): stereo full-kit clips, the band-split transformer with
complex deep filters in torch as nnrt::Engine runs it, its export as the program's stem-model
file and the reference that `kv6-models-tool stems-check` runs through the engine.

Clips: the lane drums of one kit (classes 0-5 of drums.py) and percussion for no lane
(class 6), each drum's dry signal heard by its own close mic (panned), by the other close
mics as bleed, by an overhead pair and, in half of the clips, by a stereo room. A source's
target is everything its drum puts into the stereo mix; the seventh source ("rest") is the
other percussion and the noise, so the seven targets sum to the mix. Seeded throughout:
clip i of a run comes from the generator [seed, i] whatever the order it is made in.
"""
import argparse
import json
import os
import struct
import sys
import time

import numpy as np

import drums
import kit_model

RATE = 44100
N = 1024
HOP = 256
BINS = N // 2 + 1
CHANNELS = 2
SOURCES = 7
# Bands in bins, narrow where kick, toms and snare differ: they tile the 513 bins.
BAND_WIDTHS = [2, 2, 2, 4, 4, 4, 8, 8, 8, 16, 16, 32, 32, 64, 64, 128, 119]
CFG = {"dim": 48, "layers": 2, "heads": 4, "ffn": 2, "hidden": 16, "window": 32, "taps": 1, "gains": 1,
       "lookahead": 0}
WINDOW = (0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(N) / N)).astype(np.float32)
MAGIC = b"KVSM"


def shifted(x, d):
    """x delayed by d >= 0 samples, same length."""
    if d <= 0:
        return x
    y = np.zeros_like(x)
    y[d:] = x[:-d]
    return y


def place_other(rng, dry, other, wide=False):
    """Up to three hits of percussion no lane is for into the seventh source of dry [7, n],
    each scaled in its samples' float32 (wide: in float64, as variation.py's clips are)."""
    n = dry.shape[1]
    for _ in range(int(rng.integers(0, 4)) if other else 0):
        group = other[int(rng.integers(len(other)))]
        x = group[int(rng.integers(len(group)))]
        x = np.asarray(x, dtype=np.float64) if wide else x
        pos = int(rng.integers(0, n - 1))
        m = min(len(x), n - pos)
        dry[6, pos:pos + m] += rng.uniform(0.05, 0.6) * x[:m]


def stereo_clip(rng, lanes, other, seconds, train=False):
    """One clip: mix [2, n], targets [7, 2, n] (float32) and the hits [(lane, sample, level)]."""
    n = int(seconds * RATE)
    dry = np.zeros((SOURCES, n))
    hits = []
    step = 60.0 / rng.uniform(70, 180) / 4 * RATE
    density = [0.25, 0.2, 0.5, 0.16, 0.25, 0.12] if train else [0.25, 0.2, 0.5, 0.08, 0.25, 0.05]
    for lane in range(6):
        if not lanes.get(lane):
            continue
        groups = lanes[lane]
        chosen = [groups[int(rng.integers(len(groups)))] for _ in range(2 if train else 1)]
        p = density[lane] * rng.uniform(0.3, 1.5)
        grid = np.arange(rng.uniform(0, step), n - 2000, step)
        for t in grid[rng.random(len(grid)) < p]:
            samples = chosen[int(rng.integers(len(chosen)))] if rng.random() < 0.3 else chosen[0]
            x = samples[int(rng.integers(len(samples)))]
            level = float(rng.uniform(0.1, 1.0)) if rng.random() > 0.15 else float(rng.uniform(0.03, 0.15))
            pos = int(np.clip(t + rng.normal(0, 0.01 * step), 0, n - 1))
            m = min(len(x), n - pos)
            dry[lane, pos:pos + m] += level * x[:m]
            hits.append((lane, pos, level))
    place_other(rng, dry, other)
    gains = 10 ** (rng.uniform(-12, 0, size=SOURCES) / 20)
    dry *= gains[:, None]
    hits = [(l, p, v * gains[l]) for l, p, v in hits]

    # Close mics: kick and snare near the centre, the rest anywhere; angle 0 is hard left.
    angle = rng.uniform(0.1, 0.5 * np.pi - 0.1, size=SOURCES)
    angle[:2] = np.pi / 4 + rng.uniform(-0.15, 0.15, size=2)
    pan = np.stack([np.cos(angle), np.sin(angle)], axis=1)  # [7, 2]
    bleed = 10 ** (rng.uniform(-40, -18, size=(SOURCES, SOURCES)) / 20)
    delay = rng.integers(20, 130, size=(SOURCES, SOURCES))
    overhead = 10 ** (rng.uniform(-18, -3) / 20) if rng.random() < 0.85 else 0.0
    oh_delay = rng.integers(60, 260, size=(SOURCES, 2))
    room = None
    if rng.random() < 0.5:
        rt = rng.uniform(0.15, 0.9)
        tt = np.arange(int(min(0.8, rt) * RATE)) / RATE
        room = rng.normal(0, 1, size=(2, len(tt))) * 10 ** (-3 * tt / rt)
        room[:, : int(rng.uniform(0.003, 0.02) * RATE)] = 0
        room *= 10 ** (rng.uniform(-24, -6) / 20) / (np.sqrt(np.sum(room ** 2, axis=1, keepdims=True)) + 1e-12)
        size = 1 << int(np.ceil(np.log2(n + room.shape[1])))
        room_spectrum = np.fft.rfft(room, size)
    out = np.zeros((SOURCES, CHANNELS, n))
    for s in range(SOURCES):
        x = dry[s]
        if not x.any():
            continue
        out[s] += pan[s][:, None] * x[None, :]
        if s < 6:
            for m in range(6):
                if m != s:
                    out[s] += (bleed[m, s] * pan[m])[:, None] * shifted(x, int(delay[m, s]))[None, :]
        if overhead > 0:
            for c in range(CHANNELS):
                side = pan[s, c] * np.sqrt(2.0)
                out[s, c] += overhead * (0.5 + 0.5 * side) * shifted(x, int(oh_delay[s, c]))
        if room is not None:
            wet = np.fft.irfft(np.fft.rfft(x, size)[None, :] * room_spectrum, size)[:, :n]
            out[s] += wet
    out[6] += rng.normal(0, 10 ** (rng.uniform(-90, -60) / 20), size=(CHANNELS, n))
    mix = out.sum(axis=0)
    peak = np.max(np.abs(mix))
    if peak > 1.0:
        mix /= peak
        out /= peak
        hits = [(l, p, v / peak) for l, p, v in hits]
    return mix.astype(np.float32), out.astype(np.float32), hits


# ---- the separator's framing ----

def frame_count(n):
    """Frames the separator analyses for n samples: frame g while g * HOP + N/2 <= n."""
    return (n - N // 2) // HOP + 1 if n >= N // 2 else 0


def stft(x):
    """[..., n] -> complex [..., BINS, frames] as StemSeparator frames it: frame g starts at
    g * HOP - N/2, reflected about sample 0, zero past the end; times 1/sqrt(N)."""
    n = x.shape[-1]
    g = frame_count(n)
    pos = np.arange(g)[:, None] * HOP - N // 2 + np.arange(N)[None, :]
    pos = np.abs(pos)
    pad = np.concatenate([x, np.zeros(x.shape[:-1] + (N,), dtype=x.dtype)], axis=-1)
    pos = np.minimum(pos, n)  # index n is zero
    frames = pad[..., pos] * WINDOW
    spec = np.fft.rfft(frames.astype(np.float32), axis=-1) / np.sqrt(N)
    spec[..., 0] = spec[..., 0].real
    spec[..., -1] = spec[..., -1].real
    return np.swapaxes(spec, -1, -2).astype(np.complex64)


def band_starts():
    return [int(s) for s in np.cumsum([0] + BAND_WIDTHS[:-1])]


# ---- the network ----

def build_net(torch, cfg):
    nn = torch.nn
    F = torch.nn.functional
    D, H, heads = cfg["dim"], cfg["hidden"], cfg["heads"]
    hd = D // heads
    starts = band_starts()
    values = 2 * cfg["taps"] * SOURCES * CHANNELS

    class Block(nn.Module):
        def __init__(self):
            super().__init__()
            self.norm = nn.LayerNorm(D)
            self.q, self.k, self.v, self.o = (nn.Linear(D, D) for _ in range(4))
            self.ffn_norm = nn.LayerNorm(D)
            self.ffn1 = nn.Linear(D, D * cfg["ffn"])
            self.ffn2 = nn.Linear(D * cfg["ffn"], D)

        def ffn(self, x):
            return x + self.ffn2(F.gelu(self.ffn1(self.ffn_norm(x))))

    def rotate(x, cos, sin):
        half = hd // 2
        y = torch.cat([-x[..., half:], x[..., :half]], dim=-1)
        return x * cos + y * sin

    class Net(nn.Module):
        def __init__(self):
            super().__init__()
            self.in_norm = nn.ModuleList(nn.LayerNorm(2 * CHANNELS * w) for w in BAND_WIDTHS)
            self.in_proj = nn.ModuleList(nn.Linear(2 * CHANNELS * w, D) for w in BAND_WIDTHS)
            self.band_blocks = nn.ModuleList(Block() for _ in range(cfg["layers"]))
            self.time_blocks = nn.ModuleList(Block() for _ in range(cfg["layers"]))
            self.final_norm = nn.LayerNorm(D)
            self.out_proj = nn.ModuleList(nn.Linear(D, H * w) for w in BAND_WIDTHS)
            self.filter = nn.Linear(H, values)
            self.gain = nn.Linear(H, SOURCES)
            inv = 1.0 / 10000.0 ** (2.0 * torch.arange(hd // 2, dtype=torch.float64) / hd)
            self.register_buffer("inv", torch.cat([inv, inv]).float())
            with torch.no_grad():
                # Start as every source taking an equal share of the mix.
                self.filter.weight.mul_(0.1)
                self.filter.bias.zero_()
                self.filter.bias[0::2] = 1.0 / SOURCES * 2.0
                self.gain.bias.zero_()

        def forward(self, spec):
            """spec [batch, 2C, F, T] (planes: channel c real, channel c imaginary) -> filter
            values [batch, T, F, 2K] and gain logits [batch, T, F, S]."""
            b, _, _, T = spec.shape
            tokens = []
            for j, (s, w) in enumerate(zip(starts, BAND_WIDTHS)):
                x = spec[:, :, s:s + w, :].permute(0, 3, 1, 2).reshape(b, T, 2 * CHANNELS * w)
                tokens.append(self.in_proj[j](self.in_norm[j](x)))
            x = torch.stack(tokens, dim=2)  # [b, T, B, D]
            B = x.shape[2]
            W = cfg["window"]
            # Causal sliding-window time attention in blocks of W frames: a block's queries
            # see their own block and the one before, masked to the W frames up to each.
            nb = (T + W - 1) // W
            Tp = nb * W
            angle = torch.arange(Tp, dtype=torch.float32)[:, None] * self.inv[None, :]
            cos, sin = torch.cos(angle), torch.sin(angle)  # [Tp, hd]
            i = torch.arange(W)[:, None]
            j = torch.arange(2 * W)[None, :]
            allowed = ((j > i) & (j <= i + W))[None].repeat(nb, 1, 1)
            allowed[0, :, :W] = False
            for band_block, time_block in zip(self.band_blocks, self.time_blocks):
                h = band_block.norm(x)
                q = band_block.q(h).view(b, T, B, heads, hd).transpose(2, 3)
                k = band_block.k(h).view(b, T, B, heads, hd).transpose(2, 3)
                v = band_block.v(h).view(b, T, B, heads, hd).transpose(2, 3)
                a = torch.softmax(q @ k.transpose(-1, -2) / np.sqrt(hd), dim=-1) @ v
                x = x + band_block.o(a.transpose(2, 3).reshape(b, T, B, D))
                x = band_block.ffn(x)
                h = time_block.norm(x)
                if Tp > T:
                    h = torch.cat([h, h.new_zeros(b, Tp - T, B, D)], dim=1)

                def heads_of(lin):  # [b, B, heads, Tp, hd]
                    return lin(h).view(b, Tp, B, heads, hd).permute(0, 2, 3, 1, 4)

                q = rotate(heads_of(time_block.q), cos, sin).reshape(b, B, heads, nb, W, hd)
                k = rotate(heads_of(time_block.k), cos, sin).reshape(b, B, heads, nb, W, hd)
                v = heads_of(time_block.v).reshape(b, B, heads, nb, W, hd)
                pad = k.new_zeros(b, B, heads, 1, W, hd)
                k2 = torch.cat([torch.cat([pad, k[:, :, :, :-1]], dim=3), k], dim=4)
                v2 = torch.cat([torch.cat([pad, v[:, :, :, :-1]], dim=3), v], dim=4)
                scores = (q @ k2.transpose(-1, -2)) / np.sqrt(hd)
                scores = scores.masked_fill(~allowed, -1e30)
                a = (torch.softmax(scores, dim=-1) @ v2).reshape(b, B, heads, Tp, hd)
                a = a.permute(0, 3, 1, 2, 4).reshape(b, Tp, B, D)[:, :T]
                x = x + time_block.o(a)
                x = time_block.ffn(x)
            h = F.gelu(self.final_norm(x))
            per_bin = torch.cat([self.out_proj[j](h[:, :, j]).view(b, T, w, H) for j, w in enumerate(BAND_WIDTHS)],
                                dim=2)
            per_bin = F.gelu(per_bin)
            return self.filter(per_bin), self.gain(per_bin)

    return Net()


def separate(torch, net, spec):
    """Complex mixture spectra [batch, C, F, T] -> the sources' spectra [batch, S, C, F, T]
    (one tap: filter times the mixture's own bin, times the sigmoid gain)."""
    planes = torch.stack([spec.real, spec.imag], dim=2).flatten(1, 2)
    filt, gain = net(planes)
    b, T, F_, _ = filt.shape
    filt = filt.view(b, T, F_, SOURCES, CHANNELS, 2).permute(0, 3, 4, 2, 1, 5)
    mask = torch.complex(filt[..., 0], filt[..., 1])
    g = torch.sigmoid(gain).permute(0, 3, 2, 1)[:, :, None]  # [b, S, 1, F, T]
    return g * mask * spec[:, None]


def loss_of(torch, est, target, mix):
    """Minus the signal-to-distortion ratio per clip and source in the spectral domain
    (dB / 10), and a compressed-magnitude term for the quiet parts. A source the clip does
    not play is judged against a floor 30 dB under the mix's share per source."""
    dims = (2, 3, 4)
    floor = 1e-3 * (mix.abs() ** 2).sum(dim=(1, 2, 3))[:, None] / SOURCES
    error = ((est - target).abs() ** 2).sum(dim=dims)
    energy = (target.abs() ** 2).sum(dim=dims)
    sdr = torch.log10((error + floor) / (energy + floor)).mean()
    compressed = (est.abs().clamp(min=1e-8) ** 0.3 - target.abs().clamp(min=1e-8) ** 0.3).abs().mean()
    return sdr + compressed


# ---- the file ----

def export(path, net, cfg):
    """The stem-model file (StemModelFile.h): magic, version, description, bands, stream
    settings, then every tensor by id."""
    starts = band_starts()
    t = []

    def add(tid, x):
        t.append((tid, x.detach().numpy().astype("<f4")))

    for l in range(cfg["layers"]):
        for base, blk in ((0x2000 + 64 * l, net.band_blocks[l]), (0x2000 + 64 * l + 16, net.time_blocks[l])):
            for k, p in enumerate([blk.norm.weight, blk.norm.bias, blk.q.weight, blk.q.bias, blk.k.weight,
                                   blk.k.bias, blk.v.weight, blk.v.bias, blk.o.weight, blk.o.bias,
                                   blk.ffn_norm.weight, blk.ffn_norm.bias, blk.ffn1.weight, blk.ffn1.bias,
                                   blk.ffn2.weight, blk.ffn2.bias]):
                add(base + k, p)
    for j in range(len(BAND_WIDTHS)):
        base = 0x1000 + 16 * j
        for k, p in enumerate([net.in_norm[j].weight, net.in_norm[j].bias, net.in_proj[j].weight,
                               net.in_proj[j].bias, net.out_proj[j].weight, net.out_proj[j].bias]):
            add(base + k, p)
    add(0, net.final_norm.weight)
    add(1, net.final_norm.bias)
    add(2, net.filter.weight)
    add(3, net.filter.bias)
    add(4, net.gain.weight)
    add(5, net.gain.bias)
    desc = [CHANNELS, BINS, cfg["dim"], cfg["layers"], cfg["heads"], cfg["ffn"], cfg["hidden"], cfg["window"],
            cfg["taps"], cfg["gains"], cfg["lookahead"], len(BAND_WIDTHS), SOURCES]
    blob = bytearray(MAGIC + struct.pack("<I", 1) + struct.pack("<13i", *desc))
    blob += struct.pack(f"<{len(BAND_WIDTHS)}i", *BAND_WIDTHS) + struct.pack(f"<{len(starts)}i", *starts)
    blob += struct.pack("<4if", N, HOP, N // 2, 0, float(np.float32(1.0 / np.sqrt(N))))
    blob += WINDOW.astype("<f4").tobytes() + (WINDOW * WINDOW).astype("<f4").tobytes()
    blob += struct.pack(f"<{SOURCES}i", *range(SOURCES))  # sources in the stem rows' order
    blob += struct.pack("<I", len(t))
    for tid, x in t:
        blob += struct.pack("<II", tid, x.ndim) + struct.pack(f"<{x.ndim}i", *x.shape) + x.tobytes()
    with open(path, "wb") as f:
        f.write(blob)
    return len(blob), sum(x.size for _, x in t)


def write_reference(torch, net, path, spec):
    """"KV6S", version 1, frames, bins, values; the network's input (2C planes x F x T) and
    its raw outputs as the engine lays them out (value v of bin f of frame t at
    (v F + f) T + t)."""
    planes = np.concatenate([np.stack([spec[c].real, spec[c].imag]) for c in range(CHANNELS)]).astype(np.float32)
    with torch.no_grad():
        filt, gain = net(torch.from_numpy(planes[None]))
    out = torch.cat([filt, gain], dim=-1)[0].permute(2, 1, 0).numpy().astype("<f4")  # [V, F, T]
    with open(path, "wb") as f:
        f.write(struct.pack("<4sIIII", b"KV6S", 1, planes.shape[2], BINS, out.shape[0]))
        f.write(planes.astype("<f4").tobytes())
        f.write(out.tobytes())


# ---- training ----

_POOL = {}


def _training_clip(job):
    seed, i, train_kits, seconds = job
    groups = _POOL["groups"]
    rng = np.random.default_rng([seed, i])
    kit = train_kits[int(rng.integers(len(train_kits)))]
    lanes, other = kit_model.lane_groups_of(groups, {kit, "synthetic"} if kit != "synthetic" else {"synthetic"})
    mix, targets, _ = stereo_clip(rng, lanes, other, seconds, train=True)
    # Level: the network sees the mix at a fixed RMS (it is near scale-free; the loss is not).
    scale = 0.1 / (np.sqrt(np.mean(mix ** 2)) + 1e-6)
    return stft(mix * scale), stft(targets * scale)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--root", default=drums.HYDROGEN_ROOT)
    ap.add_argument("--out", required=True)
    ap.add_argument("--small", action="store_true")
    ap.add_argument("--steps", type=int, default=1400)
    ap.add_argument("--minutes", type=float, default=0.0, help="stop after this long (0: all steps)")
    ap.add_argument("--batch", type=int, default=8)
    ap.add_argument("--seconds", type=float, default=2.0)
    ap.add_argument("--seed", type=int, default=128)
    ap.add_argument("--workers", type=int, default=1, help="processes that make the clips")
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--checkpoint", help="folder for a checkpoint every 50 steps; a run resumes from it")
    a = ap.parse_args()
    import torch
    torch.manual_seed(a.seed)
    torch.set_num_threads(a.threads)
    groups = drums.synthetic_samples(4 if a.small else 12, a.seed)
    if not a.small:
        groups.update(drums.load_samples(a.root, drums.read_manifest(a.manifest)))
    kits = sorted({kit for _, kit, _ in groups.values()})
    train_kits = [k for k in kits if k not in drums.HELD_OUT and k not in drums.VALIDATION]
    steps = 2 if a.small else a.steps
    batch = 2 if a.small else a.batch
    seconds = 0.5 if a.small else a.seconds
    net = build_net(torch, CFG)
    opt = torch.optim.AdamW(net.parameters(), lr=1e-3, weight_decay=1e-4)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=1e-3, total_steps=steps, pct_start=0.05)
    first = 0
    saved = os.path.join(a.checkpoint, "stems-checkpoint.pt") if a.checkpoint else None
    if saved and os.path.exists(saved):
        state = torch.load(saved)
        net.load_state_dict(state["net"])
        opt.load_state_dict(state["opt"])
        sched.load_state_dict(state["sched"])
        first = state["step"]
        print(f"resuming after step {first}", flush=True)
    _POOL["groups"] = groups
    job_of = lambda step, j: (a.seed, step * batch + j, train_kits, seconds)
    pool = None
    pending = []
    if a.workers > 1:
        import multiprocessing
        pool = multiprocessing.get_context("fork").Pool(a.workers - 1)

    def submit(step):
        # At most three batches ahead, so the clips never pile up in memory.
        if step < steps:
            pending.append([pool.apply_async(_training_clip, (job_of(step, j),)) for j in range(batch)])

    if pool:
        for ahead in range(first, first + 3):
            submit(ahead)
    started = time.time()
    total = 0.0
    step = first
    for step in range(first, steps):
        if pool:
            got = [r.get() for r in pending.pop(0)]
            submit(step + 3)
        else:
            got = [_training_clip(job_of(step, j)) for j in range(batch)]
        mix = torch.from_numpy(np.stack([m for m, _ in got]))
        target = torch.from_numpy(np.stack([t for _, t in got]))
        loss = loss_of(torch, separate(torch, net, mix), target, mix)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        opt.step()
        sched.step()
        total += float(loss)
        done = step + 1
        if done % 10 == 0 or done == steps:
            print(f"step {done}/{steps} loss {total / 10:.4f} {time.time() - started:.0f}s", flush=True)
            total = 0.0
        out_of_time = a.minutes > 0 and time.time() - started > a.minutes * 60
        if saved and (done % 50 == 0 or done == steps or out_of_time):
            os.makedirs(a.checkpoint, exist_ok=True)
            torch.save({"net": net.state_dict(), "opt": opt.state_dict(), "sched": sched.state_dict(), "step": done},
                       saved + ".new")
            os.replace(saved + ".new", saved)
        if out_of_time:
            print(f"stopped after step {done} ({a.minutes} minutes)", flush=True)
            break
    if pool:
        pool.terminate()
    net.eval()
    os.makedirs(a.out, exist_ok=True)
    size, values = export(os.path.join(a.out, "stems.model"), net, CFG)
    lanes, other = kit_model.lane_groups_of(groups, {"synthetic"})
    mix, _, _ = stereo_clip(np.random.default_rng([a.seed, 99999]), lanes, other, 0.5)
    write_reference(torch, net, os.path.join(a.out, "stems-reference.bin"), stft(mix))
    with open(os.path.join(a.out, "stems-training.json"), "w") as f:
        json.dump({"config": CFG, "bands": BAND_WIDTHS, "frame": N, "hop": HOP, "bytes": size, "values": values,
                   "steps": steps, "trained_steps": step + 1, "batch": batch, "clip_seconds": seconds,
                   "training_kits": train_kits}, f, indent=1)
    print(f"stems.model: {size} bytes, {values} values", flush=True)


if __name__ == "__main__":
    main()
