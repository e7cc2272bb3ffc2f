#!/usr/bin/env python3
"""tools/models/stem_train.py's start for a deeper run: a separator with fewer layers, loaded
into the recipe's deeper network, gives exactly its own output (a run is promised to begin
no worse than its start), and the deepened network can still learn in its added layers; a
start of another width, or deeper than the recipe, is refused. A narrow network (width 8)
on random spectra is enough: the blocks' code is the shipped one's. Skipped (77) without
torch."""
import os
import sys
import tempfile

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tools", "models"))
try:
    import torch
except ImportError:
    sys.exit(77)
import stem_model  # noqa: E402
import stem_train  # noqa: E402
from verdict import verdict  # noqa: E402


def shape(**changes):
    return dict(stem_model.CFG, **{"dim": 8, **changes})


def saved_start(work, cfg):
    torch.manual_seed(3)
    net = stem_train.build(torch, cfg)
    path = os.path.join(work, f"start-{cfg['dim']}-{cfg['layers']}.pt")
    torch.save({"net": net.state_dict(), "step": 7, "config": cfg}, path)
    return net, path


def main():
    failures = []
    torch.set_num_threads(1)
    rng = np.random.default_rng(5)
    spec = torch.complex(*(torch.from_numpy(rng.normal(0, 0.1, (1, 2, stem_model.BINS, 40)).astype(np.float32))
                           for _ in range(2)))
    with tempfile.TemporaryDirectory() as work:
        start, path = saved_start(work, shape(layers=1))
        torch.manual_seed(4)  # the added layers' own draw, not the start's
        deep = stem_train.build(torch, shape(layers=3))
        stem_train.start_network(torch, deep, shape(layers=3), path, stem_train.stem_model_sha(path))
        with torch.no_grad():
            before = stem_model.separate(torch, start, spec)
            after = stem_model.separate(torch, deep, spec)
        if not torch.equal(before, after):
            failures.append(f"deepened output differs from the start's by {float((before - after).abs().max()):.3g}")
        # One step moves the added layers: their zero output projections take a gradient.
        opt = torch.optim.SGD(deep.parameters(), lr=0.1)
        loss = stem_model.separate(torch, deep, spec).abs().mean()
        opt.zero_grad()
        loss.backward()
        opt.step()
        if not all(float(b.o.weight.abs().sum()) > 0 for b in (deep.band_blocks[2], deep.time_blocks[2])):
            failures.append("an added layer's output projection took no step")
        for label, have, want in (("wider start", shape(layers=1, dim=16), shape(layers=3)),
                                  ("deeper start", shape(layers=3), shape(layers=1))):
            _, other = saved_start(work, have)
            try:
                stem_train.start_network(torch, stem_train.build(torch, want), want, other,
                                         stem_train.stem_model_sha(other))
                failures.append(f"{label}: taken")
            except SystemExit:
                pass
    return verdict("stem deepen", failures)


if __name__ == "__main__":
    sys.exit(main())
