#!/usr/bin/env python3
"""Writes the hit classifier's report from the training figures, the program's equivalence
check and the KEEP SIMILAR runs; or (--compare) checks new figures against committed ones.

  hit_report.py --figures F --check C --similar S --table T --manifest M --out REPORT --json J
  hit_report.py --compare NEW.json COMMITTED.json
"""
import argparse
import collections
import hashlib
import json
import sys

import drums

# --verify's tolerance: torch's sums may run in another order on another machine.
ACCURACY_TOLERANCE = 0.02
SIMILAR_TOLERANCE = 0.03


def similar_figures(path):
    lanes = collections.OrderedDict()
    with open(path) as f:
        next(f)
        for line in f:
            lane, seed, hits, same, unclassified, kept, kept_same, p, r = line.rstrip("\n").split("\t")
            e = lanes.setdefault(lane, {"hits": int(hits), "same": int(same), "unclassified": int(unclassified),
                                        "precision": [], "recall": []})
            e["precision"].append(float(p))
            e["recall"].append(float(r))
    for e in lanes.values():
        for k in ("precision", "recall"):
            v = e.pop(k)
            e[k] = sum(v) / len(v)
            e["min_" + k] = min(v)
            e["seeds"] = len(v)
    return lanes


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def accuracy_table(fig, sets):
    head = "| Class | " + " | ".join(f"{title} (windows)" for title, _ in sets) + " |"
    lines = [head, "|---" * (len(sets) + 1) + "|"]
    for c, name in enumerate(drums.CLASSES):
        cells = []
        for _, key in sets:
            n, acc = fig[key][0][c]
            cells.append(f"{acc:.3f} ({n})" if n else "-")
        lines.append(f"| {c} {name} | " + " | ".join(cells) + " |")
    lines.append("| all | " + " | ".join(f"{fig[key][1]:.3f}" for _, key in sets) + " |")
    return "\n".join(lines)


def write(a):
    with open(a.figures) as f:
        fig = json.load(f)
    fig["similar"] = similar_figures(a.similar) if a.similar else {}
    with open(a.check) as f:
        fig["equivalence"] = f.read().strip().splitlines()
    counts = collections.Counter()
    for rel, c, group, kit, licence, _ in drums.read_manifest(a.manifest):
        where = "held out" if kit in drums.HELD_OUT else "validation" if kit in drums.VALIDATION else "training"
        counts[(where, c)] += 1
    with open(a.json, "w") as f:
        json.dump(fig, f, indent=1, sort_keys=True)
    out = []
    out.append("# Hit classifier: training report\n")
    out.append(f"Written by `train.sh`; `train.sh --verify` re-trains and compares these figures (accuracies within "
               f"{ACCURACY_TOLERANCE}, KEEP SIMILAR precision and recall within {SIMILAR_TOLERANCE}).\n")
    out.append(f"- Table file: `data/models/hit-classifier.bin`, SHA-256 `{sha(a.table)}`")
    out.append(f"- Manifest: `tools/models/hit-manifest.tsv`, SHA-256 `{sha(a.manifest)}`")
    out.append(f"- torch {fig['torch']}, numpy {fig['numpy']}; seed {fig['seed']}; {fig['examples']} training windows, "
               f"{fig['epochs']} epochs; 4 threads")
    out.append("\n## Files per class\n")
    out.append("| Class | training kits | validation kit | held-out kits |\n|---|---|---|---|")
    for c, name in enumerate(drums.CLASSES):
        out.append(f"| {c} {name} | {counts[('training', c)]} | {counts[('validation', c)]} | {counts[('held out', c)]} |")
    out.append(f"\nTraining also draws on {fig['train_groups']} instrument groups in all, the generator's synthetic "
               "drums among them. Held out: " + ", ".join(f'"{k}"' for k in drums.HELD_OUT) +
               " (never trained on, never used to choose a setting). Validation: " +
               ", ".join(f'"{k}"' for k in drums.VALIDATION) + ".")
    out.append("\n## Nearest-prototype accuracy per class\n")
    out.append("Windows made as for training (bleed, earlier hits' tails, EQ, room, noise, clipping), each set from its "
               "own kits and seed; the class is the prototype of the largest cosine.\n")
    sets = [("training", "train"), ("validation", "validation")]
    if "held_out" in fig:
        sets.append(("held out", "held_out"))
    out.append(accuracy_table(fig, sets))
    if fig["similar"]:
        out.append("\n## KEEP SIMILAR on the held-out kits\n")
        out.append("Rendered close-mic lanes (`lanes.py`): the lane drum's own instrument at every velocity layer and the "
                   "kit's other drums as bleed hits of the lane's list. Every hit through the program's HitClassifier, "
                   "then the similar-hit scan's classifier from 8 seed hits of the lane drum. Precision: the kept hits "
                   "that are the lane drum's; recall: the lane drum's hits that are kept (means over the seeds, the "
                   "worst seed beside them).\n")
        out.append("| Lane | hits | lane drum | bleed | not classified | precision | recall | worst precision | worst recall |")
        out.append("|---|---|---|---|---|---|---|---|---|")
        for lane, e in fig["similar"].items():
            out.append(f"| {lane} | {e['hits']} | {e['same']} | {e['hits'] - e['same']} | {e['unclassified']} | "
                       f"{e['precision']:.3f} | {e['recall']:.3f} | {e['min_precision']:.3f} | {e['min_recall']:.3f} |")
    out.append("\n## Program against trainer\n")
    out.append("`kv6-models-tool hit-check` on the reference windows written with the table (largest differences):\n")
    out.append("\n".join("    " + l for l in fig["equivalence"]))
    with open(a.out, "w") as f:
        f.write("\n".join(out) + "\n")


def compare(new_path, old_path):
    with open(new_path) as f:
        new = json.load(f)
    with open(old_path) as f:
        old = json.load(f)
    bad = []
    for key in ("train", "validation", "held_out"):
        if key not in old:
            continue
        for c, ((_, a), (_, b)) in enumerate(zip(new[key][0], old[key][0])):
            if abs(a - b) > ACCURACY_TOLERANCE:
                bad.append(f"{key} {drums.CLASSES[c]}: {a:.3f}, committed {b:.3f}")
    for lane, e in old.get("similar", {}).items():
        n = new.get("similar", {}).get(lane)
        for k in ("precision", "recall"):
            if n is None or abs(n[k] - e[k]) > SIMILAR_TOLERANCE:
                bad.append(f"{lane} {k}: {n[k] if n else 'missing'}, committed {e[k]:.3f}")
    for line in bad:
        print("hit_report.py: differs: " + line)
    print("hit_report.py: " + ("figures reproduced" if not bad else f"{len(bad)} figures differ"))
    return 1 if bad else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--compare", nargs=2)
    for k in ("figures", "check", "similar", "table", "manifest", "out", "json"):
        ap.add_argument("--" + k)
    a = ap.parse_args()
    if a.compare:
        sys.exit(compare(*a.compare))
    write(a)


if __name__ == "__main__":
    main()
