"""Every other open drum source Debian has, beside hydrogen-drumkits (drums.py) and avldrums'
Red Zeppelin (soundfont.py), with a manifest of its own (kits-manifest.tsv: file, class,
instrument, kit, licence, SHA-256) so that the hit classifier's and the shipped kit model's
manifests and sources stay as they are.

  fluid-soundfont-gm                    FluidR3_GM.sf2: the General MIDI drum kits (bank 128)
  musescore-general-soundfont-lossless  MuseScore_General_Full.sf2: the same kits re-recorded
                                        and more, uncompressed
  freepats                              the GUS patches of Drum_000
  hydrogen-data                         the Hydrogen kits it installs
  hydrogen-drumkits-effects             its kit of guitar strums: no drum, only "other"
  sonic-pi-samples                      the drum hits among Sonic Pi's samples

A SoundFont kit is one preset of bank 128; an instrument is one key of it, classed by the
General MIDI percussion map (KEY_CLASSES; keys the map leaves out, and the presets whose keys
do not follow it, are not read), its velocity layers its samples, each played at the pitch
the preset gives that key. A key whose samples and pitch an earlier preset of the file gave
already is left out, so a kit that only retunes another adds only what differs.

HELD_OUT_KITS never train: "GMRockKit" of hydrogen-data is "A Sampled 5pc Pearl DX Series
Drumkit" by Glen MacArthur, the drums of the held-out kit "The Black Pearl 1.0".

Decoding and rate conversion are sox's, as in drums.py; a SoundFont's or a patch's samples
reach sox as raw 16-bit data at the rate they play at.
"""
import fnmatch
import hashlib
import os
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

import numpy as np

import drums
import soundfont

RATE = drums.RATE
SF2_ROOT = "/usr/share/sounds/sf2"
FREEPATS_ROOT = "/usr/share/midi/freepats"
HYDROGEN_ROOT = drums.HYDROGEN_ROOT
SONIC_PI_ROOT = "/usr/share/sonic-pi/samples"

# (file, package's copyright file, kit name prefix)
SOUNDFONTS = (("FluidR3_GM.sf2", "/usr/share/doc/fluid-soundfont-gm/copyright", "FluidR3"),
              ("MuseScore_General_Full.sf2", "/usr/share/doc/musescore-general-soundfont-lossless/copyright",
               "MuseScore"))
# Presets of bank 128 whose keys are not the General MIDI drum map (timpani, drumlines).
NOT_GM_PRESETS = ("Orchestra", "Marching", "OldMarching", "Metronome")
HYDROGEN_PACKAGES = (("hydrogen-data", "/usr/share/doc/hydrogen/copyright"),
                     ("hydrogen-drumkits-effects", "/usr/share/doc/hydrogen-drumkits-effects/copyright"))
FREEPATS_COPYRIGHT = "/usr/share/doc/freepats/copyright"
SONIC_PI_COPYRIGHT = "/usr/share/doc/sonic-pi-samples/copyright"
HELD_OUT_KITS = ("GMRockKit",)

# The General MIDI percussion keys, by class (drums.CLASSES).
KEY_CLASSES = {35: 0, 36: 0,
               37: 1, 38: 1, 40: 1,
               42: 2, 44: 2, 46: 2,
               41: 3, 43: 3, 45: 3, 47: 3, 48: 3, 50: 3,
               51: 4, 53: 4, 59: 4,
               49: 5, 52: 5, 55: 5, 57: 5,
               39: 6, 54: 6, 56: 6, 58: 6, 60: 6, 61: 6, 62: 6, 63: 6, 64: 6, 65: 6, 66: 6, 67: 6, 68: 6, 69: 6,
               70: 6, 73: 6, 74: 6, 75: 6, 76: 6, 77: 6, 78: 6, 79: 6, 80: 6, 81: 6}

# Sonic Pi's sample names, by the class their prefix names; names no rule takes are left out
# (loops, tonal and effect sounds, rolls).
SONIC_PI_RULES = ((r"^(bd_|drum_bass_|drum_heavy_kick|elec_(hollow|soft)_kick)", 0),
                  (r"^(sn_|drum_snare_|elec_(filt_|hi_|lo_|mid_)?snare)", 1),
                  (r"^drum_cymbal_(closed|open|pedal)", 2),
                  (r"^(drum_tom_|elec_fuzz_tom)", 3),
                  (r"^(drum_cymbal_(hard|soft)|drum_splash_|elec_cymbal)", 5),
                  (r"^(drum_cowbell|tabla_|perc_(bell|snap|till)|elec_(wood|triangle|tick))", 6))


