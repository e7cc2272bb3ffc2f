#!/usr/bin/env bash
# Installs what is missing, builds everything (tests and benchmarks included) and runs every test.
set -euo pipefail
source "$(dirname "$0")/env.sh"

start=$SECONDS
cmake --build "$build" -j "$jobs"
echo "== build: $(( (SECONDS - start) / 60 )) min $(( (SECONDS - start) % 60 )) s"
# Tests never touch a display or the user's home: each test process gets its own.
# KV6_TEST_JOBS: tests run side by side (default: as many as the build's jobs).
unset DISPLAY WAYLAND_DISPLAY
start=$SECONDS
status=0
ctest --test-dir "$build" --output-on-failure -j "${KV6_TEST_JOBS:-$jobs}" --no-tests=error || status=$?
echo "== tests: $(( (SECONDS - start) / 60 )) min $(( (SECONDS - start) % 60 )) s"
# A failed test's output scrolls by among thousands of lines: each one's last lines again,
# at the end, where a CI log's tail shows them.
if [ "$status" -ne 0 ]; then
  python3 "$(dirname "$0")/failed-output.py" "$build/Testing/Temporary" || true
fi
exit "$status"
