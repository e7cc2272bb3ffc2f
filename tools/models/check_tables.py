#!/usr/bin/env python3
"""The committed hit classifier tables against the tool that made them, without training:
the table file's header must name the committed manifest and the trainer's current sources,
and the committed report must name the table file's SHA-256. A trainer or manifest change
without a re-run (train.sh) fails here. Exit 1 with the reasons."""
import hashlib
import os
import re
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
repo = os.path.dirname(os.path.dirname(here))
SOURCES = ["drums.py", "hitfeatures.py", "hit_classifier.py", "../physical-models/corpus.py"]


def sha(data):
    return hashlib.sha256(data).hexdigest()


def revised(recorded, current):
    """Whether the trainer's sources a model records lead to today's through reviewed revisions
    (trainer-revisions.tsv: a change that trains what it trained before from the same recipe,
    such as an option a recorded run did not take), or are today's."""
    seen = recorded
    rows = {}
    path = os.path.join(here, "trainer-revisions.tsv")
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                cells = line.rstrip("\n").split("\t")
                if len(cells) >= 3 and not line.startswith("#"):
                    rows[cells[0]] = cells[1]
    while seen != current and seen in rows:
        seen = rows.pop(seen)
    return seen == current


def kit_model_problems(manifest):
    """data/models/kit.model: a model-1 blob whose header names the manifest and the kit
    trainer's sources, and the figures file the run wrote beside it. A model of the second
    stage (kit_tune.py; its figures name the model it was tuned from) names that stage's
    sources, and its figures the separator it was tuned on: the committed stems.model."""
    import json
    with open(os.path.join(here, "kit-figures.json"), encoding="utf-8") as f:
        figures = json.load(f)
    tuned = "tuned_from_sha256" in figures
    sources = ["drums.py", "kit_model.py", "../physical-models/corpus.py"]
    if tuned:
        sources = ["drums.py", "kit_model.py", "stem_model.py", "kit_tune.py", "soundfont.py", "../physical-models/corpus.py"]
    if figures.get("trainer") == "kit_train.py":
        sources += LONG_RUN_SOURCES["kit_train.py"]
    with open(os.path.join(repo, "data", "models", "kit.model"), "rb") as f:
        blob = f.read()
    magic, length = struct.unpack("<II", blob[:8])
    header = blob[8:8 + length].decode("utf-8", "replace")
    digest = hashlib.sha256(b"".join(open(os.path.join(here, n), "rb").read() for n in sources)).hexdigest()
    problems = []
    if magic != 0x314D564B:
        problems.append("kit.model is not a model-1 blob")
    if f'"manifest_sha256": "{sha(manifest)}"' not in header:
        problems.append("kit.model was trained from another manifest than tools/models/hit-manifest.tsv")
    recorded = re.search(r'"sources_sha256": "([0-9a-f]{64})"', header)
    if not recorded or not revised(recorded.group(1), digest):
        problems.append("the kit trainer's sources changed since kit.model was made (" + ", ".join(sources) + ")")
    if figures.get("bytes") != len(blob):
        problems.append("kit-figures.json is not the figures of the committed kit.model")
    if tuned:
        with open(os.path.join(repo, "data", "models", "stems.model"), "rb") as f:
            if figures.get("separator_sha256") != sha(f.read()):
                problems.append("kit.model was tuned on another separator than data/models/stems.model")
    return problems


STEM_SOURCES = ["drums.py", "kit_model.py", "stem_model.py", "stem_figures.py", "../physical-models/corpus.py"]
# The long runs' trainers (runs/) add their own sources to the ones above: the readers of
# every drum source, the widened clips and the trainer.
LONG_RUN_SOURCES = {"stem_train.py": ["soundfont.py", "kits.py", "variation.py", "stem_train.py"],
                    "kit_train.py": ["kit_train.py", "stem_train.py", "variation.py", "kits.py"]}


