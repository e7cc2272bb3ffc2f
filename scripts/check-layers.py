#!/usr/bin/env python3
"""Fails when a file under src/ includes an area its layer may not see, or a room of
an area includes a room it may not see.

Layers, low to high: platform < runtime < format < audio, analysis < state
< processor, standalone < ui. A lower layer never includes a higher one. Inside the
processor's layer the processor composes the standalone workflow, which never sees
the processor. Every "area/..." include (and any <area/...> include naming one of
our areas) of every file under src/ is checked against ALLOWED below; each break is
printed as file:line and the rule, and the exit code is 1. Inside the folders of ROOMS
the same holds between their rooms. Exit code 2: the tree or the table is unusable.

Usage: check-layers.py [--root <repository root>]   (default: this script's repository)
"""
import argparse
import os
import re
import sys

# The one table: for each area, the other areas its files may include (its own
# area is always allowed). An area is a top-level folder of src/, or ui/<sub-area>.
# An area missing here is an error, so a new area has to take its place first.
ALLOWED = {
    # The floor: Linux services and the support everything stands on.
    "platform": set(),
    "runtime": {"platform"},
    # The kit file format: bytes, payloads, instruments.
    "format": {"platform", "runtime"},
    # Services the audio layer calls; each stands on the floor (the library on the format).
    "ara": {"platform", "runtime"},
    # Hosting's scan client reads the scan cache files through the scanner's own readers.
    "hosting": {"platform", "runtime", "scanner"},
    "midi": {"platform", "runtime"},
    # The store's install checks prove downloaded kits with the format's reader and record
    # completed updates with the library's quick file digest (the library never sees services).
    "services": {"platform", "runtime", "format", "library"},
    # The library's scan measures files with the analysis' descriptors, fingerprint
    # tables and character tags; the analysis never sees the library, so no cycle.
    "library": {"platform", "runtime", "format", "analysis"},
    # The engine layer: audio and analysis. Audio uses analysis; analysis stays below audio.
    "analysis": {"platform", "runtime", "format"},
    "audio": {"platform", "runtime", "format", "ara", "hosting", "midi", "services", "library",
              "analysis"},
    # The state: the parameter values of audio's parameter table, the map records of
    # analysis in its map blob, the kit loading into audio's lanes, and the hosted
    # plug-in's record, which hosting owns.
    "state": {"platform", "runtime", "format", "hosting", "midi", "audio", "analysis"},
    # The composition root above them: the processor and its rooms, the standalone
    # workflow's file load, export and status under it (it works through the host the
    # processor gives it and never sees the processor).
    "standalone": {"platform", "runtime", "format", "ara", "hosting", "midi", "services", "library",
                   "analysis", "state", "audio"},
    "processor": {"platform", "runtime", "format", "ara", "hosting", "midi", "services", "library",
                  "analysis", "state", "audio", "standalone"},
    # The top. The widget family stands on JUCE alone; every page above it may use it.
    "ui/widgets": set(),
    # The meter feed the shell owns: JUCE's timer alone.
    "ui/viz": set(),
    # The hit editor's model and commands: below the shell, which records its steps
    # through a plain juce::UndoManager; it knows no shell and no editor. The lane card's
    # routing reads the note map's record.
    "ui/edit": {"platform", "runtime", "format", "midi", "services", "library", "state", "ui/widgets",
                "ui/viz", "ui/zemedit"},
    # The kit editor: its working model over the kit format, its overlay of widgets, and
    # the room-match engine. The hit editor, the shell and the editor may use it; it
    # knows none of them.
    "ui/zemedit": {"platform", "runtime", "format", "services", "library", "analysis", "audio", "state",
                   "ui/widgets", "ui/viz", "ui/roommatch"},
    # The hit editor's session backend: the edit interface answered over the track map,
    # the lane engines and their kits. It sees no processor (the editor hands it the
    # session, the engines and its hooks) and no page: only the editor builds it, so
    # panels and commands reach the session through the edit interface alone.
    "ui/session": {"platform", "runtime", "format", "analysis", "audio", "state", "ara", "ui/edit"},
    # The editor's frame: widgets, the feed, the hit editor's model, the kit editor, and
    # the runtime and services below.
    "ui/shell": {"platform", "runtime", "services", "ui/widgets", "ui/viz", "ui/edit", "ui/zemedit", "ui/community"},
    # The editor shows the room-match results; room matching knows no editor.
    "ui/roommatch": {"platform", "runtime", "format", "ara", "hosting", "midi", "services", "library",
                     "analysis", "state", "audio"},
    # The library page's logic: the kit lists, the session feed's requests, the feed
    # builder and the community rows, over the index and the similarity statistics.
    # The row type it fills is the shell's (the page interfaces hand rows around). Its
    # panes are made of the widget family and fill the sample pane's pane interfaces.
    "ui/library": {"platform", "runtime", "format", "library", "analysis", "ui/shell", "ui/widgets", "ui/edit"},
    # The mixer's headless layer: the backend reads the render engine's rings, the IR
    # slots and the plug-in host the editor hands it (never the processor), and records
    # its steps through the shell's parameter undo. Its hosted instrument picker is
    # made of the widget family.
    "ui/mix": {"platform", "runtime", "audio", "analysis", "hosting", "state", "ui/shell", "ui/viz", "ui/widgets"},
    # The synth editor: the lane's synth record through its hooks, the render engine's own
    # voice for its one-hit preview, the FFT, and the shell's parameter undo.
    "ui/synthed": {"platform", "runtime", "audio", "analysis", "state", "ui/shell", "ui/viz", "ui/widgets"},
    # The MIDI page's logic: its hook record and undo steps over the note map, the
    # tom split fit and the shell's history; the trigger-range card ticks from the viz
    # feed. It never sees the processor.
    "ui/midiview": {"platform", "runtime", "midi", "analysis", "ui/shell", "ui/viz", "ui/widgets", "ui/edit"},
    # The store pages: the page model over the store host's catalogue and the download
    # queue's records, painted with the widget family's fonts and theme; the previews go
    # to the plug-in's preview player. The page is one of the shell's overlays and uses the
    # library's search field; the library view's store panel ticks with the shell's feed.
    "ui/store": {"platform", "runtime", "services", "audio", "ui/widgets", "ui/viz", "ui/shell", "ui/library",
                 "ui/edit"},
    # The community sheets: the form rules and share models (logic/), the share layer and
    # its cards, and the share service, which reads a kit's library record for its sound
    # words. A folder share decodes its sample files with the audio file readers and builds
    # them with the library's auto-trim settings. The shell shows them; they never reach
    # back into the shell.
    "ui/community": {"platform", "runtime", "format", "library", "services", "audio", "ui/widgets"},
    "ui/editor": {"platform", "runtime", "format", "ara", "hosting", "midi", "services", "library",
                  "analysis", "state", "audio", "processor", "standalone", "ui/roommatch", "ui/widgets",
                  "ui/viz", "ui/edit", "ui/session", "ui/zemedit", "ui/shell", "ui/library", "ui/mix",
                  "ui/midiview", "ui/synthed", "ui/store", "ui/community"},
    # kv6scan stands apart: it links against no other deliverable. Its self-test runs the
    # application's plug-in host (a library, not a deliverable).
    "scanner": {"platform", "runtime", "hosting"},
}

