#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Kolvaren 6 needs.
# Safe to run again: apt-get skips what is already installed.
#
#   scripts/setup.sh             what the build, the tests and the benchmarks need
#   scripts/setup.sh --drumkits  also Debian's drum samples (hydrogen-drumkits, about 220 MB):
#                                the run command builds the starter kits from them, and the
#                                detection-quality benchmark renders its recordings from them
#                                (--bench-data is the same; CI does without them)
set -euo pipefail

drumkits=0
for arg in "$@"; do
  case "$arg" in
    --drumkits|--bench-data) drumkits=1 ;;
    *) echo "usage: $0 [--drumkits]" >&2; exit 2 ;;
  esac
done

packages=(
  build-essential cmake ninja-build ccache pkg-config git jackd2 mold
  juce-modules-source
  robin-map-dev
  libasound2-dev libjack-jackd2-dev libcurl4-openssl-dev libflac-dev libvorbis-dev libogg-dev
  libpng-dev libjpeg-dev zlib1g-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
  libgl-dev libgtk-3-dev
  libsodium-dev libfftw3-dev libopenblas-serial-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # benchmark references the product never links: aubio's onset detector, Rubber Band's stretcher
  libaubio-dev librubberband-dev
  xvfb xauth x11-utils xdotool fonts-dejavu-core imagemagick
  python3 python3-mido
  # the loopback HTTPS store of the store tests makes its throw-away CA and leaves with it
  python3-cryptography
  # the class-statistics fit and its reproducibility test, the descriptor cross-check
  python3-numpy
  python3-xgboost
  # an independent reader of the exported WAV files (soxi) for the export tests
  sox
  # the dynamic loader's symbols: the sanitizer runs name its functions in their leak
  # suppressions (.ci/lsan.supp), and without them its frames show only as offsets
  libc6-dbg
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The drum samples come last and on their own: without them there are no starter kits,
# but everything else works, so a failed install says so in one line and goes on.
if [ "$drumkits" -eq 1 ] && ! dpkg-query -W -f='${Status}' hydrogen-drumkits 2>/dev/null | grep -q "install ok installed"; then
  export DEBIAN_FRONTEND=noninteractive
  { $SUDO apt-get update -q && $SUDO apt-get install -y -q --no-install-recommends hydrogen-drumkits; } ||
    echo "setup: could not install hydrogen-drumkits, so no starter kits can be built" >&2
fi
