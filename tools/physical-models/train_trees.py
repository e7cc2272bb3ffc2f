#!/usr/bin/env python3
"""Trains the similarity tree models from the pairs of `kv6-physical-tool pairs` and writes
the program's model file. The trees are this project's own, trained reproducibly with
Debian's python3-xgboost; they are calibrated differently from any other product's.

  train_trees.py --pairs P --tool T --out tree-models.bin [--report R --manifest M]
  train_trees.py --pairs P --tool T --out small.bin --small

Which pairs train model k: every (class, length mode) whose inner or outer score-table row
names k, with the stored-query pairs of the mode-0 rows; only pairs of training kits (the
held-out kits give the AUC). xgboost: binary:logistic, tree_method exact, nthread 1, seed 87,
base_score 0.5 (the margin starts at 0), eta 0.1, the table's depth and rounds, the feature
prefix up to the table's highest index. Conversion: xgboost's "x < t goes left" becomes
"v <= value" with value the next float below t; NaN is missing (mode 1) with xgboost's
learned default; leaves are copied; each tree's reachable nodes are renumbered breadth
first, so every child follows its parent.
--small trains two models of 3 trees (depths 3 and 4, features up to 527 and 343) on all
pairs: the reproducibility test's model file.
"""
import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np
import xgboost as xgb

from corpus import crc32c

FEATURES = 528
SEED = 87
ETA = 0.1


def read_pairs(path):
    data = open(path, "rb").read()
    if data[:8] != b"KV6PAIR1":
        sys.exit(f"{path}: not a pair file")
    rows = struct.unpack_from("<I", data, 8)[0]
    manifest_hash = data[12:44]
    body = np.frombuffer(data, dtype=np.uint8, offset=44)
    row_bytes = 8 + 4 * FEATURES
    if body.size != rows * row_bytes:
        sys.exit(f"{path}: size does not match its row count")
    body = body.reshape(rows, row_bytes)
    meta = body[:, :8]
    x = body[:, 8:].copy().view("<f4").astype(np.float32)
    return {"drum": meta[:, 0], "cls": meta[:, 1].astype(int), "mode": meta[:, 2].astype(int),
            "kind": meta[:, 3].astype(int), "label": meta[:, 4].astype(int), "held": meta[:, 5].astype(bool),
            "x": x, "hash": manifest_hash}


def read_tables(tool):
    rows, shapes = {}, {}
    for line in subprocess.run([tool, "tables"], check=True, capture_output=True, text=True).stdout.splitlines():
        f = line.split()
        if f[0] == "row":
            rows[int(f[1])] = [int(v) for v in f[2:6]]
        else:
            shapes[int(f[1])] = tuple(int(v) for v in f[2:5])
    return rows, shapes


def model_rows(pairs, rows, k):
    """The pairs model k trains on."""
    pick = np.zeros(len(pairs["label"]), dtype=bool)
    for r, models in rows.items():
        if k not in [m for m in models if m >= 0]:
            continue
        cls, mode = divmod(r, 3)
        pick |= (pairs["cls"] == cls) & (pairs["mode"] == mode) & ((pairs["kind"] == 0) | (mode == 0))
    return pick


def train(x, y, trees, depth):
    d = xgb.DMatrix(x, label=y, missing=np.nan)
    params = {"objective": "binary:logistic", "tree_method": "exact", "nthread": 1, "seed": SEED,
              "base_score": 0.5, "max_depth": depth, "eta": ETA}
    return xgb.train(params, d, num_boost_round=trees)


def convert(booster):
    """The booster's trees as (nodes, roots); a node is (feature, left, right, missingMode, defaultLeft, value)."""
    model = json.loads(booster.save_raw("json"))
    trees = model["learner"]["gradient_booster"]["model"]["trees"]
    nodes, roots = [], []
    for t in trees:
        left, right = t["left_children"], t["right_children"]
        index, cond, dleft = t["split_indices"], t["split_conditions"], t["default_left"]
        order, at = [0], 0
        while at < len(order):
            n = order[at]
            at += 1
            if left[n] != -1:
                order += [left[n], right[n]]
        new = {old: len(nodes) + i for i, old in enumerate(order)}
        roots.append(len(nodes))
        for old in order:
            if left[old] == -1:
                nodes.append((-1, 0, 0, 0, 0, float(np.float32(cond[old]))))
            else:
                below = float(np.nextafter(np.float32(cond[old]), np.float32(-np.inf)))
                nodes.append((int(index[old]), new[left[old]], new[right[old]], 1, int(bool(dleft[old])), below))
    return nodes, roots


def encode(models, depths, manifest_hash):
    out = bytearray(b"KV6TREES")
    out += struct.pack("<II", 1, len(models))
    out += manifest_hash
    for (nodes, roots), depth in zip(models, depths):
        out += struct.pack("<III", len(roots), depth, len(nodes))
        out += struct.pack(f"<{len(roots)}i", *roots)
        for f, l, r, mode, dl, value in nodes:
            out += struct.pack("<iiiBBd", f, l, r, mode, dl, value)
    out += struct.pack("<I", crc32c(bytes(out)))
    return bytes(out)


