"""The drum samples the networks learn from, and the ones they are judged on.

Sources:
  hydrogen-drumkits   the kits of Debian's package (real recordings; never copied or
                      committed). Instruments are classed from their names into the hit
                      classifier's seven classes; names that say nothing are left out.
  synthetic           the seeded generator of tools/physical-models/corpus.py (kick, snare,
                      hat, toms, cymbals), made in memory.

The kits named in HELD_OUT never train and never choose a setting: they are read only by the
evaluation. VALIDATION is a training-side kit kept out of the fit to watch it.

Decoding and rate conversion are sox's (`sox FILE -t f32 -r 44100 -c 1 -`).
"""
import os
import re
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "physical-models"))
import corpus as physical_corpus  # noqa: E402  (the synthetic generator and the kit reader's helpers)

HYDROGEN_ROOT = "/usr/share/hydrogen/data/drumkits"
COPYRIGHT = "/usr/share/doc/hydrogen-drumkits/copyright"
HELD_OUT = ("ForzeeStereo", "The Black Pearl 1.0")
VALIDATION = ("Millo_MultiLayered2",)
RATE = 44100

# The record's class block: the six lanes in lane order, then "other".
CLASSES = ["kick", "snare", "hat", "toms", "ride", "crash", "other"]

# Words of instrument names, by class. "other" is percussion no lane is for.
WORDS = {
    0: {"kick", "bd", "bassdrum"},
    1: {"snare", "rim", "rimshot", "stick"},
    2: {"hh", "hat", "hi-hat", "hihat"},
    3: {"tom", "toms", "tomhi2", "tomhi3", "tomhi4"},
    4: {"ride", "bell", "ride-cup", "ride-crash20inch"},
    5: {"crash", "splash", "china", "cymbal", "crash16inch", "crash20inch--2"},
    6: {"clap", "cowbell", "tambourine", "maraca", "snaps", "bongo", "cajon", "clave", "woodblock",
        "conga", "djembe1", "djembe2", "djembe3", "djembe4", "djembe5", "sangban1", "dununba1",
        "kenkeni1", "shaker", "zap", "whistle", "waterglasshi", "waterglasslo", "triangle"},
}
PHRASES = {("bass", "drum"): 0, ("hand", "clap"): 6, ("finger", "snaps"): 6}
# Percussion words win ("Sangban Bell"); then ride before crash ("ride-crash").
PRIORITY = [4, 0, 3, 2, 1, 5]


def class_of_name(name):
    """The class an instrument name names, or None."""
    words = [w for w in re.split(r"[^a-z0-9-]+", name.lower()) if w]
    found = set()
    for w in words:
        for c, ws in WORDS.items():
            if w in ws:
                found.add(c)
    for phrase, c in PHRASES.items():
        for i in range(len(words) - len(phrase) + 1):
            if tuple(words[i:i + len(phrase)]) == phrase:
                found.add(c)
    if 6 in found:
        return 6
    for c in PRIORITY:
        if c in found:
            return c
    return None


def kit_entries(root=HYDROGEN_ROOT, copyright_path=COPYRIGHT):
    """(relative path, class, instrument group, kit, licence, sha256) of every classed file."""
    return [(rel, c, group, kit, licence, sha)
            for rel, c, group, kit, _, licence, sha in physical_corpus.hydrogen_lines(root, copyright_path, class_of_name)]


def read_manifest(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            rel, c, group, kit, licence, sha = line.rstrip("\n").split("\t")
            rows.append((rel, int(c), group, kit, licence, sha))
    return rows


def write_manifest(path, rows):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("# path\tclass\tinstrument\tkit\tlicence\tsha256\n")
        for r in rows:
            f.write("\t".join(str(v) for v in r) + "\n")


def decode(path):
    """The file as mono float64 at 44,100 Hz (sox), its peak brought to 1."""
    raw = subprocess.run(["sox", "-V1", path, "-t", "f32", "-e", "floating-point", "-r", str(RATE), "-c", "1", "-"],
                         check=True, stdout=subprocess.PIPE).stdout
    x = np.frombuffer(raw, dtype="<f4").astype(np.float64)
    # The hit starts at the first sample within 40 dB of the peak, less 2 ms.
    peak = np.max(np.abs(x)) if len(x) else 0.0
    if peak <= 0:
        return None
    x = x / peak
    start = max(0, int(np.argmax(np.abs(x) > 0.01)) - 88)
    return x[start:start + RATE * 2]


def load_samples(root, rows, check=True):
    """{instrument group: (class, kit, [sample arrays])}; refuses a file whose hash differs."""
    groups = {}
    for rel, c, group, kit, _, sha in rows:
        full = os.path.join(root, rel)
        if check and physical_corpus.sha256_of(full) != sha:
            sys.exit(f"drums.py: {rel} does not match the manifest's SHA-256")
        x = decode(full)
        if x is None:
            continue
        groups.setdefault(group, (c, kit, []))[2].append(x)
    return groups


def synthetic_samples(per_class, seed):
    """{group: (class, "synthetic", [arrays])}: the physical-models generator at 44,100 Hz
    (its cymbals as crashes, long ones as rides)."""
    groups = {}
    for drum_type, synth in enumerate(physical_corpus.SYNTHS):
        rng = np.random.default_rng([seed, drum_type])
        for k in range(per_class):
            seconds = rng.uniform(*physical_corpus.LENGTHS[drum_type])
            t = np.arange(int(seconds * RATE)) / RATE
            layers = []
            layer_seed = int(rng.integers(0, 2**31))
            for v in (1.0, 0.4):
                s = synth(np.random.default_rng([layer_seed, int(v * 10)]), t, RATE)
                layers.append(s / np.max(np.abs(s)))
            c = drum_type if drum_type < 4 else (4 if seconds > 2.2 else 5)
            groups[f"synthetic-{drum_type}-{k}"] = (c, "synthetic", layers)
    return groups
