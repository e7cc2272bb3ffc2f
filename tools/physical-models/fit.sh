#!/usr/bin/env bash
# Fits the class statistics of the physical descriptor (see README.md here).
#
#   fit.sh                 re-fit from the installed hydrogen-drumkits package and the
#                          synthetic samples; rewrites the committed table, report and manifest
#   fit.sh --verify        the same fit in a temporary folder; fails unless it reproduces the
#                          committed table, report and manifest byte for byte
#   fit.sh --small --expect FILE
#                          synthetic samples only (10 per class, fixed seed); fails unless the
#                          table equals FILE byte for byte (the CTest of the tool chain)
#   fit.sh --small --out FILE
#                          the same small table, written to FILE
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
    *) echo "fit.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

if [ ! -x "$tool" ]; then
  echo "fit.sh: no kv6-physical-tool at $tool (build the target kv6-physical-tool)" >&2
  exit 2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/kv6-physical-fit.XXXXXX")"
trap 'rm -rf "$work"' EXIT

fit() {  # <command named in the table> <table> [report]
  "$tool" describe "$work/manifest.tsv" "$work" "$work/descriptors.bin"
  "$python" "$here/fit_class_stats.py" --manifest "$work/manifest.tsv" --root "$work" \
    --descriptors "$work/descriptors.bin" --tool "$tool" --command "$1" --out "$2" ${3:+--report "$3"}
}

case "$mode" in
  small)
    "$python" "$here/corpus.py" --work "$work" --no-hydrogen --synthetic-per-class 10 --seed 6 >/dev/null
    fit "tools/physical-models/fit.sh --small" "$work/table.inc"
    if [ -n "$expect" ]; then
      # Value by value: another processor's FFT kernels may move the last bits.
      if ! "$python" "$here/compare_tables.py" "$expect" "$work/table.inc" >&2; then
        echo "fit.sh: the small fit differs from $expect" >&2
        exit 1
      fi
      echo "fit.sh: the small fit reproduces $expect"
    fi
    if [ -n "$small_out" ]; then cp "$work/table.inc" "$small_out"; fi
    ;;
  full|verify)
    "$python" "$here/corpus.py" --work "$work" --hydrogen-root "$hydrogen_root"
    fit "tools/physical-models/fit.sh" "$work/ClassModelsData.inc" "$work/class-stats-report.md"
    committed=("$repo/src/analysis/physical/ClassModelsData.inc" "$here/class-stats-report.md" "$here/manifest.tsv")
    made=("$work/ClassModelsData.inc" "$work/class-stats-report.md" "$work/manifest.tsv")
    if [ "$mode" = full ]; then
      for i in 0 1 2; do cp "${made[$i]}" "${committed[$i]}"; done
      echo "fit.sh: wrote ${committed[*]}"
    else
      status=0
      for i in 0 1 2; do
        if cmp -s "${committed[$i]}" "${made[$i]}"; then
          echo "fit.sh: reproduced ${committed[$i]#$repo/}"
        else
          echo "fit.sh: differs: ${committed[$i]#$repo/}" >&2
          diff "${committed[$i]}" "${made[$i]}" | head -20 >&2 || true
          status=1
        fi
      done
      exit "$status"
    fi
    ;;
esac