# Rooms: inside a folder named here every sub-folder is a room, and a room may include
# only its own files and the rooms listed for it. The folder's own files ("") are the
# room above all others: no room names it, so nothing in a room reaches back up (but for
# ui/library, whose panes stand on the view model among the folder's own files). A
# sub-folder missing here is an error, as an area missing from ALLOWED is.
ROOMS = {
    # The hit editor: the model and its commands at the bottom, the similar-hit logic
    # beside it; the lanes, the panels and the sample pane over the model; the lane
    # cards over those; the edit view that composes them all on top.
    "ui/edit": {
        "logic": set(),
        "model": set(),
        "samples": set(),
        "lanes": {"model"},
        "panels": {"model"},
        "cards": {"model", "lanes", "panels", "samples"},
        "view": {"model", "lanes", "panels", "samples", "cards", "logic"},
    },
    # The kit editor: the working model, view-model, paths and snapshots at the bottom,
    # the command family and its history over them, the hit finder and the adding of
    # audio as samples over both, the sample editor over the hit finder, the overlay (the
    # folder's own files) on top.
    "ui/zemedit": {
        "": {"model", "commands", "hits", "sampleedit"},
        "model": set(),
        "commands": {"model"},
        "hits": {"model", "commands"},
        "sampleedit": {"hits"},
    },
    # The library page: the panes (ranked list, similarity map and their geometry, detail
    # card, search box, toggles and the small widgets) stand on the folder's own view
    # model, feed and locations; the sample pane's assembly there composes the panes.
    "ui/library": {
        "": {"panes", "browser"},
        "panes": {""},
        "browser": {"", "panes"},
    },
    # The editor itself (the folder's own files) over the hook bodies it hands the pages,
    # which stand on the kit-load, drop and library glue.
    "ui/editor": {
        "": {"hooks", "kits"},
        "hooks": {"kits"},
        "kits": set(),
    },
}

