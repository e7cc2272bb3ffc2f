#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
set -euo pipefail
source "$(dirname "$0")/env.sh"

cmake --build "$build" -j "$jobs" --target Kolvaren6_Standalone kv6scan
exec "$build/bin/Kolvaren 6" "$@"
