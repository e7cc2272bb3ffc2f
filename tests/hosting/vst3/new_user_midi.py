#!/usr/bin/env python3
"""Reads the MIDI the plug-in sent during the new user's second playback back with mido.

  new_user_midi.py FILE --frames f1,f2,... --latency L --fixture-sample S [--rate 48000]

The file's own tempo map turns each note_on's tick into a frame of the playback. A planted
hit's sound begins at its frame plus the fixture sample's onset (export_check.py's: its first
frame at a tenth of its peak); the plug-in's note for it is due that much later again by its
reported latency L. Passes (exit 0) when there is exactly one note_on within a millisecond
(and a tick) of each due frame, and no other note_on. Prints one line per note.
"""
import argparse
import os
import sys

import mido

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "acceptance"))
import export_check  # noqa: E402  (the fixture's onset, as the export checks place it)


def frames_of_notes(path, rate):
    f = mido.MidiFile(path)
    out = []
    for track in f.tracks:
        tick, seconds, tempo = 0, 0.0, 500000
        for m in track:
            seconds += mido.tick2second(m.time, f.ticks_per_beat, tempo)
            tick += m.time
            if m.type == "set_tempo":
                tempo = m.tempo
            elif m.type == "note_on" and m.velocity > 0:
                out.append((seconds * rate, tick, m.note, m.velocity))
    one_tick = mido.tick2second(1, f.ticks_per_beat, tempo) * rate
    return sorted(out), one_tick


def main():
    p = argparse.ArgumentParser()
    p.add_argument("file")
    p.add_argument("--frames", required=True)
    p.add_argument("--latency", type=int, required=True)
    p.add_argument("--fixture-sample", required=True)
    p.add_argument("--rate", type=int, default=48000)
    a = p.parse_args()
    planted = [int(v) for v in a.frames.split(",")]
    onset = export_check.onset(export_check.decode(a.fixture_sample, a.rate, 1))
    slack = a.rate / 1000
    notes, one_tick = frames_of_notes(a.file, a.rate)
    print(f"the sample's onset {onset} frames in, the latency {a.latency}: notes due at f + {onset + a.latency}")
    for frame, tick, note, velocity in notes:
        print(f"note_on tick {tick} frame {frame:.0f} note {note} velocity {velocity}")
    ok = len(notes) == len(planted)
    used = set()
    for f in planted:
        due = f + onset + a.latency
        hits = [i for i, n in enumerate(notes) if abs(n[0] - due) <= slack + one_tick]
        if len(hits) != 1:
            ok = False
            print(f"planted frame {f}: {len(hits)} notes within 1 ms of {due}")
        used.update(hits)
    for i, n in enumerate(notes):
        if i not in used:
            ok = False
            print(f"note at frame {n[0]:.0f} follows no planted hit")
    print(f"RESULT midi {'PASS' if ok else 'FAIL'} {len(notes)} notes for {len(planted)} planted hits")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
