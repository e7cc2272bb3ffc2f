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
# The README's pictures of a whole song, from the whole-song acceptance run's first start.
song="$build/acceptance/whole-song-A/shots"
if [ -f "$song/A-playing-90s.png" ]; then
  cp -v "$song/A-playing-90s.png" docs/screenshots/whole-song-trigger.png
  cp -v "$song/A-midi-page.png" docs/screenshots/whole-song-midi.png
else
  echo "no whole-song pictures in $song: run ctest -R acceptance.WholeSong.Play for them" >&2
fi
