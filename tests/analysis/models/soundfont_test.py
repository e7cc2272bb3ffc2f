#!/usr/bin/env python3
"""tools/models/soundfont.py on a SoundFont file written here: two instruments of the first
preset (a kick of two velocity layers, a name that says nothing), their samples back as
written, the kick classed and the other left out, and the refusals: a file whose SHA-256
is not the manifest's, and the held-out kit's file whatever its manifest says."""
import os
import struct
import sys
import tempfile

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tools", "models"))
import soundfont  # noqa: E402
from verdict import verdict  # noqa: E402


def chunk(tag, data):
    return tag + struct.pack("<I", len(data)) + data + (b"\0" if len(data) & 1 else b"")


def riff_list(tag, *chunks):
    return chunk(b"LIST", tag + b"".join(chunks))


def write_sf2(path, instruments):
    """instruments: [(instrument name, [(sample name, int16 array)])], one preset of them all."""
    smpl, shdr, inst, ibag, igen = b"", b"", b"", b"", b""
    at = bag = gen = sample_id = 0
    for name, samples in instruments:
        inst += struct.pack("<20sH", name.encode(), bag)
        for sample_name, x in samples:
            shdr += struct.pack("<20s5I2BHH", sample_name.encode(), at, at + len(x), at, at + len(x), 44100, 60, 0,
                                0, 1)
            smpl += x.astype("<i2").tobytes() + b"\0" * 92  # 46 zero samples after each
            at += len(x) + 46
            ibag += struct.pack("<HH", gen, 0)
            igen += struct.pack("<HH", 53, sample_id)
            bag, gen, sample_id = bag + 1, gen + 1, sample_id + 1
    inst += struct.pack("<20sH", b"EOI", bag)
    ibag += struct.pack("<HH", gen, 0)
    igen += struct.pack("<HH", 0, 0)
    shdr += struct.pack("<20s5I2BHH", b"EOS", 0, 0, 0, 0, 0, 0, 0, 0, 0)
    phdr = struct.pack("<20s3H3I", b"Kit", 0, 0, 0, 0, 0, 0) + struct.pack("<20s3H3I", b"EOP", 0, 0,
                                                                           len(instruments), 0, 0, 0)
    pbag = b"".join(struct.pack("<HH", i, 0) for i in range(len(instruments) + 1))
    pgen = b"".join(struct.pack("<HH", 41, i) for i in range(len(instruments))) + struct.pack("<HH", 0, 0)
    body = (b"sfbk" + riff_list(b"INFO", chunk(b"INAM", b"Test Kit\0\0"), chunk(b"ICOP", b"CC0\0"))
            + riff_list(b"sdta", chunk(b"smpl", smpl))
            + riff_list(b"pdta", chunk(b"phdr", phdr), chunk(b"pbag", pbag), chunk(b"pmod", b"\0" * 10),
                        chunk(b"pgen", pgen), chunk(b"inst", inst), chunk(b"ibag", ibag),
                        chunk(b"imod", b"\0" * 10), chunk(b"igen", igen), chunk(b"shdr", shdr)))
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def refused(call):
    try:
        call()
    except SystemExit as e:
        return str(e)
    return None


def main():
    failures = []
    rng = np.random.default_rng(1)
    loud = (rng.normal(0, 8000, 900)).clip(-32767, 32767).astype(np.int16)
    soft = (loud // 4).astype(np.int16)
    other = (rng.normal(0, 3000, 300)).clip(-32767, 32767).astype(np.int16)
    with tempfile.TemporaryDirectory() as root:
        name = soundfont.FILES[0]
        path = os.path.join(root, name)
        write_sf2(path, [("Kit-1", [("36-Ludwig26Kick-1", soft), ("36-Ludwig26Kick-2", loud)]),
                         ("Kit-2", [("60-Paiste2002-22-1", other)])])
        sf = soundfont.read(path)
        got = [(inst, [(s, rate, list(x)) for s, rate, x in samples]) for inst, samples in sf["instruments"]]
        want = [("Kit-1", [("36-Ludwig26Kick-1", 44100, list(soft)), ("36-Ludwig26Kick-2", 44100, list(loud))]),
                ("Kit-2", [("60-Paiste2002-22-1", 44100, list(other))])]
        if got != want or sf["name"] != "Test Kit":
            failures.append("the instruments or the kit name do not read back as written")
        sha = soundfont.sha256_of(path)
        rows = [(name, soundfont.class_of_sample(samples[0][0]), f"Test Kit/{inst}", "Test Kit", "CC0", sha)
                for inst, samples in sf["instruments"] if soundfont.class_of_sample(samples[0][0]) is not None]
        if [(r[1], r[2]) for r in rows] != [(0, "Test Kit/Kit-1")]:
            failures.append(f"classes: {rows}")
        groups = soundfont.load_samples(root, rows)
        c, kit, xs = groups["Test Kit/Kit-1"]
        if (c, kit, len(xs)) != (0, "Test Kit", 2) or any(abs(np.max(np.abs(x)) - 1.0) > 1e-12 for x in xs):
            failures.append("the kick's two layers are not loaded at peak 1")
        for sample_name, want_class in (("38-PorkpieSnare-1", 1), ("37-Sidestick2-1", 1), ("42-SabianRockHatClos", 2),
                                        ("41-Ludwig16FloorTom-", 3), ("51-ZildjianA24Ride-1", 4),
                                        ("55-ZildjianA10Splash", 5), ("39-HandClap-1", 6)):
            if soundfont.class_of_sample(sample_name) != want_class:
                failures.append(f"{sample_name} is not class {want_class}")
        changed = [r[:5] + ("0" * 64,) for r in rows]
        if not refused(lambda: soundfont.load_samples(root, changed)):
            failures.append("a file whose SHA-256 differs from the manifest's was read")
        held = os.path.join(root, soundfont.HELD_OUT_FILES[0])
        os.rename(path, held)
        held_rows = [(soundfont.HELD_OUT_FILES[0],) + r[1:5] + (soundfont.sha256_of(held),) for r in rows]
        if not refused(lambda: soundfont.load_samples(root, held_rows)):
            failures.append("the held-out kit's file was read")
    return verdict("soundfont_test", failures)


if __name__ == "__main__":
    sys.exit(main())
