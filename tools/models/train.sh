#!/usr/bin/env bash
# Trains the project's networks (see README.md here): the hit classifier, the kit
# classifier's frame network ("kit.model") and the stem separator ("stems.model").
#
#   train.sh                 re-train from the installed hydrogen-drumkits package and the
#                            synthetic drums; rewrites data/models/hit-classifier.bin, its
#                            reference windows, the manifest, the report and its figures
#   train.sh --verify        the same run in a temporary folder; fails unless the table file's
#                            header names the committed manifest and the figures come out as
#                            committed (hit_report.py states the tolerance)
#   train.sh --stems         the stem separator only: trains it, checks the file against
#                            nnrt::Engine, writes its figures and rewrites data/models/stems.model
#                            and tools/models/stems-figures.json
#   train.sh --kit-tune START  the kit model's second stage (not in the chain above): tunes
#                            the model-1 blob START (the first stage's kit.model) on close-mic
#                            clips, on stereo clips with their true stems (half of them with
#                            close-mic bleed) and on isolated stems (one drum a channel),
#                            avldrums' Red Zeppelin among the kits; keeps the epoch the
#                            validation kit scores best (true stems, isolated stems and the
#                            stems the shipped separator, data/models/stems.model, makes of
#                            their mixes); checks the file
#                            against NetRuntime and rewrites data/models/kit.model, its reference
#                            and tools/models/kit-figures.json
#   train.sh --stream        model 2 of the kit model (the lanes' streaming onset network;
#                            its ten tree ensembles constant, untrained): trains it on close
#                            mics and mixes, checks it against OnsetStream, writes
#                            tools/models/stream-figures.json and the model-2 file and its
#                            reference to a folder given by --stream-out (default: the work
#                            folder, removed); `stream_model.py --into FILE --model2 M` then
#                            adds it to a kit.model, keeping that file's model 1
#   train.sh --stems-run RUN [--hours H]  the separator's long run (stem_train.py) in the
#                            run folder RUN (runs/NAME: recipe, checkpoint, log): resumed where
#                            its checkpoint stopped, for at most H hours; once every step of
#                            its recipe is done, the validation kit's best checkpoint is checked,
#                            scored and rewrites data/models/stems.model and stems-figures.json
#   train.sh --kit-run RUN [--hours H]  the kit model's long second stage (kit_train.py) on
#                            the committed separator's stems, in the same form; a new run
#                            starts from the committed kit.model
#   train.sh --small         synthetic drums only, a few hundred windows, one epoch: the whole
#                            chain down to the program's equivalence check (the CTest; it
#                            reports skipped, exit 77, where python3-torch is not installed)
# Options: --tool PATH (kv6-models-tool; default build/bin/kv6-models-tool),
#          --hydrogen-root DIR (default: the package's data folder),
#          --checkpoint DIR (the kit model's checkpoint after every epoch, its second stage's
#          too, the stem separator's every 50 steps; a run given the same folder
#          resumes there: keep it only for a re-run of the same sources and manifest).
# KV6_SAMPLE_CACHE names a pickle of the long runs' decoded samples (made on first use).
# KV6_TRAIN_CORES (default 0-3) names the four cores the training runs on (the separator's
# figures run on the first of them); KV6_TRAIN_THREADS (default 4) the separator's torch threads.
# The samples are never kept: the work folder is temporary and removed at the end.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
python="${PYTHON:-/usr/bin/python3}"
tool="$repo/build/bin/kv6-models-tool"
hydrogen_root="/usr/share/hydrogen/data/drumkits"
mode=full
checkpoint=()