def stems_provenance(model_path, trainer=None):
    """What stems-figures.json records of the file it describes: its SHA-256 and size, and the
    SHA-256 of the manifest and of the separator's trainer (a long run's: theirs and the
    manifest of the other drum sources besides)."""
    with open(model_path, "rb") as f:
        blob = f.read()
    with open(os.path.join(here, "hit-manifest.tsv"), "rb") as f:
        manifest = f.read()
    names = STEM_SOURCES + LONG_RUN_SOURCES.get(trainer, [])
    sources = b"".join(open(os.path.join(here, n), "rb").read() for n in names)
    out = {"sha256": sha(blob), "bytes": len(blob), "manifest_sha256": sha(manifest),
           "sources_sha256": hashlib.sha256(sources).hexdigest()}
    if trainer:
        with open(os.path.join(here, "kits-manifest.tsv"), "rb") as f:
            out.update(trainer=trainer, kits_manifest_sha256=sha(f.read()))
    return out


def stems_model_problems():
    """data/models/stems.model against the figures the run that made it wrote."""
    import json
    with open(os.path.join(here, "stems-figures.json"), encoding="utf-8") as f:
        figures = json.load(f)
    trainer = figures.get("trainer")
    now = stems_provenance(os.path.join(repo, "data", "models", "stems.model"), trainer)
    names = {"sha256": "stems-figures.json is not the figures of the committed stems.model",
             "manifest_sha256": "stems.model was trained from another manifest than tools/models/hit-manifest.tsv",
             "sources_sha256": "the separator's trainer changed since stems.model was made ("
                               + ", ".join(STEM_SOURCES + LONG_RUN_SOURCES.get(trainer, [])) + ")"}
    if trainer:
        names["kits_manifest_sha256"] = "stems.model was trained from another manifest than tools/models/kits-manifest.tsv"
    def differs(key):
        if key == "sources_sha256":
            return not revised(figures.get(key), now[key])
        return figures.get(key) != now[key]
    problems = [text for key, text in names.items() if differs(key)]
    # Kit mode's stem gains (LaneFrontEnd.cpp) are measured on one separator's stems.
    with open(os.path.join(repo, "src", "audio", "pass", "LaneFrontEnd.cpp"), encoding="utf-8") as f:
        measured = re.search(r"SHA-256 begins ([0-9a-f]{16})", f.read())
    if not measured or not now["sha256"].startswith(measured.group(1)):
        problems.append("Kit mode's stem gains (src/audio/pass/LaneFrontEnd.cpp) were measured with another stems.model")
    return problems


def main():
    table_path = os.path.join(repo, "data", "models", "hit-classifier.bin")
    with open(table_path, "rb") as f:
        table = f.read()
    with open(os.path.join(here, "hit-manifest.tsv"), "rb") as f:
        manifest = f.read()
    sources = b"".join(open(os.path.join(here, n), "rb").read() for n in SOURCES)
    with open(os.path.join(here, "hit-report.md"), encoding="utf-8") as f:
        report = f.read()
    problems = []
    if table[:8] != b"KV6HITC\0" or struct.unpack("<II", table[8:16]) != (1, 170176):
        problems.append("the table file's header is not version 1 with 170176 values")
    if table[16:48].hex() != sha(manifest):
        problems.append("the table file was trained from another manifest than tools/models/hit-manifest.tsv")
    if table[48:80].hex() != hashlib.sha256(sources).hexdigest():
        problems.append("the trainer's sources changed since the table file was made (" + ", ".join(SOURCES) + ")")
    if f"SHA-256 `{sha(table)}`" not in report:
        problems.append("hit-report.md does not name the committed table file's SHA-256")
    if f"SHA-256 `{sha(manifest)}`" not in report:
        problems.append("hit-report.md does not name the committed manifest's SHA-256")
    problems += kit_model_problems(manifest)
    problems += stems_model_problems()
    for p in problems:
        print("check_tables.py: " + p)
    print("check_tables.py: " + ("the committed tables are the tool's" if not problems else "FAILED"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
