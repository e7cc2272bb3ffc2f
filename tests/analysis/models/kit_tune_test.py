#!/usr/bin/env python3
"""tools/models/kit_tune.py's training targets through the runtime's own peak picking
(kit_model.pick): a lane whose probability peaks one frame before or after a hit's frame,
with the velocity and offset heads giving their targets there, still plays the hit within
the +-10 ms window at its velocity. Hits placed near a half hop (the worst case), two hits
of a lane two frames apart (the frame between them belongs to the nearer one), hits in the
first and the last frame."""
import os
import sys

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tools", "models"))
import kit_model  # noqa: E402
import kit_tune  # noqa: E402
from verdict import verdict  # noqa: E402

HOP = kit_model.HOP
FRAMES = 40


def played(hits, lane, peak):
    """The hits pick gives when only lane's probability peaks, at frame peak, the velocity and
    offset heads giving their targets."""
    _, vel, off, _ = kit_tune.targets(hits, FRAMES)
    logits = np.full((FRAMES, kit_model.LANES), -8.0, np.float32)
    logits[peak, lane] = 4.0
    return kit_model.pick(logits, vel, off, [0.5] * kit_model.LANES)


def main():
    failures = []
    cases = [  # (name, hits, (lane, the true hit's sample, its velocity), peak frames)
        ("late in its frame", [(0, 10 * HOP + 215, 0.8)], (0, 10 * HOP + 215, 0.8), (9, 10, 11)),
        ("early in its frame", [(1, 20 * HOP - 218, 0.4)], (1, 20 * HOP - 218, 0.4), (19, 20, 21)),
        ("the first frame", [(2, 3, 0.6)], (2, 3, 0.6), (0, 1)),
        ("the last frame", [(5, (FRAMES - 1) * HOP - 100, 0.5)], (5, (FRAMES - 1) * HOP - 100, 0.5), (FRAMES - 2,)),
        ("the earlier of two, frame between", [(3, 12 * HOP + 100, 0.9), (3, 14 * HOP + 210, 0.3)],
         (3, 12 * HOP + 100, 0.9), (11, 12, 13)),
        ("the later of two, its other side", [(3, 12 * HOP + 100, 0.9), (3, 14 * HOP + 210, 0.3)],
         (3, 14 * HOP + 210, 0.3), (14, 15)),
    ]
    for name, hits, (lane, at, velocity), peaks in cases:
        for peak in peaks:
            got = played(hits, lane, peak)
            if len(got) != 1 or got[0][0] != lane:
                failures.append(f"{name}, peak at frame {peak}: played {got}")
                continue
            _, pos, v = got[0]
            if abs(pos - at) > HOP:
                failures.append(f"{name}, peak at frame {peak}: at {pos}, {pos - at} samples from the hit")
            if abs(v - velocity) > 1e-6:
                failures.append(f"{name}, peak at frame {peak}: velocity {v}, not {velocity}")
    return verdict("kit_tune_test", failures)


if __name__ == "__main__":
    sys.exit(main())