def auc(scores, labels):
    """Probability that a same-articulation pair scores above a different one (ties half)."""
    pos, neg = scores[labels == 1], scores[labels == 0]
    if len(pos) == 0 or len(neg) == 0:
        return float("nan")
    order = np.argsort(np.concatenate([pos, neg]), kind="mergesort")
    ranks = np.empty(len(order))
    allv = np.concatenate([pos, neg])[order]
    i = 0
    while i < len(allv):
        j = i
        while j + 1 < len(allv) and allv[j + 1] == allv[i]:
            j += 1
        ranks[order[i:j + 1]] = (i + j) / 2.0 + 1
        i = j + 1
    return (ranks[:len(pos)].sum() - len(pos) * (len(pos) + 1) / 2) / (len(pos) * len(neg))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--pairs", required=True)
    p.add_argument("--tool", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--small", action="store_true")
    p.add_argument("--report")
    p.add_argument("--manifest")
    a = p.parse_args()
    pairs = read_pairs(a.pairs)
    rows, shapes = read_tables(a.tool)
    if a.small:
        plan = [(3, 3, 527, np.ones(len(pairs["label"]), dtype=bool)), (3, 4, 343, np.ones(len(pairs["label"]), dtype=bool))]
    else:
        plan = [(shapes[k][0], shapes[k][1], shapes[k][2], model_rows(pairs, rows, k)) for k in range(14)]
    models, depths, stats = [], [], []
    for k, (trees, depth, highest, pick) in enumerate(plan):
        fit = pick & ~pairs["held"]
        booster = train(pairs["x"][fit, :highest + 1], pairs["label"][fit], trees, depth)
        models.append(convert(booster))
        depths.append(depth)
        test = pick & pairs["held"]
        margin = booster.predict(xgb.DMatrix(pairs["x"][test, :highest + 1], missing=np.nan), output_margin=True) \
            if test.any() else np.array([])
        stats.append({"model": k, "train": int(fit.sum()), "train_same": int(pairs["label"][fit].sum()),
                      "held": int(test.sum()), "held_same": int(pairs["label"][test].sum()),
                      "nodes": len(models[-1][0]), "auc": auc(margin, pairs["label"][test]) if test.any() else float("nan")})
        print(f"model {k}: {stats[-1]}", file=sys.stderr)
    blob = encode(models, depths, pairs["hash"])
    with open(a.out, "wb") as f:
        f.write(blob)
    if a.report:
        write_report(a, pairs, stats, blob)


def write_report(a, pairs, stats, blob):
    import hashlib
    with tempfile.TemporaryDirectory() as work:
        held = np.flatnonzero(pairs["held"] & (pairs["kind"] == 0))
        data = open(a.pairs, "rb").read()
        row_bytes = 8 + 4 * FEATURES
        sub = bytearray(data[:8]) + struct.pack("<I", len(held)) + data[12:44]
        for i in held:
            sub += data[44 + i * row_bytes:44 + (i + 1) * row_bytes]
        open(os.path.join(work, "held.bin"), "wb").write(sub)
        subprocess.run([a.tool, "evaluate", a.out, os.path.join(work, "held.bin"), os.path.join(work, "scores.txt")], check=True)
        scores = np.array([int(l.split()[-1]) for l in open(os.path.join(work, "scores.txt"))])
    labels = pairs["label"][held]
    lines = ["# Similarity tree models", "",
             "The fourteen tree ensembles of `data/physical/tree-models.bin` are this project's own, trained by",
             "`tools/physical-models/train.sh` with Debian's python3-xgboost; their scores are calibrated differently",
             "from any other product's.", "",
             f"- manifest SHA-256: `{pairs['hash'].hex()}`",
             f"- xgboost {xgb.__version__}; binary:logistic, tree_method exact, nthread 1, seed {SEED}, base_score 0.5, eta {ETA}",
             f"- pairs: {len(pairs['label'])} ({int(pairs['held'].sum())} from held-out kits)",
             f"- model file: {len(blob)} bytes, {sum(s['nodes'] for s in stats)} nodes",
             f"- model file SHA-256: `{hashlib.sha256(blob).hexdigest()}`", "",
             "| Model | Training pairs (same) | Held-out pairs (same) | Nodes | Held-out AUC |",
             "|---|---|---|---|---|"]
    for s in stats:
        lines.append(f"| {s['model']} | {s['train']} ({s['train_same']}) | {s['held']} ({s['held_same']}) | {s['nodes']} | {s['auc']:.4f} |")
    lines += ["", "Held-out query-recording pairs scored through the score tables (audioScore, 0..100):", "",
              "| Class | Mode | Same: pairs, median | Different: pairs, median |", "|---|---|---|---|"]
    names = ["kick", "snare", "toms", "cymbals", "hi-hat"]
    for cls in range(5):
        for mode in range(3):
            m = (pairs["cls"][held] == cls) & (pairs["mode"][held] == mode)
            same, diff = scores[m & (labels == 1)], scores[m & (labels == 0)]
            med = lambda v: f"{len(v)}, {np.median(v):.0f}" if len(v) else "0, -"
            lines.append(f"| {names[cls]} | {mode} | {med(same)} | {med(diff)} |")
    open(a.report, "w").write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
