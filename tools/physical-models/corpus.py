#!/usr/bin/env python3
"""Builds the drum corpus that the class statistics are fitted from, and its manifest.

Two sources, each a folder under <work>:
  hydrogen-drumkits/  a link to the kits of Debian's hydrogen-drumkits package (real
                      recordings; never copied, never committed)
  synthetic/          WAV files this script synthesises from a seeded generator

The manifest has one tab-separated line per file:
  path (relative to its source folder), drum type (0 kick, 1 snare, 2 hat, 3 toms,
  4 cymbals), instrument group, kit, source, licence, SHA-256 of the file.

Usage:
  corpus.py --work DIR [--hydrogen-root DIR | --no-hydrogen] [--copyright FILE]
            [--synthetic-per-class N] [--seed S]
"""
import argparse
import fnmatch
import hashlib
import os
import re
import struct
import sys
import xml.etree.ElementTree as ET

import numpy as np

HYDROGEN_SOURCE = "hydrogen-drumkits"
SYNTHETIC_SOURCE = "synthetic"
DEFAULT_HYDROGEN_ROOT = "/usr/share/hydrogen/data/drumkits"
DEFAULT_COPYRIGHT = "/usr/share/doc/hydrogen-drumkits/copyright"

# The library's drum words (kv6::lib::drumTypeFromName) ...
DRUM_WORDS = {"kick": 0, "snare": 1, "hh": 2, "hi-hat": 2, "tom": 3, "toms": 3, "cymbal": 4}
# ... and the few more that kit instrument names use.
EXTRA_WORDS = {"bd": 0, "ride": 4, "crash": 4, "splash": 4, "china": 4, "rim": 1}
EXTRA_PHRASES = {("bass", "drum"): 0}

CLASS_NAMES = ["kick", "snare", "hat", "toms", "cymbals"]


def drum_type_of_name(name):
    """The class an instrument name names, or None when it names none or two."""
    words = [w for w in re.split(r"[^a-z0-9-]+", name.lower()) if w]
    found = set()
    for w in words:
        if w in DRUM_WORDS:
            found.add(DRUM_WORDS[w])
        if w in EXTRA_WORDS:
            found.add(EXTRA_WORDS[w])
    for phrase, t in EXTRA_PHRASES.items():
        for i in range(len(words) - len(phrase) + 1):
            if tuple(words[i:i + len(phrase)]) == phrase:
                found.add(t)
    return found.pop() if len(found) == 1 else None


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def copyright_licences(path):
    """(file pattern stem, licence line) pairs of the package's copyright file."""
    if not os.path.exists(path):
        return []
    pairs = []
    with open(path, encoding="utf-8") as f:
        paragraphs = f.read().split("\n\n")
    for para in paragraphs:
        files, licence, field = [], None, None
        for line in para.split("\n"):
            if line.startswith("Files:"):
                field = "files"
                files += line[len("Files:"):].split()
            elif line.startswith("License:"):
                field = None
                if licence is None:
                    licence = line[len("License:"):].strip()
            elif line.startswith(" ") and field == "files":
                files += line.split()
            elif not line.startswith(" "):
                field = None
        for pattern in files:
            if pattern.startswith("drumkits/") and pattern.endswith(".h2drumkit"):
                pairs.append((pattern[len("drumkits/"):-len(".h2drumkit")], licence or "unknown"))
    return pairs


def local(tag):
    return tag.rsplit("}", 1)[-1]


def children(element, name):
    return [c for c in element if local(c.tag) == name]


def child_text(element, name):
    found = children(element, name)
    return found[0].text if found and found[0].text is not None else None


def hydrogen_lines(root, copyright_path, classify=None):
    """Manifest lines of the kits' classed files; classify maps an instrument name to its
    class or None (default: the five drum types of drum_type_of_name)."""
    classify = classify or drum_type_of_name
    licences = copyright_licences(copyright_path)
    lines = []
    seen = set()
    for kit in sorted(os.listdir(root)):
        xml_path = os.path.join(root, kit, "drumkit.xml")
        if not os.path.isfile(xml_path):
            continue
        licence = None
        for stem, text in licences:
            if fnmatch.fnmatchcase(kit, stem) or kit.startswith(stem + " "):
                licence = text
                break
        top = ET.parse(xml_path).getroot()
        if licence is None:
            licence = (child_text(top, "license") or "unknown").strip().split("\n")[0]
        instruments = [e for e in top.iter() if local(e.tag) == "instrument"]
        for number, instrument in enumerate(instruments):
            name = child_text(instrument, "name") or ""
            drum_type = classify(name)
            if drum_type is None:
                continue
            # Velocity layers (or the one file of the older layout) share the instrument's group.
            files = [child_text(layer, "filename") for layer in instrument.iter() if local(layer.tag) == "layer"]
            direct = child_text(instrument, "filename")
            if direct:
                files.insert(0, direct)
            group = f"{kit}#{number}"
            for name_of_file in files:
                if not name_of_file:
                    continue
                rel = f"{kit}/{name_of_file}"
                full = os.path.join(root, rel)
                if rel in seen or not os.path.isfile(full):
                    continue
                seen.add(rel)
                lines.append((rel, drum_type, group, kit, HYDROGEN_SOURCE, licence, sha256_of(full)))
    return lines


