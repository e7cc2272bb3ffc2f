#!/usr/bin/env bash
# Installs what is missing, builds everything (tests and benchmarks included) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs="${KV6_JOBS:-$(nproc)}"
build="${KV6_BUILD_DIR:-build}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"
# Tests never touch a display or the user's home: each test process gets its own.
unset DISPLAY WAYLAND_DISPLAY
ctest --test-dir "$build" --output-on-failure -j "$jobs" --no-tests=error
