#!/usr/bin/env python3
"""tools/models/kits.py on files written here: a SoundFont of General MIDI drum kits (a
global zone, key ranges, two velocity layers, a stereo pair, a kit that retunes another's
snare and one that only repeats it, a preset whose keys are not the drum map) and a GUS patch
(16-bit signed and 8-bit unsigned samples): the keys classed by the drum map, the layers and
the pitch as the presets give them, a repeat left out; Sonic Pi's names classed; the
refusals: a held-out kit and a file whose SHA-256 is not the manifest's."""
import os
import struct
import sys
import tempfile

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tools", "models"))
import kits  # noqa: E402
from soundfont_test import chunk, riff_list, refused  # noqa: E402
from verdict import verdict  # noqa: E402


def write_sf2(path, samples, instruments, presets):
    """samples: [(name, int16 array, root key, type, link)]; instruments: [(name, [zone
    generators])]; presets: [(name, program, bank, [zone generators])]. A zone is a list of
    (op, amount) in file order."""
    smpl, shdr = b"", b""
    at = 0
    for name, x, root, kind, link in samples:
        shdr += struct.pack("<20s5IBbHH", name.encode(), at, at + len(x), at, at + len(x), 22050, root, 0, link, kind)
        smpl += x.astype("<i2").tobytes() + b"\0" * 92
        at += len(x) + 46
    shdr += struct.pack("<20s5IBbHH", b"EOS", 0, 0, 0, 0, 0, 0, 0, 0, 0)

    def table(entries, head):
        names, bags, gens = b"", b"", b""
        bag = gen = 0
        for entry in entries:
            names += head(entry, bag)
            for zone in entry[-1]:
                bags += struct.pack("<HH", gen, 0)
                gens += b"".join(struct.pack("<HH", op, amount & 0xFFFF) for op, amount in zone)
                gen += len(zone)
                bag += 1
        return names, bags + struct.pack("<HH", gen, 0), gens + struct.pack("<HH", 0, 0), bag

    inst, ibag, igen, count = table(instruments, lambda e, bag: struct.pack("<20sH", e[0].encode(), bag))
    inst += struct.pack("<20sH", b"EOI", count)
    phdr, pbag, pgen, count = table(presets, lambda e, bag: struct.pack("<20s3H3I", e[0].encode(), e[1], e[2], bag,
                                                                         0, 0, 0))
    phdr += struct.pack("<20s3H3I", b"EOP", 0, 0, count, 0, 0, 0)
    body = (b"sfbk" + riff_list(b"INFO", chunk(b"INAM", b"Test GM\0")) + riff_list(b"sdta", chunk(b"smpl", smpl))
            + riff_list(b"pdta", chunk(b"phdr", phdr), chunk(b"pbag", pbag), chunk(b"pmod", b"\0" * 10),
                        chunk(b"pgen", pgen), chunk(b"inst", inst), chunk(b"ibag", ibag),
                        chunk(b"imod", b"\0" * 10), chunk(b"igen", igen), chunk(b"shdr", shdr)))
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def keys(lo, hi):
    return (43, lo | hi << 8)


def write_patch(path, samples):
    """samples: [(modes, raw bytes)] of one instrument and layer at 22,050 Hz."""
    head = b"GF1PATCH110\0ID#000002\0" + b"\0" * 60 + bytes([1, 14, 0]) + struct.pack("<HHI", 1, 127, 0) + b"\0" * 36
    head += struct.pack("<H16sIB", 0, b"drum", 0, 1) + b"\0" * 40
    head += bytes([0, 0]) + struct.pack("<I", 0) + bytes([len(samples)]) + b"\0" * 40
    for modes, raw in samples:
        head += b"sample\0" + bytes([0]) + struct.pack("<3IH3IhB", len(raw), 0, 0, 22050, 0, 0, 261626, 0, 7)
        head += b"\0" * 18 + bytes([modes]) + b"\0" * 40 + raw
    with open(path, "wb") as f:
        f.write(head)


