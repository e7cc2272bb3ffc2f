#!/usr/bin/env python3
"""Fits the class statistics of the physical descriptor from a measured corpus.

Inputs: the corpus manifest (corpus.py), the folder holding its sources, the
descriptors that `kv6-physical-tool describe` measured for it, and the character-tag
rules that `kv6-physical-tool rules` prints. Outputs: the C++ table
(ClassModelsData.inc) and a report in Markdown.

Per drum class (0 kick, 1 snare, 2 hat, 3 toms, 4 cymbals), over the files of the
class that the library's decoder read:
  - mean and scale: the class mean and population standard deviation of each value;
  - axisX, axisY: the first two principal directions (eigenvectors of the largest
    eigenvalues of the covariance) of the weighted z-scores w * (x - mean) / scale,
    scales at or below 1e-12 read as 1; unit length, largest-magnitude entry positive;
  - rule thresholds not given: for a rule of k conditions, the quantile of the
    condition's value over the class (its sustained samples for sustained-only rules)
    at which that condition alone passes on a share 0.3^(1/k); unused positions 0.
Every value the system fixes overrides the fit verbatim: all weights, the distance
scales, the telling means and scales and the nine given thresholds. The axes and
thresholds are fitted with the final means and scales. The pooled row is the hat
row's means, scales, weights and axes.

Sums are exact (math.fsum) and the eigenvectors come from a cyclic Jacobi
iteration of element-wise operations, so that the table does not depend on the
BLAS build or the processor's vector kernels.

These are this project's own statistics, not those of any other product.
"""
import argparse
import hashlib
import math
import os
import struct
import subprocess
import sys

import numpy as np

N = 57
CLASS_NAMES = ["kick", "snare", "hat", "toms", "cymbals"]

# ---- values the system fixes --------------------------------------------------------------

def fixed_weights(drum_type):
    w = [0.0] * N
    w[0], w[1] = 1.2, 1.2
    w[2], w[3], w[4] = 0.8, 1.0, 1.4
    w[5], w[6], w[7] = 1.2, 0.6, 0.8
    for i in range(8, 16):
        w[i] = 1.0
    for i in range(16, 24):
        w[i] = 0.5
    for i in range(24, 28):
        w[i] = 0.4
    for i in range(28, 37):
        w[i] = 1.3
    for i in range(37, 45):
        w[i] = 1.0
    for i in range(45, 50):
        w[i] = 0.7
    w[50], w[51], w[52] = 1.2, 0.8, 0.8
    w[53], w[54] = 0.8, 0.4
    w[55], w[56] = 0.5, 0.5
    if drum_type == 0:
        w[52] = 0.0
    return w


DISTANCE_SCALES = [22.505750859135507, 17.549274305834103, 19.003349360979033, 19.77496154846572,
                   22.062298656146954]

# value index -> per class (mean, scale)
FIXED_MEANS_SCALES = {
    0: [(-2.2717, 0.4917), (-2.6225, 0.4428), (-2.4944, 0.5184), (-2.4816, 0.4628), (-2.4717, 0.8101)],
    4: [(0.349, 0.1641), (0.2549, 0.0888), (0.3909, 0.2659), (0.4555, 0.1691), (1.0499, 0.3267)],
    28: [(-0.3216, 0.169), (-3.6587, 1.1274), (-2.5798, 1.7696), (-2.0681, 1.1875), (-4.5574, 1.3097)],
    53: [(5.9637, 0.3282), (7.9195, 0.465), (7.2972, 0.9745), (6.9764, 0.4846), (8.5942, 0.5474)],
    56: [(-41.0182, 16.2505), (-3.8535, 9.3937), (-19.3899, 23.1192), (-36.8315, 16.468), (8.9128, 10.0222)],
}

# (class, threshold position 3r + j) -> value
FIXED_THRESHOLDS = {
    (0, 0): 0.6524042490804518,
    (0, 1): 0.10623772710611956,
    (0, 3): -0.04205852103041538,
    (0, 4): -0.37191091050385083,
    (0, 5): 1.2341405877485507,
    (0, 15): -0.0041318789294781414,
    (0, 16): 0.0,
    (2, 0): -0.9811518978706355,
    (4, 15): -1.166512490917126,
}