# ---- SoundFont drum kits ----

GEN_START, GEN_END, GEN_START_COARSE, GEN_END_COARSE = 0, 1, 4, 12
GEN_COARSE_TUNE, GEN_FINE_TUNE, GEN_INSTRUMENT, GEN_KEYS, GEN_VELOCITIES = 51, 52, 41, 43, 44
GEN_SAMPLE, GEN_SCALE_TUNING, GEN_ROOT_KEY = 53, 56, 58
ADDITIVE = (GEN_COARSE_TUNE, GEN_FINE_TUNE)


def _zones(bags, gens, first, last, terminal):
    """The zones first..last-1 as generator dicts, each with its global zone's generators under
    it (a first zone without the terminal generator is the global one)."""
    zones = [dict((op, amount) for op, amount in gens[bags[z][0]:bags[z + 1][0]]) for z in range(first, last)]
    base = {}
    if zones and terminal not in zones[0]:
        base = zones.pop(0)
    return [{**base, **z} for z in zones]


def _signed(v):
    return v - 65536 if v >= 32768 else v


def _in_range(amount, value):
    return (amount & 0xFF) <= value <= (amount >> 8)


def read_kits(path):
    """{"name", "kits": [(preset name, program, {key: [layer]})], "samples": shdr records,
    "smpl": int16 array} of the file's bank-128 presets; a key's layers are its velocity
    ranges, each the (sample id, cents, (start, end) offsets) of its samples (a stereo pair
    gives two)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"sfbk":
        raise ValueError(f"{path}: not a SoundFont 2 file")
    lists = {}
    for cid, at, size in soundfont._chunks(data, 12, len(data)):
        if cid == b"LIST":
            lists[data[at:at + 4]] = {c: (a, s) for c, a, s in soundfont._chunks(data, at + 4, at + size)}
    if b"pdta" not in lists or b"smpl" not in lists.get(b"sdta", {}):
        raise ValueError(f"{path}: no sample or preset data")
    pdta = lists[b"pdta"]

    def records(tag, size, fmt):
        at, length = pdta[tag]
        return [struct.unpack_from(fmt, data, at + i) for i in range(0, length - size + 1, size)]

    phdr = records(b"phdr", 38, "<20s3H")
    pbag, ibag = records(b"pbag", 4, "<HH"), records(b"ibag", 4, "<HH")
    pgen, igen = records(b"pgen", 4, "<HH"), records(b"igen", 4, "<HH")
    inst = records(b"inst", 22, "<20sH")
    shdr = records(b"shdr", 46, "<20s5IBbHH")
    at, length = lists[b"sdta"][b"smpl"]
    smpl = np.frombuffer(data, dtype="<i2", count=length // 2, offset=at)
    info = {c: data[a:a + s] for c, (a, s) in lists.get(b"INFO", {}).items()}
    kits = []
    for p in range(len(phdr) - 1):
        name, _, bank, first = phdr[p]
        if bank != 128:
            continue
        keys = {}
        for pz in _zones(pbag, pgen, first, phdr[p + 1][3], GEN_INSTRUMENT):
            if GEN_INSTRUMENT not in pz:
                continue
            i = pz[GEN_INSTRUMENT]
            for iz in _zones(ibag, igen, inst[i][1], inst[i + 1][1], GEN_SAMPLE):
                if GEN_SAMPLE not in iz:
                    continue
                s = iz[GEN_SAMPLE]
                root = iz.get(GEN_ROOT_KEY, 0xFFFF)
                root = shdr[s][6] if root == 0xFFFF or _signed(root) < 0 else root
                for key in range(128):
                    if key not in KEY_CLASSES:
                        continue
                    if not (_in_range(pz.get(GEN_KEYS, 0x7F00), key) and _in_range(iz.get(GEN_KEYS, 0x7F00), key)):
                        continue
                    cents = ((key - root) * _signed(iz.get(GEN_SCALE_TUNING, 100))
                             + 100 * (_signed(iz.get(GEN_COARSE_TUNE, 0)) + _signed(pz.get(GEN_COARSE_TUNE, 0)))
                             + _signed(iz.get(GEN_FINE_TUNE, 0)) + _signed(pz.get(GEN_FINE_TUNE, 0)) + shdr[s][7])
                    vel = (max(pz.get(GEN_VELOCITIES, 0x7F00) & 0xFF, iz.get(GEN_VELOCITIES, 0x7F00) & 0xFF),
                           min(pz.get(GEN_VELOCITIES, 0x7F00) >> 8, iz.get(GEN_VELOCITIES, 0x7F00) >> 8))
                    span = (_signed(iz.get(GEN_START, 0)) + 32768 * _signed(iz.get(GEN_START_COARSE, 0)),
                            _signed(iz.get(GEN_END, 0)) + 32768 * _signed(iz.get(GEN_END_COARSE, 0)))
                    keys.setdefault(key, {}).setdefault(vel, []).append((s, cents, span))
        layers = {k: [tuple(sorted(v)) for _, v in sorted(by_vel.items())] for k, by_vel in keys.items()}
        kits.append((soundfont._name(name).strip(), phdr[p][1], layers))
    return {"name": soundfont._name(info.get(b"INAM", b"")), "kits": kits, "samples": shdr, "smpl": smpl}


def _sf2_rows(path, prefix, licence, seen):
    """A file's kits in program order (the standard kit first); a key whose samples (by their
    data) and pitch an earlier kit or file gave is left out."""
    sf = read_kits(path)
    sha = sha256_of(path)
    rows = []
    for preset, _, keys in sorted(sf["kits"], key=lambda k: k[1]):
        if preset.startswith(NOT_GM_PRESETS):
            continue
        kit = f"{prefix} {preset}"
        for key in sorted(keys):
            content = tuple(tuple((hashlib.sha256(_raw(sf, s, span).tobytes()).hexdigest(), cents)
                                  for s, cents, span in layer) for layer in keys[key])
            if content in seen:
                continue
            seen.add(content)
            rows.append((os.path.basename(path), KEY_CLASSES[key], f"{kit}/{key}", kit, licence, sha))
    return rows


def _raw(sf, s, span):
    """A zone's sample data (its address offsets applied), int16."""
    _, start, end, _, _, _, _, _, _, kind = sf["samples"][s]
    start, end = start + span[0], end + span[1]
    if kind & 0x8000 or not 0 <= start < end <= len(sf["smpl"]):
        raise ValueError(f"sample {s} is not a sample inside the file")
    return sf["smpl"][start:end]


