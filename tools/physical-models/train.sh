#!/usr/bin/env bash
# Trains the similarity tree models (see README.md here).
#
#   train.sh                 pairs from the installed hydrogen-drumkits package and the synthetic
#                            samples of the committed manifest; rewrites data/physical/tree-models.bin
#                            and tree-report.md
#   train.sh --verify        the same in a temporary folder; fails unless it reproduces both files
#                            byte for byte
#   train.sh --small --expect FILE
#                            synthetic samples only (10 per class, the fit's seed), two models of
#                            3 trees; fails unless the model file equals FILE byte for byte
#   train.sh --small --out FILE
#                            the same small model file, written to FILE
# Options: --tool PATH (kv6-physical-tool; default build/bin/kv6-physical-tool),
#          --hydrogen-root DIR (default: the package's data folder).
# The samples are never kept: they live in a temporary folder that is removed at the end.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
python="${PYTHON:-/usr/bin/python3}"
tool="$repo/build/bin/kv6-physical-tool"
hydrogen_root="/usr/share/hydrogen/data/drumkits"
mode=full
expect=""
small_out=""

while [ $# -gt 0 ]; do
  case "$1" in
    --verify) mode=verify ;;
    --small) mode=small ;;
    --expect) expect="$2"; shift ;;
    --out) small_out="$2"; shift ;;
    --tool) tool="$2"; shift ;;
    --hydrogen-root) hydrogen_root="$2"; shift ;;
    *) echo "train.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

if [ ! -x "$tool" ]; then
  echo "train.sh: no kv6-physical-tool at $tool (build the target kv6-physical-tool)" >&2
  exit 2
fi
if ! "$python" -c "import xgboost" 2>/dev/null; then
  echo "train.sh: python3-xgboost is not installed (scripts/setup.sh installs it)" >&2
  exit 2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/kv6-physical-trees.XXXXXX")"
trap 'rm -rf "$work"' EXIT

case "$mode" in
  small)
    "$python" "$here/corpus.py" --work "$work" --no-hydrogen --synthetic-per-class 10 --seed 6 >/dev/null
    "$tool" pairs "$work/manifest.tsv" "$work" "$work/pairs.bin" 2>/dev/null
    "$python" "$here/train_trees.py" --pairs "$work/pairs.bin" --tool "$tool" --out "$work/small.bin" --small 2>/dev/null
    if [ -n "$expect" ]; then
      if ! cmp -s "$expect" "$work/small.bin"; then
        echo "train.sh: the small models differ from $expect" >&2
        exit 1
      fi
      echo "train.sh: the small models reproduce $expect"
    fi
    if [ -n "$small_out" ]; then cp "$work/small.bin" "$small_out"; fi
    ;;
  full|verify)
    "$python" "$here/corpus.py" --work "$work" --hydrogen-root "$hydrogen_root" >/dev/null
    # The class statistics were fitted on the committed manifest: the pairs must come from the same files.
    if ! cmp -s "$here/manifest.tsv" "$work/manifest.tsv"; then
      echo "train.sh: the corpus differs from the committed manifest.tsv (re-fit the class statistics first)" >&2
      exit 1
    fi
    "$tool" pairs "$work/manifest.tsv" "$work" "$work/pairs.bin"
    "$python" "$here/train_trees.py" --pairs "$work/pairs.bin" --tool "$tool" --out "$work/tree-models.bin" \
      --report "$work/tree-report.md" --manifest "$work/manifest.tsv"
    committed=("$repo/data/physical/tree-models.bin" "$here/tree-report.md")
    made=("$work/tree-models.bin" "$work/tree-report.md")
    if [ "$mode" = full ]; then
      mkdir -p "$repo/data/physical"
      for i in 0 1; do cp "${made[$i]}" "${committed[$i]}"; done
      echo "train.sh: wrote ${committed[*]}"
    else
      status=0
      for i in 0 1; do
        if cmp -s "${committed[$i]}" "${made[$i]}"; then
          echo "train.sh: reproduced ${committed[$i]#$repo/}"
        else
          echo "train.sh: ${committed[$i]#$repo/} differs from the re-trained one" >&2
          status=1
        fi
      done
      exit $status
    fi
    ;;
esac
