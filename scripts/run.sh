#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
set -euo pipefail
source "$(dirname "$0")/env.sh"

cmake --build "$build" -j "$jobs" --target Kolvaren6_Standalone kv6scan
# The application needs a display: without one it runs on a virtual one (Xvfb).
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the application under Xvfb (xvfb-run)." >&2
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$build/bin/Kolvaren 6" "$@"
fi
exec "$build/bin/Kolvaren 6" "$@"