def _play(raw, rate, cents):
    """16-bit samples at rate, played cents higher, as float64 at RATE (sox)."""
    played = rate * 2.0 ** (cents / 1200.0)
    out = subprocess.run(["sox", "-V1", "-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "1", "-r",
                          "%.3f" % played, "-", "-t", "f32", "-e", "floating-point", "-r", str(RATE), "-c", "1", "-"],
                         input=raw.astype("<i2").tobytes(), check=True, stdout=subprocess.PIPE).stdout
    return np.frombuffer(out, dtype="<f4").astype(np.float64)


def _sf2_layers(sf, layers):
    """A key's velocity layers as arrays (a stereo pair's two samples summed)."""
    out = []
    for layer in layers:
        mono = None
        for s, cents, span in layer:
            x = _play(_raw(sf, s, span), sf["samples"][s][5], cents)
            if mono is None:
                mono = x
            else:
                n = max(len(mono), len(x))
                mono = np.pad(mono, (0, n - len(mono))) + np.pad(x, (0, n - len(x)))
        out.append(mono)
    return out


# ---- GUS patches (freepats) ----

def read_patch(path):
    """[(rate, root frequency in mHz, int16 array)] of a GF1 patch file's samples (the first
    instrument's first layer, as timidity plays a drum patch)."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith((b"GF1PATCH110\0", b"GF1PATCH100\0")) or len(data) < 239:
        raise ValueError(f"{path}: not a GF1 patch file")
    count = data[129 + 63 + 6]
    at = 239
    samples = []
    for _ in range(count):
        if at + 96 > len(data):
            raise ValueError(f"{path}: a sample header runs past the file")
        size, _, _, rate, _, _, root = struct.unpack_from("<3IH3I", data, at + 8)
        modes = data[at + 55]
        at += 96
        if at + size > len(data):
            raise ValueError(f"{path}: a sample runs past the file")
        raw = data[at:at + size]
        at += size
        if modes & 1:
            x = np.frombuffer(raw[:size // 2 * 2], dtype="<u2" if modes & 2 else "<i2").astype(np.int32)
            if modes & 2:
                x -= 32768
        else:
            x = np.frombuffer(raw, dtype="u1" if modes & 2 else "i1").astype(np.int32)
            x = (x - 128 if modes & 2 else x) * 256
        samples.append((rate, root, x.astype(np.int16)))
    return samples


def _freepats_rows():
    licence = _freepats_licence()
    rows = []
    folder = os.path.join(FREEPATS_ROOT, "Drum_000")
    for name in sorted(os.listdir(folder)):
        m = re.match(r"^(\d+)_.*\.pat$", name)
        if not m or int(m.group(1)) not in KEY_CLASSES:
            continue
        rel = f"Drum_000/{name}"
        rows.append((rel, KEY_CLASSES[int(m.group(1))], f"freepats/{name[:-4]}", "freepats", licence,
                     sha256_of(os.path.join(FREEPATS_ROOT, rel))))
    return rows


def _freepats_licence():
    text = open(FREEPATS_COPYRIGHT, encoding="utf-8").read()
    if "GNU General Public License" in text and "either version 2" in text:
        return "GPL-2+ with composition exception (2004 Free Software Foundation)"
    return "unknown"


# ---- Hydrogen kits of the other packages ----

def _hydrogen_rows():
    rows = []
    for package, copyright_path in HYDROGEN_PACKAGES:
        licences = _debian_file_licences(copyright_path)
        listed = subprocess.run(["dpkg", "-L", package], check=True, capture_output=True, text=True).stdout.split()
        kits = sorted({p[len(HYDROGEN_ROOT) + 1:].split("/")[0] for p in listed if p.startswith(HYDROGEN_ROOT + "/")
                       and p.endswith("/drumkit.xml")})
        for kit in kits:
            if kit in HELD_OUT_KITS:
                continue
            licence = next((t for p, t in licences if p == f"drumkits/{kit}.h2drumkit"), None) or \
                next((t for p, t in licences if p == "*"), "unknown")
            xml_path = os.path.join(HYDROGEN_ROOT, kit, "drumkit.xml")
            top = ET.parse(xml_path).getroot()
            own = (drums.physical_corpus.child_text(top, "license") or "").strip()
            kit_licence = f"{licence} (kit: {own})" if own and own not in licence else licence
            instruments = [e for e in top.iter() if drums.physical_corpus.local(e.tag) == "instrument"]
            for number, instrument in enumerate(instruments):
                name = drums.physical_corpus.child_text(instrument, "name") or ""
                # A kit of no drums (the effects package's strums): every sound is "other".
                c = drums.class_of_name(name) if package != "hydrogen-drumkits-effects" else 6
                if c is None:
                    continue
                files = [drums.physical_corpus.child_text(layer, "filename") for layer in instrument.iter()
                         if drums.physical_corpus.local(layer.tag) == "layer"]
                direct = drums.physical_corpus.child_text(instrument, "filename")
                files = ([direct] if direct else []) + files
                for f in files:
                    rel = f"{kit}/{f}" if f else None
                    if rel and os.path.isfile(os.path.join(HYDROGEN_ROOT, rel)) and all(r[0] != rel for r in rows):
                        rows.append((rel, c, f"{kit}#{number}", kit, kit_licence,
                                     sha256_of(os.path.join(HYDROGEN_ROOT, rel))))
    return rows


# ---- Sonic Pi ----

def class_of_sonic_pi(name):
    for pattern, c in SONIC_PI_RULES:
        if re.match(pattern, name):
            return c
    return None


def _sonic_pi_rows():
    per_file = _debian_file_licences(SONIC_PI_COPYRIGHT)
    rows = []
    for name in sorted(os.listdir(SONIC_PI_ROOT)):
        c = class_of_sonic_pi(name)
        if c is None or not name.endswith(".flac"):
            continue
        licence = next((text for pattern, text in per_file if fnmatch.fnmatchcase(f"etc/samples/{name}", pattern)),
                       None) or _debian_licence(SONIC_PI_COPYRIGHT, "*")
        rows.append((name, c, f"sonic-pi/{name[:-5]}", "sonic-pi", licence, sha256_of(os.path.join(SONIC_PI_ROOT, name))))
    return rows


# ---- licences ----

def _debian_file_licences(path):
    """[(files pattern, "licence (copyright)")] of a machine-readable copyright file, in its
    order (the last matching paragraph holds, so the list is reversed)."""
    out = []
    for para in open(path, encoding="utf-8").read().split("\n\n"):
        files = re.search(r"^Files:(.*(?:\n .*)*)", para, re.M)
        licence = re.search(r"^License: (.*)$", para, re.M)
        if not files or not licence:
            continue
        holder = re.search(r"^Copyright: *(.*)$", para, re.M)
        text = licence.group(1).strip() + (f" ({holder.group(1).strip()})" if holder and holder.group(1).strip() else "")
        out += [(pattern, text) for pattern in files.group(1).split()]
    return out[::-1]


def _debian_licence(path, pattern):
    text = open(path, encoding="utf-8").read()
    if text.startswith("Format:"):
        for p, licence in _debian_file_licences(path):
            if p == pattern:
                return licence
    # An older free-form copyright file: its licence sentence.
    if "MIT license" in text or "Permission is hereby granted, free of charge" in text:
        return "MIT"
    return "unknown"


def _soundfont_licence(copyright_path):
    text = open(copyright_path, encoding="utf-8").read()
    if "MuseScore_General" in text:
        return "MIT, parts PD or CC0 (2018-2021 S. Christian Collins; Fluid R3 2000-2002, 2008 Frank Wen)"
    if "Permission is hereby granted, free of charge" in text:
        return "MIT (2000-2002, 2008 Frank Wen)"
    return "unknown"


sha256_of = drums.physical_corpus.sha256_of


# ---- the manifest and the samples ----

def entries():
    """(file, class, instrument group, kit, licence, sha256) of every classed instrument of
    every source above but the held-out kits."""
    rows, seen = [], set()
    for name, copyright_path, prefix in SOUNDFONTS:
        rows += _sf2_rows(os.path.join(SF2_ROOT, name), prefix, _soundfont_licence(copyright_path), seen)
    rows += _freepats_rows()
    rows += _hydrogen_rows()
    rows += _sonic_pi_rows()
    return rows


def path_of(row):
    rel = row[0]
    if rel.endswith(".sf2"):
        return os.path.join(SF2_ROOT, rel)
    if rel.endswith(".pat"):
        return os.path.join(FREEPATS_ROOT, rel)
    if rel.endswith(".flac") and "/" not in rel:
        return os.path.join(SONIC_PI_ROOT, rel)
    return os.path.join(HYDROGEN_ROOT, rel)


def _trimmed(x):
    """Peak 1, from 2 ms before the first sample within 40 dB of the peak, at most 2 s (as
    drums.decode gives a sample), float32; None for silence."""
    peak = np.max(np.abs(x)) if len(x) else 0.0
    if peak <= 0:
        return None
    x = x / peak
    start = max(0, int(np.argmax(np.abs(x) > 0.01)) - 88)
    return x[start:start + RATE * 2].astype(np.float32)


def load_samples(rows, check=True):
    """{instrument group: (class, kit, [sample arrays])} as drums.load_samples gives them;
    refuses a held-out kit and a file whose SHA-256 differs from the manifest's."""
    groups, hashed, fonts = {}, {}, {}
    for row in rows:
        rel, c, group, kit, _, sha = row
        if kit in HELD_OUT_KITS:
            sys.exit(f"kits.py: {kit} is held out")
        path = path_of(row)
        if check and hashed.setdefault(path, sha256_of(path)) != sha:
            sys.exit(f"kits.py: {rel} does not match the manifest's SHA-256")
        if rel.endswith(".sf2"):
            if path not in fonts:
                sf = read_kits(path)
                sf["by_group"] = {}
                prefix = next(p for n, _, p in SOUNDFONTS if n == rel)
                for preset, _, keys in sf["kits"]:
                    for key, layers in keys.items():
                        sf["by_group"].setdefault(f"{prefix} {preset}/{key}", layers)
                fonts[path] = sf
            xs = _sf2_layers(fonts[path], fonts[path]["by_group"][group])
        elif rel.endswith(".pat"):
            xs = [_play(x, rate, 0.0) for rate, _, x in read_patch(path)]
        else:
            xs = [drums.decode(path)]
        for x in xs:
            x = _trimmed(x) if x is not None else None
            if x is not None:
                groups.setdefault(group, (c, kit, []))[2].append(x)
    return groups


if __name__ == "__main__":
    # kits.py MANIFEST: writes the manifest of the installed packages.
    drums.write_manifest(sys.argv[1], entries())