def crc32c(data):
    """CRC-32C (Castagnoli) of bytes, as the program's model files carry it."""
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
        table.append(c)
    crc = 0xFFFFFFFF
    for b in data:
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc ^ 0xFFFFFFFF


# ---- synthesis ---------------------------------------------------------------------------

RATES = [22050, 44100, 48000, 96000]
DEPTHS = [16, 24, 32]


def band_mask(freqs, lo, hi, order=2.0):
    """A smooth band-pass magnitude (Butterworth-like) in the frequency domain."""
    f = np.maximum(freqs, 1e-9)
    high_pass = 1.0 / np.sqrt(1.0 + (lo / f) ** (2 * order)) if lo > 0 else np.ones_like(f)
    low_pass = 1.0 / np.sqrt(1.0 + (f / hi) ** (2 * order)) if hi > 0 else np.ones_like(f)
    return high_pass * low_pass


def filtered_noise(rng, n, rate, lo, hi):
    noise = rng.standard_normal(n)
    spectrum = np.fft.rfft(noise)
    spectrum *= band_mask(np.fft.rfftfreq(n, 1.0 / rate), lo, hi)
    out = np.fft.irfft(spectrum, n)
    peak = np.max(np.abs(out))
    return out / peak if peak > 0 else out


def decaying(t, seconds):
    return np.exp(-t / seconds)


def synth_kick(rng, t, rate):
    f_start, f_end = rng.uniform(110, 220), rng.uniform(40, 70)
    drop = rng.uniform(0.02, 0.08)
    freq = f_end + (f_start - f_end) * np.exp(-t / drop)
    phase = 2 * np.pi * np.cumsum(freq) / rate
    body = np.sin(phase) * decaying(t, rng.uniform(0.12, 0.45))
    click = filtered_noise(rng, len(t), rate, 2000, 9000) * decaying(t, rng.uniform(0.002, 0.006))
    return body + rng.uniform(0.2, 0.6) * click


def synth_snare(rng, t, rate):
    f0 = rng.uniform(150, 260)
    body = (np.sin(2 * np.pi * f0 * t) + 0.5 * np.sin(2 * np.pi * 1.6 * f0 * t)) * decaying(t, rng.uniform(0.05, 0.15))
    wires = filtered_noise(rng, len(t), rate, rng.uniform(1500, 3000), rng.uniform(7000, 10000))
    return body + rng.uniform(0.5, 1.2) * wires * decaying(t, rng.uniform(0.08, 0.3))


def synth_hat(rng, t, rate):
    noise = filtered_noise(rng, len(t), rate, rng.uniform(6000, 8000), 0)
    return noise * decaying(t, rng.uniform(0.02, 0.8))


def synth_toms(rng, t, rate):
    f0 = rng.uniform(60, 400)
    out = np.zeros_like(t)
    for ratio, level in ((1.0, 1.0), (1.5 + rng.uniform(-0.05, 0.05), 0.5), (2.0 + rng.uniform(-0.1, 0.1), 0.25)):
        out += level * np.sin(2 * np.pi * f0 * ratio * t) * decaying(t, rng.uniform(0.2, 0.9) / ratio)
    return out


def synth_cymbals(rng, t, rate):
    out = np.zeros_like(t)
    for _ in range(40):
        f = rng.uniform(300, 12000)
        out += rng.uniform(0.2, 1.0) * np.sin(2 * np.pi * f * t + rng.uniform(0, 2 * np.pi))
    out /= np.max(np.abs(out))
    noise = filtered_noise(rng, len(t), rate, 3000, 0)
    return (0.6 * out + 0.8 * noise) * decaying(t, rng.uniform(0.8, 2.5))


