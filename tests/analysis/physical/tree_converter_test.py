#!/usr/bin/env python3
"""The tree converter against xgboost itself: a small model trained on random rows with NaNs
is converted to the program's model file, and `kv6-physical-tool evaluate` (the program's own
tree walk) must give softplus(-margin) of xgboost's margin on 1,000 fresh rows within 1e-6.

Usage: tree_converter_test.py --tool <kv6-physical-tool>   (exit 77: xgboost missing)
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

try:
    import numpy as np
    import xgboost as xgb
except ImportError:
    sys.exit(77)

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "physical-models"))
import train_trees  # noqa: E402


def rows(rng, n):
    x = rng.standard_normal((n, 528)).astype(np.float32)
    x[rng.random((n, 528)) < 0.2] = np.nan
    x[:, 7] = np.where(rng.random(n) < 0.5, 0.0, x[:, 7])  # exact zeros too
    return x


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tool", required=True)
    a = p.parse_args()
    rng = np.random.default_rng(87)
    x = rows(rng, 2000)
    y = ((np.nan_to_num(x[:, 3]) + 0.5 * np.nan_to_num(x[:, 40]) - np.isnan(x[:, 9])) > 0).astype(int)
    models, depths = [], []
    boosters = []
    for trees, depth in ((5, 3), (7, 4)):
        b = train_trees.train(x, y, trees, depth)
        boosters.append(b)
        models.append(train_trees.convert(b))
        depths.append(depth)
    test = rows(rng, 1000)
    with tempfile.TemporaryDirectory() as work:
        open(os.path.join(work, "m.bin"), "wb").write(train_trees.encode(models, depths, bytes(32)))
        body = bytearray(b"KV6PAIR1") + struct.pack("<I", len(test)) + bytes(32)
        for r in test:
            body += bytes([0, 0, 0, 0, 0, 0, 0, 0]) + r.astype("<f4").tobytes()
        open(os.path.join(work, "rows.bin"), "wb").write(body)
        subprocess.run([a.tool, "evaluate", os.path.join(work, "m.bin"), os.path.join(work, "rows.bin"),
                        os.path.join(work, "out.txt")], check=True)
        got = np.array([[float(v) for v in l.split()[:2]] for l in open(os.path.join(work, "out.txt"))])
    worst = 0.0
    for k, b in enumerate(boosters):
        margin = b.predict(xgb.DMatrix(test, missing=np.nan), output_margin=True).astype(np.float64)
        want = np.logaddexp(0.0, -margin)  # softplus(-s)
        worst = max(worst, float(np.max(np.abs(got[:, k] - want))))
    print(f"largest difference {worst:.3g}")
    sys.exit(0 if worst <= 1e-6 else 1)


main()
