#!/usr/bin/env bash
# Installs what is missing, builds the application, makes the starter kits and starts it.
set -euo pipefail
KV6_SETUP_ARGS=(--drumkits)
source "$(dirname "$0")/env.sh"

# One build at a time in a build folder: runs started side by side (the acceptance tests)
# would otherwise relink the same libraries under each other.
mkdir -p "$build"
flock "$build/.run-build.lock" cmake --build "$build" -j "$jobs" --target Kolvaren6_Standalone kv6scan kv6-starter-kits
# Starter kits from three of Debian's hydrogen drumkits, into the user's kit folder. Kits
# already there are kept; without the samples the application starts all the same.
"$build/bin/kv6-starter-kits" --kit "The Black Pearl 1.0" --kit "Millo_MultiLayered2" --kit "Audiophob" ||
  echo "No starter kits were made (the lines above say why); starting the application without them." >&2
# The project's models, where the application reads them: Kit mode's stem separator
# ("stems.model") and its kit classifier ("kit.model"); a model the user put there is kept.
models="${XDG_DATA_HOME:-$HOME/.local/share}/QuilloryLabs/Kolvaren6/Models"
for model in stems.model kit.model; do
  if [ ! -e "$models/$model" ]; then
    mkdir -p "$models" && cp "data/models/$model" "$models/$model" && echo "Installed $model in $models." >&2
  fi
done
# The application needs a display: without one it runs on a virtual one (Xvfb).
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the application under Xvfb (xvfb-run)." >&2
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$build/bin/Kolvaren 6" "$@"
fi
exec "$build/bin/Kolvaren 6" "$@"