def main():
    failures = []
    rng = np.random.default_rng(2)
    tone = lambda n, f: (np.sin(2 * np.pi * f * np.arange(n) / 22050) * np.exp(-np.arange(n) / 800) * 20000
                         ).astype(np.int16)
    kick_soft, kick_loud = tone(2000, 60) // 4, tone(2000, 60)
    left, right = tone(1500, 200), tone(1500, 330) // 2
    samples = [("kick soft", kick_soft, 36, 1, 0), ("kick loud", kick_loud, 36, 1, 0),
               ("snare L", left, 38, 4, 3), ("snare R", right, 38, 2, 2)]
    drum = [[keys(0, 127), (56, 100)],  # the global zone
            [keys(35, 36), (44, 0 | 63 << 8), (53, 0)], [keys(35, 36), (44, 64 | 127 << 8), (53, 1)],
            [keys(38, 38), (53, 2)], [keys(38, 38), (53, 3)], [keys(27, 27), (53, 0)]]
    timpani = [[keys(41, 53), (53, 1)]]
    presets = [("Standard", 0, 128, [[(41, 0)]]), ("Room", 8, 128, [[keys(38, 38), (51, 2), (41, 0)]]),
               ("Standard 1", 1, 128, [[(41, 0)]]), ("Orchestra Kit", 48, 128, [[(41, 1)]]),
               ("Piano", 0, 0, [[(41, 1)]])]
    with tempfile.TemporaryDirectory() as root:
        path = os.path.join(root, "Test.sf2")
        write_sf2(path, samples, [("Drums", drum), ("Timpani", timpani)], presets)
        rows = kits._sf2_rows(path, "Test", "MIT", set())
        got = [(r[1], r[2], r[3]) for r in rows]
        want = [(0, "Test Standard/35", "Test Standard"), (0, "Test Standard/36", "Test Standard"),
                (1, "Test Standard/38", "Test Standard"), (1, "Test Room/38", "Test Room")]
        if got != want:
            failures.append(f"kits and keys: {got}")
        kits.SF2_ROOT = root
        kits.SOUNDFONTS = (("Test.sf2", None, "Test"),)
        groups = kits.load_samples(rows)
        c, kit, xs = groups["Test Standard/36"]
        if (c, kit, len(xs)) != (0, "Test Standard", 2):
            failures.append(f"the kick: class {c}, kit {kit}, {len(xs)} layers")
        elif not (abs(len(xs[0]) - 4000) < 60 and abs(np.max(np.abs(xs[0])) - 1) < 1e-6):
            failures.append(f"the kick's layer is {len(xs[0])} samples at 44.1 kHz (2,000 at 22.05 kHz written)")
        snare, retuned = groups["Test Standard/38"][2][0], groups["Test Room/38"][2][0]
        mono = np.interp(np.arange(3000) / 2, np.arange(1500), left.astype(float) + right.astype(float))
        r = np.corrcoef(snare[:2800], (mono / np.max(np.abs(mono)))[:2800])[0, 1] if len(snare) >= 2800 else 0
        if r < 0.95:
            failures.append(f"the snare is not its stereo pair summed (correlation {r:.3f})")
        if abs(len(retuned) - len(snare) * 2 ** (-2 / 12)) > 30:
            failures.append(f"the Room kit's snare, 2 semitones up, is {len(retuned)} samples (the snare {len(snare)})")

        loud = (rng.normal(0, 6000, 800)).astype("<i2")
        soft = (rng.normal(128, 20, 400)).clip(0, 255).astype(np.uint8)
        pat = os.path.join(root, "Drum.pat")
        write_patch(pat, [(1, loud.tobytes()), (2, soft.tobytes())])
        read = kits.read_patch(pat)
        if [(rate, len(x)) for rate, _, x in read] != [(22050, 800), (22050, 400)] or \
                not np.array_equal(read[0][2], loud) or not np.array_equal(read[1][2], (soft.astype(int) - 128) * 256):
            failures.append("the patch's 16-bit signed and 8-bit unsigned samples do not read back as written")

        for name, want_class in (("bd_haus.flac", 0), ("drum_heavy_kick.flac", 0), ("sn_dub.flac", 1),
                                 ("elec_hi_snare.flac", 1), ("drum_cymbal_closed.flac", 2), ("drum_tom_lo_hard.flac", 3),
                                 ("drum_splash_soft.flac", 5), ("tabla_na.flac", 6), ("loop_amen.flac", None),
                                 ("drum_roll.flac", None), ("bass_hit_c.flac", None)):
            if kits.class_of_sonic_pi(name) != want_class:
                failures.append(f"{name} is not class {want_class}")

        if not refused(lambda: kits.load_samples([r[:5] + ("0" * 64,) for r in rows])):
            failures.append("a file whose SHA-256 differs from the manifest's was read")
        held = [(rows[0][0], 0, "GMRockKit#0", "GMRockKit", "GPL", rows[0][5])]
        if not refused(lambda: kits.load_samples(held)):
            failures.append("the held-out kit was read")
    return verdict("kits_test", failures)


if __name__ == "__main__":
    sys.exit(main())