SYNTHS = [synth_kick, synth_snare, synth_hat, synth_toms, synth_cymbals]
LENGTHS = [(0.3, 1.2), (0.2, 0.8), (0.15, 1.5), (0.4, 1.5), (1.0, 3.0)]  # seconds, by class


def write_wav(path, channels_data, rate, bits):
    """channels_data: list of float arrays in -1..1."""
    frames = np.stack(channels_data, axis=1)
    channels = frames.shape[1]
    if bits == 32:
        data = frames.astype("<f4").tobytes()
        fmt_tag, block = 3, 4 * channels
    else:
        scale = float((1 << (bits - 1)) - 1)
        ints = np.clip(np.rint(frames * scale), -scale, scale).astype("<i4")
        if bits == 16:
            data = ints.astype("<i2").tobytes()
        else:
            raw = ints.reshape(-1).astype("<i4").view(np.uint8).reshape(-1, 4)[:, :3]
            data = raw.tobytes()
        fmt_tag, block = 1, (bits // 8) * channels
    fmt_chunk = struct.pack("<HHIIHH", fmt_tag, channels, rate, rate * block, block, bits)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt_chunk) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt_chunk)) + fmt_chunk)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def synthetic_lines(folder, per_class, seed):
    """per_class samples per class: drums of two velocity layers each (a group)."""
    lines = []
    for drum_type, synth in enumerate(SYNTHS):
        name = CLASS_NAMES[drum_type]
        os.makedirs(os.path.join(folder, name), exist_ok=True)
        rng = np.random.default_rng([seed, drum_type])
        for index in range(per_class):
            drum = index // 2
            if index % 2 == 0:
                # One drum: its sound and recording settings, shared by its two layers.
                rate = int(rng.choice(RATES))
                bits = int(rng.choice(DEPTHS))
                channels = int(rng.integers(1, 3))
                seconds = rng.uniform(*LENGTHS[drum_type])
                layer_seed = int(rng.integers(0, 2**31))
            velocity = (0.9, 0.35)[index % 2] * rng.uniform(0.85, 1.0)
            n = max(64, int(seconds * rate))
            t = np.arange(n) / rate
            sound = synth(np.random.default_rng([layer_seed, index % 2]), t, rate)
            sound = sound / np.max(np.abs(sound)) * velocity
            lead = int(rng.integers(0, int(0.01 * rate)))  # a little silence before the hit
            sound = np.concatenate([np.zeros(lead), sound])
            data = [sound] if channels == 1 else [sound, sound * rng.uniform(0.7, 1.0)]
            rel = f"{name}/{name}-{drum:03d}-v{index % 2 + 1}.wav"
            full = os.path.join(folder, rel)
            write_wav(full, data, rate, bits)
            lines.append((rel, drum_type, f"synthetic-{name}-{drum:03d}", "synthetic", SYNTHETIC_SOURCE,
                          f"generated by corpus.py (seed {seed}), no copyright", sha256_of(full)))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--work", required=True, help="folder for the sources and manifest.tsv")
    parser.add_argument("--hydrogen-root", default=DEFAULT_HYDROGEN_ROOT)
    parser.add_argument("--no-hydrogen", action="store_true", help="synthetic samples only")
    parser.add_argument("--copyright", default=DEFAULT_COPYRIGHT)
    parser.add_argument("--synthetic-per-class", type=int, default=40)
    parser.add_argument("--seed", type=int, default=6)
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    lines = []
    if not args.no_hydrogen:
        if not os.path.isdir(args.hydrogen_root):
            sys.exit(f"corpus.py: no kits at {args.hydrogen_root} (tools/physical-models/setup.sh installs them)")
        link = os.path.join(args.work, HYDROGEN_SOURCE)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.path.abspath(args.hydrogen_root), link)
        lines += hydrogen_lines(args.hydrogen_root, args.copyright)
    lines += synthetic_lines(os.path.join(args.work, SYNTHETIC_SOURCE), args.synthetic_per_class, args.seed)

    with open(os.path.join(args.work, "manifest.tsv"), "w", encoding="utf-8", newline="\n") as f:
        f.write("# path\tdrum type\tgroup\tkit\tsource\tlicence\tsha256\n")
        for line in lines:
            f.write("\t".join(str(v) for v in line) + "\n")
    counts = [sum(1 for l in lines if l[1] == t) for t in range(5)]
    print("corpus.py: " + ", ".join(f"{CLASS_NAMES[t]} {counts[t]}" for t in range(5)))


if __name__ == "__main__":
    main()