# Inside processor/ only the processor's own source sees the processor: its rooms
# work without it, so nothing there can reach back into the plug-in object. (Above
# it, the editor may: the table allows ui/editor the processor.)
PROCESSOR_HEADER = "processor/Kolvaren6AudioProcessor.h"
PROCESSOR_HEADER_USERS = {"src/processor/Kolvaren6AudioProcessor.cpp"}

# Inside analysis/map the rooms stand in one order too: each room may include the rooms
# listed for it (its own always). A map file outside these rooms is an error.
MAP_ROOMS = {
    "records": set(),
    "signal": {"records"},
    "lane": set(),
    "queue": set(),
    "session": {"records", "signal", "lane", "queue"},
    "passes": {"records", "signal", "lane", "queue", "session"},
}


def map_room_break(rel_src, target):
    """Why an include of `target` from the map file `rel_src` breaks the rooms, or None."""
    def room_of(path):
        parts = path.split("/")
        return parts[2] if len(parts) > 3 and parts[:2] == ["analysis", "map"] else None
    if not rel_src.startswith("analysis/map/") or not target.startswith("analysis/map/"):
        return None
    room, target_room = room_of(rel_src), room_of(target)
    if room not in MAP_ROOMS:
        return f"{rel_src} stands in no room of analysis/map ({', '.join(MAP_ROOMS)})"
    if target_room not in MAP_ROOMS:
        return f'"{target}": names no room of analysis/map'
    if target_room != room and target_room not in MAP_ROOMS[room]:
        return f'"{target}": map room {room} may not include map room {target_room}'
    return None

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
TOP_AREAS = {a.split("/")[0] for a in ALLOWED}


def area_of(path):
    """The area of a path relative to src/ ("ui/editor/X.h" -> "ui/editor"), or None."""
    parts = path.split("/")
    if parts[0] == "ui":
        return "ui/" + parts[1] if len(parts) > 2 else None
    return parts[0] if len(parts) > 1 else None


def room_of(path):
    """(folder, room) of a path relative to src/ inside a folder of ROOMS, else None.
    ("ui/edit/model/X.h" -> ("ui/edit", "model"); "ui/editor/X.h" -> ("ui/editor", ""))."""
    for folder in ROOMS:
        if path.startswith(folder + "/"):
            rest = path[len(folder) + 1:].split("/")
            return folder, rest[0] if len(rest) > 1 else ""
    return None