while [ $# -gt 0 ]; do
  case "$1" in
    --verify) mode=verify ;;
    --small) mode=small ;;
    --stems) mode=stems ;;
    --stream) mode=stream ;;
    --stream-out) stream_out="$2"; shift ;;
    --kit-tune) mode=kit-tune; start="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"; shift ;;
    --stems-run) mode=stems-run; run_dir="$(cd "$2" && pwd)"; shift ;;
    --kit-run) mode=kit-run; run_dir="$(cd "$2" && pwd)"; shift ;;
    --hours) hours="$2"; shift ;;
    --tool) tool="$2"; shift ;;
    --hydrogen-root) hydrogen_root="$2"; shift ;;
    --checkpoint) checkpoint=(--checkpoint "$2"); shift ;;
    *) echo "train.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

if ! "$python" -c 'import torch' 2>/dev/null; then
  echo "train.sh: python3-torch is not installed (tools/models/setup.sh installs it)"
  [ "$mode" = small ] && exit 77
  exit 1
fi
[ -x "$tool" ] || { echo "train.sh: no $tool (cmake --build build --target kv6-models-tool)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$here"
run() { taskset -c "${KV6_TRAIN_CORES:-0-3}" "$python" -B "$@"; }
install_stems() {  # $work/stems's separator: checked, scored, installed; $1 the long run's trainer, if any
  "$tool" stems-check "$work/stems/stems.model" "$work/stems/stems-reference.bin"
  # The held-out kits only here, after the fit; the separator on one thread.
  local cores="${KV6_TRAIN_CORES:-0-3}"
  taskset -c "${cores%%[-,]*}" "$python" -B stem_figures.py --manifest hit-manifest.tsv --root "$hydrogen_root" --tool "$tool" \
    --stems "$work/stems/stems.model" --kit "$repo/data/models/kit.model" --out "$work/stems/figures.json"
  "$python" -B -c '
import json, sys, check_tables
t, f = (json.load(open(p)) for p in sys.argv[1:3])
json.dump({"training": t, **check_tables.stems_provenance(sys.argv[4], sys.argv[5] or None), **f}, open(sys.argv[3], "w"), indent=1)' \
    "$work/stems/stems-training.json" "$work/stems/figures.json" "$here/stems-figures.json" "$work/stems/stems.model" "${1:-}"
  mkdir -p "$repo/data/models"
  cp "$work/stems/stems.model" "$repo/data/models/"
}

if [ "$mode" = small ]; then
  # The CTest keeps the cores it was given.
  "$python" -B hit_classifier.py --manifest hit-manifest.tsv --out "$work" --small
  "$tool" hit-check "$work/hit-classifier.bin" "$work/hit-classifier-reference.bin"
  "$python" -B kit_model.py --manifest hit-manifest.tsv --out "$work/kit" --small
  "$tool" kit-check "$work/kit/kit.model" "$work/kit/kit-reference.bin"
  "$python" -B stem_model.py --manifest hit-manifest.tsv --out "$work/stems" --small --threads 1
  "$tool" stems-check "$work/stems/stems.model" "$work/stems/stems-reference.bin"
  "$python" -B kit_tune.py --manifest hit-manifest.tsv --start "$work/kit/kit.model" --stems "$work/stems/stems.model" \
    --tool "$tool" --out "$work/tuned" --small --threads 1
  "$tool" kit-check "$work/tuned/kit.model" "$work/tuned/kit-reference.bin"
  # The long runs' trainers, a step or two each, down to the same checks.
  "$python" -B stem_train.py --run "$work/stems-run" --small --workers 1 --threads 1 --out "$work/stems-long"
  "$tool" stems-check "$work/stems-long/stems.model" "$work/stems-long/stems-reference.bin"
  # A run warm-started from another's checkpoint (its copy, hash and shapes checked).
  "$python" -B stem_train.py --run "$work/stems-warm" --small --start "$work/stems-run/stems-checkpoint.pt" \
    --workers 1 --threads 1 --out "$work/stems-warm-out"
  "$tool" stems-check "$work/stems-warm-out/stems.model" "$work/stems-warm-out/stems-reference.bin"
  "$python" -B kit_train.py --run "$work/kit-run" --small --start "$work/kit/kit.model" \
    --stems "$work/stems-long/stems.model" --tool "$tool" --workers 1 --threads 1 --out "$work/kit-long"
  "$tool" kit-check "$work/kit-long/kit.model" "$work/kit-long/kit-reference.bin"
  # Model 2 alone, then in the small kit model's container (its model 1 kept).
  "$python" -B stream_model.py --manifest hit-manifest.tsv --out "$work/stream" --small --threads 1
  "$tool" stream-check "$work/stream/model2.bin" "$work/stream/stream-reference.bin"
  "$python" -B stream_model.py --into "$work/kit/kit.model" --model2 "$work/stream/model2.bin"
  "$tool" stream-check "$work/kit/kit.model" "$work/stream/stream-reference.bin"
  "$tool" kit-check "$work/kit/kit.model" "$work/kit/kit-reference.bin"
  exit 0
fi

[ -d "$hydrogen_root" ] || { echo "train.sh: no kits at $hydrogen_root (tools/models/setup.sh)" >&2; exit 1; }

# The manifest of the installed package (the kits its copyright file names: hydrogen-data and
# hydrogen-drumkits-effects install theirs in the same folder; kits.py reads those); a run
# refuses files that differ from it.
"$python" -B -c "
import fnmatch, sys, drums
named = [stem for stem, _ in drums.physical_corpus.copyright_licences(drums.COPYRIGHT)]
ours = lambda kit: any(fnmatch.fnmatchcase(kit, s) or kit.startswith(s + ' ') for s in named)
drums.write_manifest(sys.argv[1], [r for r in drums.kit_entries(sys.argv[2]) if ours(r[3])])" \
  "$work/hit-manifest.tsv" "$hydrogen_root"
if [ "$mode" = verify ] && ! cmp -s "$work/hit-manifest.tsv" hit-manifest.tsv; then
  echo "train.sh: the installed kits differ from the committed manifest" >&2
  diff hit-manifest.tsv "$work/hit-manifest.tsv" | head -20 >&2
  exit 1
fi
if [ "$mode" = kit-tune ]; then
  cmp -s "$work/hit-manifest.tsv" hit-manifest.tsv || { echo "train.sh: the installed kits differ from the manifest" >&2; exit 1; }
  # The first stage's blob tuned on true stems (half of them with close-mic bleed), isolated
  # stems and close mics, the Red Zeppelin kit among the training kits; no separated stems (on
  # the separator's stems of a dry groove those taught it to answer kicks as snares); the
  # separator's stems only in the validation clips. Twice the clips of the earlier recipe at half
  # its epochs (as many steps): more drums and patterns, each seen fewer times. 50 minutes at most.
  run kit_tune.py --manifest "$work/hit-manifest.tsv" --root "$hydrogen_root" --start "$start" \
    --stems "$repo/data/models/stems.model" --tool "$tool" --out "$work/tuned" ${checkpoint[@]+"${checkpoint[@]}"} \
    --soundfonts stems-soundfonts.tsv --no-separated-twins --stem-bleed 0.5 \
    --close 2400 --stereo 4000 --dry 0 --alone 3600 --epochs 5 --minutes 50
  "$tool" kit-check "$work/tuned/kit.model" "$work/tuned/kit-reference.bin" | tee "$work/tuned/check.txt"
  # The first stage's figures ride along, so that --verify (which re-runs only the first
  # stage) still has them to compare with.
  "$python" -B -c '
import hashlib, json, sys
new, old, start = json.load(open(sys.argv[1])), json.load(open(sys.argv[2])), open(sys.argv[3], "rb").read()
first = old.get("first_stage", old) if "tuned_from_sha256" in old else old
if "tuned_from_sha256" not in old and old.get("bytes") != len(start):
    first = None  # the committed figures are not the start model'"'"'s
if first is not None:
    new["first_stage"] = {k: first[k] for k in ("validation", "held_out") if k in first}
json.dump(new, open(sys.argv[1], "w"), indent=1)' "$work/tuned/kit-figures.json" "$here/kit-figures.json" "$start"
  mkdir -p "$repo/data/models"
  cp "$work/tuned/kit.model" "$work/tuned/kit-reference.bin" "$repo/data/models/"
  cp "$work/tuned/kit-figures.json" "$here/"
  echo "train.sh: kit.model, its reference and its figures rewritten"
  exit 0
fi
if [ "$mode" = stream ]; then
  cmp -s "$work/hit-manifest.tsv" hit-manifest.tsv || { echo "train.sh: the installed kits differ from the manifest" >&2; exit 1; }
  out="${stream_out:-$work/stream}"
  run stream_model.py --manifest hit-manifest.tsv --root "$hydrogen_root" --out "$out" ${checkpoint[@]+"${checkpoint[@]}"}
  "$tool" stream-check "$out/model2.bin" "$out/stream-reference.bin"
  cp "$out/stream-figures.json" "$here/"
  echo "train.sh: model 2 in $out, its figures rewritten"
  exit 0
fi
if [ "$mode" = stems-run ] || [ "$mode" = kit-run ]; then
  cmp -s "$work/hit-manifest.tsv" hit-manifest.tsv || { echo "train.sh: the installed kits differ from the manifest" >&2; exit 1; }
  "$python" -B -c "import sys, kits; kits.drums.write_manifest(sys.argv[1], kits.entries())" "$work/kits-manifest.tsv"
  cmp -s "$work/kits-manifest.tsv" kits-manifest.tsv || { echo "train.sh: the installed drum sources differ from kits-manifest.tsv" >&2; exit 1; }
  cache=(); [ -n "${KV6_SAMPLE_CACHE:-}" ] && cache=(--cache "$KV6_SAMPLE_CACHE")
  finished() {  # the run's checkpoint has every step of its recipe
    "$python" -B -c '
import json, sys, torch
state, recipe = torch.load(sys.argv[1]), json.load(open(sys.argv[2]))
sys.exit(0 if state["step"] >= recipe["steps"] else 1)' "$1" "$run_dir/recipe.json"
  }
fi
if [ "$mode" = stems-run ]; then
  # The separator's long run: resumed from its committed checkpoint for at most --hours (0: to
  # its end); once it has every step, the validation kit's best checkpoint is exported,
  # checked against nnrt::Engine and scored, and rewrites data/models/stems.model.
  run stem_train.py --run "$run_dir" ${cache[@]+"${cache[@]}"} --workers 3 --threads "${KV6_TRAIN_THREADS:-4}" \
    --stop-after "${hours:-0}" 2>&1 | tee -a "$run_dir/log.txt"
  finished "$run_dir/stems-checkpoint.pt" || { echo "train.sh: $run_dir stopped before its last step; run it again"; exit 0; }
  run stem_train.py --run "$run_dir" ${cache[@]+"${cache[@]}"} --from-checkpoint "$run_dir/best.pt" --out "$work/stems"
  install_stems stem_train.py
  echo "train.sh: stems.model and its figures rewritten (kit.model's second stage comes next: --kit-run)"
  exit 0
fi
if [ "$mode" = kit-run ]; then
  # The kit model's long second stage on the committed separator's stems: resumed from its
  # checkpoint (a new run starts from the committed kit.model and keeps a copy of it and of
  # the separator in its folder); once it has every step, the
  # validation kit's best is exported with its thresholds, checked and rewrites kit.model.
  start=(); [ -f "$run_dir/recipe.json" ] || start=(--start "$repo/data/models/kit.model" --stems "$repo/data/models/stems.model")
  run kit_train.py --run "$run_dir" ${start[@]+"${start[@]}"} --tool "$tool" \
    ${cache[@]+"${cache[@]}"} --workers 4 --threads "${KV6_TRAIN_THREADS:-4}" --stop-after "${hours:-0}" 2>&1 | tee -a "$run_dir/log.txt"
  finished "$run_dir/kit-checkpoint.pt" || { echo "train.sh: $run_dir stopped before its last step; run it again"; exit 0; }
  run kit_train.py --run "$run_dir" --tool "$tool" ${cache[@]+"${cache[@]}"} \
    --figures-only --out "$work/tuned"
  "$tool" kit-check "$work/tuned/kit.model" "$work/tuned/kit-reference.bin"
  cp "$work/tuned/kit.model" "$work/tuned/kit-reference.bin" "$repo/data/models/"
  cp "$work/tuned/kit-figures.json" "$here/"
  echo "train.sh: kit.model, its reference and its figures rewritten"
  exit 0
fi
if [ "$mode" = stems ]; then
  cmp -s "$work/hit-manifest.tsv" hit-manifest.tsv || { echo "train.sh: the installed kits differ from the manifest" >&2; exit 1; }
  # 600 steps of 8 clips; on this machine the 56-minute bound may end the run first (the
  # figures record the steps it trained).
  run stem_model.py --manifest hit-manifest.tsv --root "$hydrogen_root" --out "$work/stems" --workers 2 \
    --threads "${KV6_TRAIN_THREADS:-4}" --steps 600 --minutes 56 ${checkpoint[@]+"${checkpoint[@]}"}
  install_stems
  echo "train.sh: stems.model and its figures rewritten"
  exit 0
fi
run hit_classifier.py --manifest "$work/hit-manifest.tsv" --root "$hydrogen_root" --out "$work"
"$tool" hit-check "$work/hit-classifier.bin" "$work/hit-classifier-reference.bin" | tee "$work/check.txt"
run kit_model.py --manifest "$work/hit-manifest.tsv" --root "$hydrogen_root" --out "$work/kit" \
  ${checkpoint[@]+"${checkpoint[@]}"}
"$tool" kit-check "$work/kit/kit.model" "$work/kit/kit-reference.bin" | tee "$work/kit/check.txt"
run lanes.py --manifest "$work/hit-manifest.tsv" --root "$hydrogen_root" --out "$work/lanes"
"$tool" similar-lanes "$work/hit-classifier.bin" "$work/lanes" "$work/similar.tsv"
"$python" -B hit_report.py --figures "$work/hit-figures.json" --check "$work/check.txt" --similar "$work/similar.tsv" \
  --table "$work/hit-classifier.bin" --manifest "$work/hit-manifest.tsv" --out "$work/hit-report.md" \
  --json "$work/hit-report.json"

if [ "$mode" = verify ]; then
  status=0
  "$python" -B hit_report.py --compare "$work/hit-report.json" hit-report.json || status=1
  # Another machine may round torch's sums in another order: pooled F within 0.02.
  "$python" -B -c '
import json, sys
a, b = (json.load(open(p)) for p in sys.argv[1:])
b = b.get("first_stage", b)  # a second-stage model'"'"'s figures carry the first stage'"'"'s
bad = [(s, k) for s in ("validation", "held_out") for k in b.get(s, {})
       if abs(a[s][k]["pooled_f"] - b[s][k]["pooled_f"]) > 0.02]
print("kit model figures:", "as committed" if not bad else "DIFFERENT " + repr(bad))
sys.exit(1 if bad else 0)' "$work/kit/kit-figures.json" kit-figures.json || status=1
  exit $status
fi
mkdir -p "$repo/data/models"
cp "$work/hit-classifier.bin" "$work/hit-classifier-reference.bin" "$repo/data/models/"
cp "$work/hit-manifest.tsv" "$work/hit-report.md" "$work/hit-report.json" "$here/"
cp "$work/kit/kit.model" "$work/kit/kit-reference.bin" "$repo/data/models/"
cp "$work/kit/kit-figures.json" "$here/"
echo "train.sh: tables, reference, manifest and report rewritten"
