#!/usr/bin/env bash
# The sanitizer runs of CI, each in a build folder of its own that builds only the test
# programs it runs (no application, no benchmarks); JUCE is built with the sanitizer too.
#   build-asan  AddressSanitizer + UndefinedBehaviorSanitizer
#   build-tsan  ThreadSanitizer
# Any report fails the test case that made it, and so CI.
# What runs depends on the cores, so that the whole of .ci/run stays under 30 minutes:
#   full (4 cores or more): ASan+UBSan on the runtime, format, audio, processor,
#                           standalone, library and scanner tests (the scanner's: the scan
#                           cache readers, the child runner and the coordinator against its
#                           stub tool), the fingerprint record readers, the plug-in host
#                           (hosting), the VST3 host battery, the ARA layer (its document,
#                           region render and analysis runner over the fake host document)
#                           and the hit editor's session backend (its bad input); TSan on
#                           the programs labelled "threads"
#                           (audio, processor, ARA, runtime, hosting, the kit editor and the
#                           battery's threaded groups)
#   core (fewer cores):     the JUCE-free groups only (building JUCE and the audio layer twice
#                           more does not fit): ASan+UBSan on the format and runtime tests,
#                           the library's file readers (index, favourites, digests, fingerprint
#                           records and tables) and the scan cache readers, TSan on the runtime
#                           tests (worker, log, audio event queue)
# KV6_SANITIZER_SCOPE=full|core overrides the choice.
# With KV6_PRUNE_BUILDS=1 (CI) a run goes in rounds ('|' between their labels): each round
# builds and runs its programs, which are deleted once they pass, and only the libraries
# stay built. A sanitized test program takes 0.1-0.25 GB; all of ASan's at once (10 GB)
# did not fit on every CI disk, one round's do. Without it, one round runs them all.
# Usage: bash .ci/sanitizers.sh [asan] [tsan]   (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The leak suppressions name the dynamic loader's functions (.ci/lsan.supp): without its
# symbols every leak check that loads a plug-in fails with a leak of the loader's.
loader="$(readlink -f /lib64/ld-linux-x86-64.so.2)"
loader_id="$(readelf -n "$loader" | awk '/Build ID/ { print $3 }')"
if [ ! -f "/usr/lib/debug/.build-id/${loader_id:0:2}/${loader_id:2}.debug" ]; then
  echo "sanitizers: no symbols for $loader (Debian's libc6-dbg, which scripts/setup.sh installs)" >&2
  exit 1
fi
jobs="${KV6_JOBS:-$(nproc)}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"

scope="${KV6_SANITIZER_SCOPE:-}"
if [ -z "$scope" ]; then
  if [ "$jobs" -ge 4 ]; then scope=full; else scope=core; fi
fi
case "$scope" in
  full)
    asan_tests="audio|processor|runtime;format;standalone;vst3;hosting;library;scanner;ara;kv6_analysis_physical_tests;kv6_ui_session_tests;kv6_services_store_tests"
    tsan_tests="threads"
    ;;
  core)
    asan_tests="format;kv6_runtime_tests;kv6_runtime_queue_tests;kv6_library_files_tests;kv6_analysis_physical_tests;kv6_scanner_cache_tests"
    tsan_tests="kv6_runtime_tests;kv6_runtime_queue_tests"
    ;;
  *)
    echo "KV6_SANITIZER_SCOPE must be full or core, not '$scope'" >&2
    exit 2
    ;;
esac

runs=("$@")
if [ "${#runs[@]}" -eq 0 ]; then runs=(asan tsan); fi

# Tests never touch a display or the user's home: each test process gets its own.
unset DISPLAY WAYLAND_DISPLAY

build_and_test() {  # <folder> <sanitizers> <rounds> [prefix command ...]
  local folder="$1" sanitize="$2" rounds="$3"
  shift 3
  local groups labels
  if [ "${KV6_PRUNE_BUILDS:-0}" = 1 ]; then
    IFS='|' read -r -a groups <<< "$rounds"
  else
    groups=("${rounds//|/;}")
  fi
  for labels in "${groups[@]}"; do
    cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKV6_BUILD_APP=OFF -DKV6_BUILD_BENCH=OFF \
      -DKV6_SANITIZE="$sanitize" "-DKV6_TEST_LABELS=$labels" \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
      > /dev/null
    echo "== $folder round: $labels"
    # The build runs the programs too (listing their cases), so it gets the same prefix.
    local start=$SECONDS
    "$@" cmake --build "$folder" -j "$jobs" --target kv6_selected_tests
    echo "== $folder build: $(( (SECONDS - start) / 60 )) min $(( (SECONDS - start) % 60 )) s," \
      "$(du -sh "$folder" | cut -f1) on disk, $(df -h --output=avail . | tail -1 | tr -d ' ') free"
    start=$SECONDS
    local status=0
    "$@" ctest --test-dir "$folder" --output-on-failure -j "$jobs" --no-tests=error || status=$?
    echo "== $folder tests: $(( (SECONDS - start) / 60 )) min $(( (SECONDS - start) % 60 )) s"
    # As the main stage does: each failure's report again at the end, where a CI log's tail shows it.
    if [ "$status" -ne 0 ]; then
      python3 scripts/failed-output.py "$folder/Testing/Temporary" || true
      exit "$status"
    fi
    if [ "${KV6_PRUNE_BUILDS:-0}" = 1 ]; then
      find "$folder/tests" -type f -perm -u+x -name 'kv6_*' -delete
    fi
  done
  if [ "${KV6_PRUNE_BUILDS:-0}" = 1 ]; then rm -rf "$folder"; fi
}

for run in "${runs[@]}"; do
  case "$run" in
    asan)
      echo "== AddressSanitizer + UndefinedBehaviorSanitizer ($scope): $asan_tests"
      export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
      export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
      # use_tls=0: the leak check's walk of the threads' dynamic TLS meets a stale entry
      # once a plug-in with thread-local storage is unloaded (gcc 12's runtime, glibc 2.36,
      # seen on a 7.3 kernel) and its tracer dies of a segmentation fault after every case
      # passed. Unread TLS can only add reports (a block held there alone), never hide one.
      export LSAN_OPTIONS="suppressions=$PWD/.ci/lsan.supp:print_suppressions=0:use_tls=0"
      build_and_test build-asan "address,undefined" "$asan_tests"
      ;;
    tsan)
      echo "== ThreadSanitizer ($scope): $tsan_tests"
      export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/.ci/tsan.supp:print_suppressions=0"
      prefix=()
      # gcc 12's ThreadSanitizer cannot place its shadow memory when the kernel randomises
      # mmap with more than 28 bits (newer kernels use 32): run without address randomisation.
      bits="$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)"
      if [ "$bits" -gt 28 ]; then
        if setarch "$(uname -m)" -R true 2>/dev/null; then
          prefix=(setarch "$(uname -m)" -R)
        else
          echo "vm.mmap_rnd_bits is $bits and setarch -R is refused: ThreadSanitizer cannot run here" >&2
          exit 1
        fi
      fi
      build_and_test build-tsan thread "$tsan_tests" "${prefix[@]}"
      ;;
    *)
      echo "unknown sanitizer run '$run' (asan or tsan)" >&2
      exit 2
      ;;
  esac
done
