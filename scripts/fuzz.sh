#!/usr/bin/env bash
# Builds every libFuzzer target in one clang folder (configured as cmake/Kv6Fuzz.cmake says)
# and runs each from its committed corpus for a given time. New inputs go to a scratch copy of
# each corpus, never into the repository; a target's findings (crash-*, leak-*, timeout-*) are
# kept in the scratch folder, whose path is printed.
# Usage: scripts/fuzz.sh [SECONDS]   (default 20 per target)
#   KV6_FUZZ_DIR   the clang build folder (default build-fuzz); KV6_JOBS the build's jobs (4)
# Prints "<target>: PASS|FAIL <detail>" per target; exit 0 when every target built and ran
# clean, 1 otherwise, 2 when clang is missing.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo="$(pwd)"
seconds="${1:-20}"
dir="${KV6_FUZZ_DIR:-build-fuzz}"
command -v clang++ > /dev/null || { echo "fuzz: clang++ not found (apt-get install clang libclang-rt-14-dev)" >&2; exit 2; }

mkdir -p "$dir"
cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKV6_BUILD_APP=OFF -DKV6_BUILD_BENCH=OFF -DKV6_UNITY_LIBS=OFF > "$dir/fuzz-configure.log" 2>&1 ||
  { echo "fuzz: configure failed (see $dir/fuzz-configure.log)" >&2; exit 1; }

# Every target is named after its corpus folder: tests/<area>/fuzz/corpus/<name> is
# kv6_fuzz_<name>, kv6_fuzz_state_<name> for the state's.
corpora=()
targets=()
while IFS= read -r corpus; do
  name="$(basename "$corpus")"
  case "$corpus" in
    tests/state/*) targets+=("kv6_fuzz_state_$name") ;;
    *) targets+=("kv6_fuzz_$name") ;;
  esac
  corpora+=("$corpus")
done < <(find tests -path '*/fuzz/corpus/*' -mindepth 1 -maxdepth 5 -type d -prune | sort)
[ "${#targets[@]}" -gt 0 ] || { echo "fuzz: no corpus folders found" >&2; exit 1; }

failures=0
if ! cmake --build "$dir" -j "${KV6_JOBS:-4}" --target "${targets[@]}" > "$dir/fuzz-build.log" 2>&1; then
  echo "fuzz: the build failed (see $dir/fuzz-build.log); running what was built"
  failures=1
fi

scratch="$(mktemp -d "${TMPDIR:-/tmp}/kv6-fuzz.XXXXXX")"
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  corpus="${corpora[$i]}"
  program="$(find "$dir/tests" -type f -name "$target" -perm -u+x | head -1)"
  if [ -z "$program" ]; then
    echo "$target: FAIL not built"
    failures=$((failures + 1))
    continue
  fi
  work="$scratch/$target"
  mkdir -p "$work/corpus"
  dict=()
  base="$(dirname "$(dirname "$corpus")")/$(basename "$corpus").dict"
  [ -f "$base" ] && dict=("-dict=$repo/$base")
  program="$(realpath "$program")"
  if (cd "$work" && "$program" -max_total_time="$seconds" -print_final_stats=1 ${dict[@]+"${dict[@]}"} \
        corpus "$repo/$corpus" > run.log 2>&1); then
    echo "$target: PASS $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/run.log" | awk '{print $2}') runs in ${seconds}s"
  else
    echo "$target: FAIL see $work/run.log"
    failures=$((failures + 1))
  fi
done
echo "scratch folder: $scratch"
[ "$failures" = 0 ]