def room_name(folder, room):
    return f"{folder}/{room}" if room else folder


def check(root):
    """Returns the violations; a violation is (file, line, message)."""
    src = os.path.join(root, "src")
    if not os.path.isdir(src):
        raise FileNotFoundError(f"no src/ folder under {root}")
    for area, allowed in ALLOWED.items():
        unknown = allowed - set(ALLOWED)
        if unknown:
            raise ValueError(f"table: {area} allows unknown areas {sorted(unknown)}")

    for folder, rooms in ROOMS.items():
        for room, allowed in rooms.items():
            unknown = allowed - set(rooms)
            if unknown:
                raise ValueError(f"table: {room_name(folder, room)} allows unknown rooms {sorted(unknown)}")

    violations = []
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            full = os.path.join(folder, name)
            rel_src = os.path.relpath(full, src).replace(os.sep, "/")
            rel = "src/" + rel_src
            area = area_of(rel_src)
            try:
                with open(full, encoding="utf-8", errors="replace") as f:
                    lines = f.readlines()
            except OSError as e:
                violations.append((rel, 0, f"cannot read: {e}"))
                continue
            includes = [(n, m.group(1), m.group(2)) for n, text in enumerate(lines, 1)
                        if (m := INCLUDE.match(text))]
            if not includes:
                continue
            if area not in ALLOWED:
                violations.append((rel, includes[0][0],
                                   f'area "{area or rel_src}" is not in the layer table'))
                continue
            room = room_of(rel_src)
            if room and room[1] not in ROOMS[room[0]]:
                violations.append((rel, includes[0][0],
                                   f'room "{room_name(*room)}" is not in the layer table'))
                continue
            for line, quote, target in includes:
                target_area = area_of(target)
                if quote == "<":
                    # System and library headers; only ours, named by area, are checked.
                    if "/" not in target or target.split("/")[0] not in TOP_AREAS:
                        continue
                elif target.split("/")[0] not in TOP_AREAS or target_area is None:
                    violations.append((rel, line, f'"{target}": includes name their area '
                                                  '("area/File.h" from src/)'))
                    continue
                if target_area not in ALLOWED:
                    violations.append((rel, line, f'"{target}": area "{target_area}" '
                                                  'is not in the layer table'))
                    continue
                if target_area != area and target_area not in ALLOWED[area]:
                    violations.append((rel, line, f'"{target}": {area} may not include {target_area}'))
                    continue
                target_room = room_of(target)
                if target_room and target_room[1] not in ROOMS[target_room[0]]:
                    violations.append((rel, line, f'"{target}": room "{room_name(*target_room)}" '
                                                  'is not in the layer table'))
                    continue
                if (room and target_room and room[0] == target_room[0] and room[1] != target_room[1]
                        and target_room[1] not in ROOMS[room[0]][room[1]]):
                    violations.append((rel, line, f'"{target}": {room_name(*room)} may not include '
                                                  f'{room_name(*target_room)}'))
                    continue
                if (target == PROCESSOR_HEADER and area == "processor"
                        and rel not in PROCESSOR_HEADER_USERS):
                    violations.append((rel, line, f'"{target}": inside processor/ only '
                                                  f'{", ".join(sorted(PROCESSOR_HEADER_USERS))} '
                                                  'includes the processor'))
                    continue
                if (why := map_room_break(rel_src, target)) is not None:
                    violations.append((rel, line, why))
    return violations


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    default_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--root", default=default_root, help="repository root holding src/")
    args = parser.parse_args(argv)
    try:
        violations = check(args.root)
    except (OSError, ValueError) as e:
        print(f"check-layers: {e}", file=sys.stderr)
        return 2
    for file, line, message in violations:
        print(f"{file}:{line}: {message}")
    if violations:
        print(f"{len(violations)} layer break(s); the rules are the table in {os.path.abspath(__file__)}")
        return 1
    print("layers: no breaks")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
