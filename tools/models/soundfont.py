"""Drum samples from SoundFont 2 files (Debian's avldrums.lv2-soundfont) for the stem
separator's training, with a manifest of their own (stems-soundfonts.tsv) so that the hit
classifier's and kit model's manifest and sources stay as they are.

A kit is one file; an instrument is one articulation (its velocity layers are its samples),
reached from the file's first preset. Instruments are classed from the words of their first
sample's name ("38-PorkpieSnare-1": porkpie snare) by drums.py's rule; names that say
nothing are left out. HELD_OUT_FILES never train: "Black_Pearl_4_LV2.sf2" is the drums of
the held-out kit "The Black Pearl 1.0".
"""
import os
import re
import struct
import sys

import numpy as np

import drums

SF2_ROOT = "/usr/share/sounds/sf2"
COPYRIGHT = "/usr/share/doc/avldrums.lv2-soundfont/copyright"
FILES = ("Red_Zeppelin_4_LV2.sf2",)
HELD_OUT_FILES = ("Black_Pearl_4_LV2.sf2",)
# Words the sample names run together that drums.py's table does not hold.
ALIASES = {"sidestick": "side stick"}


def _chunks(data, start, end):
    while start + 8 <= end:
        cid = data[start:start + 4]
        size = struct.unpack_from("<I", data, start + 4)[0]
        if start + 8 + size > end:
            raise ValueError("chunk runs past its parent")
        yield cid, start + 8, size
        start += 8 + size + (size & 1)


def _name(raw):
    return raw.split(b"\0")[0].decode("latin-1")


def read(path):
    """{"name", "copyright", "instruments": [(instrument name, [(sample name, rate, int16
    array)])]} of the first preset, instruments in its zones' order."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"sfbk":
        raise ValueError(f"{path}: not a SoundFont 2 file")
    lists = {}
    for cid, at, size in _chunks(data, 12, len(data)):
        if cid == b"LIST":
            lists[data[at:at + 4]] = {c: data[a:a + s] for c, a, s in _chunks(data, at + 4, at + size)}
    if b"pdta" not in lists or b"smpl" not in lists.get(b"sdta", {}):
        raise ValueError(f"{path}: no sample or preset data")
    info, pdta = lists.get(b"INFO", {}), lists[b"pdta"]
    smpl = np.frombuffer(lists[b"sdta"][b"smpl"], dtype="<i2")

    def records(tag, size, fmt):
        raw = pdta[tag]
        return [struct.unpack_from(fmt, raw, i) for i in range(0, len(raw) - size + 1, size)]

    phdr = records(b"phdr", 38, "<20s3H")
    pbag, ibag = records(b"pbag", 4, "<HH"), records(b"ibag", 4, "<HH")
    pgen, igen = records(b"pgen", 4, "<HH"), records(b"igen", 4, "<HH")
    inst = records(b"inst", 22, "<20sH")
    shdr = records(b"shdr", 46, "<20s5I2BHH")
    instrument_gen, sample_gen = 41, 53
    instruments = []
    for zone in range(phdr[0][3], phdr[1][3]):
        gens = dict(pgen[pbag[zone][0]:pbag[zone + 1][0]])
        if instrument_gen not in gens:
            continue
        i = gens[instrument_gen]
        samples = []
        for z in range(inst[i][1], inst[i + 1][1]):
            g = dict(igen[ibag[z][0]:ibag[z + 1][0]])
            if sample_gen not in g:
                continue
            name, start, end, _, _, rate, _, _, _, kind = shdr[g[sample_gen]]
            if kind != 1 or not 0 <= start < end <= len(smpl):
                raise ValueError(f"{path}: sample {_name(name)} is not a mono sample inside the file")
            samples.append((_name(name), rate, smpl[start:end]))
        instruments.append((_name(inst[i][0]), samples))
    return {"name": _name(info.get(b"INAM", b"")), "copyright": _name(info.get(b"ICOP", b"")),
            "instruments": instruments}


def class_of_sample(name):
    """The class the words of a sample's name name ("41-Ludwig16FloorTom-": floor tom)."""
    words = re.findall(r"[A-Z]+[a-z]*|[a-z]+", name)
    text = " ".join(ALIASES.get(w.lower(), w.lower()) for w in words)
    return drums.class_of_name(text)


sha256_of = drums.physical_corpus.sha256_of


def licence_of(copyright_path=COPYRIGHT):
    """The Debian copyright file's licence for the package's sf2 files."""
    text = open(copyright_path, encoding="utf-8").read()
    m = re.search(r"^Files: sf2/\*\n(?:Copyright: (.*)\n)?License: (.*)$", text, re.M)
    return f"{m.group(2).strip()} ({m.group(1).strip()})" if m else "unknown"


def entries(root=SF2_ROOT, copyright_path=COPYRIGHT):
    """(file, class, instrument group, kit, licence, sha256) of every classed instrument."""
    rows = []
    licence = licence_of(copyright_path)
    for name in FILES:
        path = os.path.join(root, name)
        sf = read(path)
        sha = sha256_of(path)
        for inst, samples in sf["instruments"]:
            c = class_of_sample(samples[0][0]) if samples else None
            if c is not None:
                rows.append((name, c, f"{sf['name']}/{inst}", sf["name"], licence, sha))
    return rows


def load_samples(root, rows):
    """{instrument group: (class, kit, [sample arrays])} as drums.load_samples gives them
    (mono float64 at 44,100 Hz, peak 1, from 2 ms before the first sample within 40 dB of
    the peak, at most 2 s); refuses a held-out file and a file whose hash differs."""
    groups = {}
    files = {}
    for name, c, group, kit, _, sha in rows:
        if name in HELD_OUT_FILES:
            sys.exit(f"soundfont.py: {name} is held out")
        path = os.path.join(root, name)
        if name not in files:
            if sha256_of(path) != sha:
                sys.exit(f"soundfont.py: {name} does not match the manifest's SHA-256")
            sf = read(path)
            files[name] = {f"{sf['name']}/{inst}": samples for inst, samples in sf["instruments"]}
        for sample_name, rate, raw in files[name][group]:
            if rate != drums.RATE:
                sys.exit(f"soundfont.py: {sample_name} is at {rate} Hz, not {drums.RATE}")
            x = raw.astype(np.float64)
            peak = np.max(np.abs(x)) if len(x) else 0.0
            if peak <= 0:
                continue
            x = x / peak
            start = max(0, int(np.argmax(np.abs(x) > 0.01)) - 88)
            groups.setdefault(group, (c, kit, []))[2].append(x[start:start + drums.RATE * 2])
    return groups
