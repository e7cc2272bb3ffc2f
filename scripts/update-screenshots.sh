#!/usr/bin/env bash
# Copies the pictures the display tests took (build/screenshots) over the ones kept in
# docs/screenshots. Run it after the display tests when the editor's look changed on purpose.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KV6_BUILD_DIR:-build}"
shopt -s nullglob
shots=("$build"/screenshots/*.png)
if [ "${#shots[@]}" -eq 0 ]; then
  echo "no pictures in $build/screenshots: run the display tests first (ctest -L display)" >&2
  exit 1
fi
cp -v "${shots[@]}" docs/screenshots/
