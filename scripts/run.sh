#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs="${KV6_JOBS:-$(nproc)}"
build="${KV6_BUILD_DIR:-build}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs" --target Kolvaren6_Standalone kv6scan
exec "$build/bin/Kolvaren 6" "$@"
