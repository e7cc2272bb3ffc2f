#!/usr/bin/env python3
"""Reads a screenshot (PNG, through ImageMagick's convert) for the new-user path.

  screen.py markers  SHOT X Y W H    columns (screen x) holding a hit marker's colour
  screen.py playhead SHOT X Y W H    columns holding the playhead's colour in the band
  screen.py bright   SHOT X Y W H    pixels brighter than a dimmed caption
  screen.py accent   SHOT X Y W H    pixels of the accent (selected tab, marker) colour
  screen.py line     SHOT X Y W H    the screen row of the threshold line (the row of the most
                                     accent pixels, a dashed line across), or nothing
  screen.py head     SHOT X Y W H C  the topmost accent row in columns C-2..C+2: a marker's head

The colours are the theme's: hit markers and the accent #D65939 (214, 89, 57), the
playhead and the marker stems #27A56E (39, 165, 110), on the lane's #030D1C.
"""
import subprocess
import sys


def pixels(shot, x, y, w, h):
    data = subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "ppm:-"],
                          check=True, capture_output=True).stdout
    # "P6 <w> <h> <max>", one whitespace byte, then the pixels (whose first bytes may look
    # like whitespace too). A short or empty answer (convert once gave one under load) is an
    # error, never a loop past the data's end.
    fields, at = [], 0
    while len(fields) < 4:
        while at < len(data) and data[at:at + 1].isspace():
            at += 1
        end = at
        while end < len(data) and not data[end:end + 1].isspace():
            end += 1
        if end == at:
            sys.exit(f"screen.py: no picture read from {shot} ({len(data)} bytes)")
        fields.append(data[at:end])
        at = end
    cw, ch = int(fields[1]), int(fields[2])
    px = data[at + 1:at + 1 + 3 * cw * ch]
    if len(px) < 3 * cw * ch:
        sys.exit(f"screen.py: {shot} gave {len(px)} of {3 * cw * ch} bytes of its crop")
    return cw, ch, px


def is_accent(r, g, b):
    return r > 150 and r - g > 80 and r - b > 100


def is_green(r, g, b):
    return g > 110 and g - r > 60 and g - b > 20


def columns(shot, x, y, w, h, test, least):
    cw, ch, px = pixels(shot, x, y, w, h)
    found = []
    for cx in range(cw):
        n = 0
        for cy in range(ch):
            i = 3 * (cy * cw + cx)
            if test(px[i], px[i + 1], px[i + 2]):
                n += 1
        if n >= least:
            found.append(x + cx)
    return found


def groups(cols):
    """Runs of neighbouring columns, as their middles."""
    out, run = [], []
    for c in cols:
        if run and c - run[-1] > 1:
            out.append((run[0] + run[-1]) / 2.0)
            run = []
        run.append(c)
    if run:
        out.append((run[0] + run[-1]) / 2.0)
    return out


def line_row(shot, x, y, w, h):
    """The row (from y) holding the most accent pixels when it is a line across, else None."""
    cw, ch, px = pixels(shot, x, y, w, h)
    counts = [sum(1 for cx in range(cw) if is_accent(*px[3 * (cy * cw + cx):3 * (cy * cw + cx) + 3]))
              for cy in range(ch)]
    line = max(range(ch), key=lambda cy: counts[cy])
    return line if counts[line] > cw // 4 else None


def main():
    what, shot = sys.argv[1], sys.argv[2]
    x, y, w, h = (int(v) for v in sys.argv[3:7])
    if what == "markers":
        # The threshold line and its label share the accent colour: only the rows above
        # the line are read.
        line = line_row(shot, x, y, w, h)
        if line is not None:
            h = max(1, line - 12)
        print(" ".join(f"{c:.1f}" for c in groups(columns(shot, x, y, w, h, is_accent, 2))))
    elif what == "line":
        line = line_row(shot, x, y, w, h)
        if line is not None:
            print(y + line)
    elif what == "head":
        c = int(float(sys.argv[7]))
        cw, ch, px = pixels(shot, c - 2, y, 5, h)
        for cy in range(ch):
            if any(is_accent(*px[3 * (cy * cw + cx):3 * (cy * cw + cx) + 3]) for cx in range(cw)):
                print(y + cy)
                break
    elif what == "playhead":
        print(" ".join(f"{c:.1f}" for c in groups(columns(shot, x, y, w, h, is_green, max(2, h // 2)))))
    elif what in ("bright", "accent"):
        cw, ch, px = pixels(shot, x, y, w, h)
        n = 0
        for i in range(0, len(px), 3):
            r, g, b = px[i], px[i + 1], px[i + 2]
            if (what == "bright" and (r + g + b) / 3 > 150) or (what == "accent" and is_accent(r, g, b)):
                n += 1
        print(n)
    else:
        sys.exit(f"unknown question {what}")


if __name__ == "__main__":
    main()