SCALE_RANGE = (0.00066, 240.0)
AXIS_RANGE = (-0.31, 0.55)

# ---- inputs ---------------------------------------------------------------------------------

def fail(message):
    sys.exit("fit_class_stats.py: " + message)


def read_manifest(path):
    lines = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != 7:
                fail(f"manifest line {number}: expected 7 tab-separated fields")
            path_, drum_type, group, kit, source, licence, digest = fields
            lines.append({"path": path_, "type": int(drum_type), "group": group, "kit": kit,
                          "source": source, "licence": licence, "sha256": digest})
    return lines


def check_hashes(lines, root):
    """Refuses a manifest whose files are not the files it names."""
    for line in lines:
        full = os.path.join(root, line["source"], line["path"])
        try:
            h = hashlib.sha256()
            with open(full, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    h.update(block)
            actual = h.hexdigest()
        except OSError as e:
            fail(f"manifest file {line['source']}/{line['path']} cannot be read: {e.strerror}")
        if actual != line["sha256"]:
            fail(f"manifest hash mismatch: {line['source']}/{line['path']} is {actual}, "
                 f"the manifest says {line['sha256']}")


def read_descriptors(path, manifest_bytes, lines):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"KV6PDSC1" or len(data) < 44:
        fail(f"{path}: not a descriptor file")
    (count,) = struct.unpack_from("<I", data, 8)
    if count != len(lines):
        fail(f"{path}: {count} descriptors for {len(lines)} manifest lines")
    if data[12:44] != hashlib.sha256(manifest_bytes).digest():
        fail(f"{path}: measured from another manifest")
    entry = 2 + 8 * N
    if len(data) != 44 + count * entry:
        fail(f"{path}: wrong size")
    values = np.zeros((count, N))
    measured = np.zeros(count, dtype=bool)
    for i in range(count):
        at = 44 + i * entry
        drum_type, status = data[at], data[at + 1]
        if drum_type != lines[i]["type"]:
            fail(f"{path}: line {i + 1} has drum type {drum_type}, the manifest {lines[i]['type']}")
        measured[i] = status == 1
        values[i] = struct.unpack_from(f"<{N}d", data, at + 2)
    return values, measured


def read_rules(tool):
    out = subprocess.run([tool, "rules"], check=True, capture_output=True, text=True).stdout
    rules = [[None] * 6 for _ in range(5)]
    for line in out.splitlines():
        fields = line.split("\t")
        drum_type, bit, sustained, no_fallback = (int(v) for v in fields[:4])
        word = fields[4]
        conditions = []
        for c in fields[5:]:
            kind, a, b, cc, at_most = (int(v) for v in c.split())
            conditions.append({"kind": kind, "a": a, "b": b, "c": cc, "atMost": bool(at_most)})
        rules[drum_type][bit] = {"sustained": bool(sustained), "noFallback": bool(no_fallback),
                                 "word": word, "conditions": conditions}
    if any(r is None for row in rules for r in row):
        fail("the tool printed an incomplete rule table")
    return rules

# ---- statistics -----------------------------------------------------------------------------

def fsum_mean(column):
    return math.fsum(column.tolist()) / len(column)


def jacobi_eigen(matrix):
    """Eigenvalues and eigenvectors (columns) of a symmetric matrix, cyclic Jacobi."""
    a = np.array(matrix, dtype=float)
    n = a.shape[0]
    v = np.eye(n)
    for _ in range(100):
        off = math.fsum((a[p, q] * a[p, q] for p in range(n) for q in range(p + 1, n)))
        if off == 0.0 or off < 1e-30 * math.fsum((a[i, i] * a[i, i] for i in range(n))):
            break
        for p in range(n - 1):
            for q in range(p + 1, n):
                apq = a[p, q]
                if apq == 0.0:
                    continue
                theta = (a[q, q] - a[p, p]) / (2.0 * apq)
                t = math.copysign(1.0, theta) / (abs(theta) + math.sqrt(theta * theta + 1.0))
                c = 1.0 / math.sqrt(t * t + 1.0)
                s = t * c
                ap, aq = a[:, p].copy(), a[:, q].copy()
                a[:, p], a[:, q] = c * ap - s * aq, s * ap + c * aq
                ap, aq = a[p, :].copy(), a[q, :].copy()
                a[p, :], a[q, :] = c * ap - s * aq, s * ap + c * aq
                a[p, q] = a[q, p] = 0.0
                vp, vq = v[:, p].copy(), v[:, q].copy()
                v[:, p], v[:, q] = c * vp - s * vq, s * vp + c * vq
    return np.diag(a).copy(), v


def principal_axes(z):
    """The first two principal directions of the rows of z (centred here)."""
    centred = z - np.array([fsum_mean(z[:, j]) for j in range(N)])
    n = len(z)
    cov = np.zeros((N, N))
    for i in range(N):
        for j in range(i, N):
            cov[i, j] = cov[j, i] = math.fsum((centred[:, i] * centred[:, j]).tolist()) / n
    values, vectors = jacobi_eigen(cov)
    order = sorted(range(N), key=lambda k: (-values[k], k))
    axes = []
    for k in order[:2]:
        axis = vectors[:, k].copy()
        norm = math.sqrt(math.fsum((axis * axis).tolist()))
        axis = axis / norm if norm > 0 else axis
        biggest = max(range(N), key=lambda i: (abs(axis[i]), -i))
        if axis[biggest] < 0:
            axis = -axis
        axes.append([0.0 if x == 0 else float(x) for x in axis])
    return axes


def quantile(values, q):
    """Linear interpolation between order statistics at (n - 1) * q."""
    x = sorted(values)
    h = (len(x) - 1) * q
    lo = math.floor(h)
    hi = min(lo + 1, len(x) - 1)
    return x[lo] + (h - lo) * (x[hi] - x[lo])


def effective_scale(scale):
    return scale if scale > 1e-12 else 1.0


def condition_values(x, condition, mean, scale):
    def z(i):
        return (x[:, i] - mean[i]) / effective_scale(scale[i])
    kind = condition["kind"]
    if kind == 0:
        return z(condition["a"])
    if kind == 1:
        return z(condition["a"]) + z(condition["b"])
    if kind == 2:
        return z(condition["a"]) + z(condition["b"]) + z(condition["c"])
    if kind == 3:
        return x[:, condition["a"]] - x[:, condition["b"]]
    return np.zeros(len(x))


def sustained_mask(x):
    return (x[:, 4] >= 0.05) & ((x[:, 5] != 0) | (x[:, 6] != 0))


def fit_class(drum_type, x, rules):
    n = len(x)
    if n == 0:
        fail(f"no measured {CLASS_NAMES[drum_type]} samples")
    mean = [fsum_mean(x[:, j]) for j in range(N)]
    scale = [math.sqrt(math.fsum(((x[:, j] - mean[j]) ** 2).tolist()) / n) for j in range(N)]
    for index, per_class in FIXED_MEANS_SCALES.items():
        mean[index], scale[index] = per_class[drum_type]
    weight = fixed_weights(drum_type)
    z = np.stack([(x[:, j] - mean[j]) / effective_scale(scale[j]) * weight[j] for j in range(N)], axis=1)
    axis_x, axis_y = principal_axes(z)

    thresholds = [0.0] * 18
    sustained = sustained_mask(x)
    for r, rule in enumerate(rules[drum_type]):
        k = len(rule["conditions"])
        share = 0.3 ** (1.0 / k)
        rows = x[sustained] if rule["sustained"] and sustained.any() else x
        for j, condition in enumerate(rule["conditions"]):
            position = 3 * r + j
            if (drum_type, position) in FIXED_THRESHOLDS:
                thresholds[position] = FIXED_THRESHOLDS[(drum_type, position)]
                continue
            v = [float(a) for a in condition_values(rows, condition, mean, scale) if not math.isnan(a)]
            if not v:
                continue
            thresholds[position] = quantile(v, share if condition["atMost"] else 1.0 - share)
    return {"mean": mean, "scale": scale, "weight": weight, "axisX": axis_x, "axisY": axis_y,
            "distanceScale": DISTANCE_SCALES[drum_type], "thresholds": thresholds}

# ---- tags, as the program computes them (for the report) ------------------------------------

def tag_bits(x, drum_type, model, rules):
    mean, scale, thresholds = model["mean"], model["scale"], model["thresholds"]
    sustained = x[4] >= 0.05 and (not (x[5] == 0) or not (x[6] == 0))

    def value(c):
        def z(i):
            return (x[i] - mean[i]) / effective_scale(scale[i])
        return [z(c["a"]), z(c["a"]) + z(c["b"]), z(c["a"]) + z(c["b"]) + z(c["c"]),
                x[c["a"]] - x[c["b"]]][c["kind"]] if c["kind"] <= 3 else 0.0

    bits = 0
    for r, rule in enumerate(rules[drum_type]):
        if rule["sustained"] and not sustained:
            continue
        passes = True
        for j, c in enumerate(rule["conditions"]):
            v, t = value(c), thresholds[3 * r + j]
            if (v > t) if c["atMost"] else (v < t):
                passes = False
        if passes:
            bits |= 1 << r
    if bits:
        return bits, False
    best, best_miss = -1, math.inf
    for r, rule in enumerate(rules[drum_type]):
        if (rule["sustained"] and not sustained) or rule["noFallback"]:
            continue
        miss = 0.0
        for j, c in enumerate(rule["conditions"]):
            v, t = value(c), thresholds[3 * r + j]
            amount = v - t if c["atMost"] else t - v
            if not math.isnan(amount):
                miss = max(miss, amount)
        if best < 0 or miss < best_miss:
            best, best_miss = r, miss
    return (0 if best < 0 else 1 << best), True

# ---- output ---------------------------------------------------------------------------------

def g17(v):
    return "%.17g" % v


def row_text(values, per_line=4):
    parts = [g17(v) for v in values]
    return ",\n".join("        " + ", ".join(parts[i:i + per_line]) for i in range(0, len(parts), per_line))


def write_table(path, models, manifest_digest, command):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("// Class statistics of the physical descriptor: generated by\n")
        f.write("// tools/physical-models/fit_class_stats.py, do not edit.\n")
        f.write("// This project's own fit from real and synthesised drum samples, not the values of\n")
        f.write("// any other product; the weights, distance scales and the telling means, scales and\n")
        f.write("// thresholds are the system's fixed values.\n")
        f.write(f"// manifest sha256: {manifest_digest}\n")
        f.write(f"// numpy {np.__version__}\n")
        f.write(f"// command: {command}\n")
        f.write("extern const ClassModelTable kClassModels = {{\n")
        for t, m in enumerate(models):
            row = m["mean"] + m["scale"] + m["weight"] + m["axisX"] + m["axisY"] + [m["distanceScale"]] + m["thresholds"]
            assert len(row) == 304
            f.write(f"    {{{{  // {CLASS_NAMES[t]}\n{row_text(row)}\n    }}}},\n")
        f.write("}};\n")
        hat = models[2]
        pooled = hat["mean"] + hat["scale"] + hat["weight"] + hat["axisX"] + hat["axisY"]
        f.write("// The pooled row: the hat row's means, scales, weights and axes.\n")
        f.write(f"extern const PooledModelRow kPooledModel = {{{{\n{row_text(pooled)}\n}}}};\n")


def write_report(path, models, x_by_class, counts, refused, rules, manifest_digest):
    lines = ["# Class statistics: fit report", "",
             "Generated by `tools/physical-models/fit_class_stats.py` with the table",
             "`src/analysis/physical/ClassModelsData.inc`. These statistics are this project's own",
             "fit, not the original product's.", "",
             f"Manifest SHA-256: `{manifest_digest}`; numpy {np.__version__}.", "",
             "## Corpus", "",
             "| Class | Real files | Synthetic files | Measured |", "|---|---|---|---|"]
    for t in range(5):
        lines.append(f"| {CLASS_NAMES[t]} | {counts[t]['real']} | {counts[t]['synthetic']} | {len(x_by_class[t])} |")
    lines.append("")
    if refused:
        lines.append("Files the library's decoder refused (left out of the fit):")
        lines.append("")
        lines += [f"- `{r}`" for r in refused]
        lines.append("")

    lines += ["## Ranges", "",
              f"The stated ranges: scales {SCALE_RANGE[0]}..{SCALE_RANGE[1]}, axis entries "
              f"{AXIS_RANGE[0]}..{AXIS_RANGE[1]}. Nothing is forced into them.", "",
              "| Class | Scales inside | Scales outside | Axis entries inside | Axis entries outside | Axis min | Axis max |",
              "|---|---|---|---|---|---|---|"]
    outside_notes = []
    for t, m in enumerate(models):
        scales_in = [s for s in m["scale"] if SCALE_RANGE[0] <= s <= SCALE_RANGE[1]]
        axes = m["axisX"] + m["axisY"]
        axes_in = [a for a in axes if AXIS_RANGE[0] <= a <= AXIS_RANGE[1]]
        lines.append(f"| {CLASS_NAMES[t]} | {len(scales_in)} | {N - len(scales_in)} | {len(axes_in)} | "
                     f"{len(axes) - len(axes_in)} | {min(axes):.4f} | {max(axes):.4f} |")
        for j, s in enumerate(m["scale"]):
            if not SCALE_RANGE[0] <= s <= SCALE_RANGE[1]:
                outside_notes.append(f"- {CLASS_NAMES[t]} scale {j}: {s:.6g}")
    lines.append("")
    if outside_notes:
        lines.append("Scales outside the range:")
        lines.append("")
        lines += outside_notes
        lines.append("")

    lines += ["## Character tags", "",
              "For each rule: its thresholds (fixed ones marked *), the share of the class's samples on",
              "which the rule passes, and the share that gets its tag (including the nearest-rule",
              "fallback when no rule passes).", "",
              "| Class | Bit | Tag | Thresholds | Passes | Tagged |", "|---|---|---|---|---|---|"]
    for t, m in enumerate(models):
        x = x_by_class[t]
        results = [tag_bits(row, t, m, rules) for row in x]
        for r, rule in enumerate(rules[t]):
            ths = []
            for j in range(len(rule["conditions"])):
                mark = "*" if (t, 3 * r + j) in FIXED_THRESHOLDS else ""
                ths.append(f"{m['thresholds'][3 * r + j]:.4g}{mark}")
            passes = sum(1 for bits, fallback in results if not fallback and bits & (1 << r))
            tagged = sum(1 for bits, _ in results if bits & (1 << r))
            flags = (" (S)" if rule["sustained"] else "") + (" (N)" if rule["noFallback"] else "")
            lines.append(f"| {CLASS_NAMES[t]} | {r}{flags} | {rule['word']} | {', '.join(ths)} | "
                         f"{passes / len(x):.1%} | {tagged / len(x):.1%} |")
    lines.append("")
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--root", required=True, help="the folder holding the manifest's source folders")
    parser.add_argument("--descriptors", required=True)
    parser.add_argument("--tool", required=True, help="kv6-physical-tool, for the rule table")
    parser.add_argument("--out", required=True, help="the table to write")
    parser.add_argument("--report", help="the report to write")
    parser.add_argument("--command", default="tools/physical-models/fit.sh",
                        help="the command named in the table's header")
    args = parser.parse_args()

    with open(args.manifest, "rb") as f:
        manifest_bytes = f.read()
    lines = read_manifest(args.manifest)
    check_hashes(lines, args.root)
    values, measured = read_descriptors(args.descriptors, manifest_bytes, lines)
    rules = read_rules(args.tool)

    x_by_class, counts = [], []
    for t in range(5):
        rows = [i for i, line in enumerate(lines) if line["type"] == t and measured[i]]
        x_by_class.append(values[rows] if rows else np.zeros((0, N)))
        counts.append({"real": sum(1 for l in lines if l["type"] == t and l["source"] != "synthetic"),
                       "synthetic": sum(1 for l in lines if l["type"] == t and l["source"] == "synthetic")})
    models = [fit_class(t, x_by_class[t], rules) for t in range(5)]
    digest = hashlib.sha256(manifest_bytes).hexdigest()
    write_table(args.out, models, digest, args.command)
    if args.report:
        refused = [f"{l['source']}/{l['path']}" for i, l in enumerate(lines) if not measured[i]]
        write_report(args.report, models, x_by_class, counts, refused, rules, digest)


if __name__ == "__main__":
    main()
