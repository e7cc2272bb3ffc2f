#!/usr/bin/env bash
# Installs the built VST3 plug-in for the current user: copies "Kolvaren 6.vst3" (with kv6scan in
# its Contents/Resources, where the plug-in starts its scans from) from the build
# folder into ~/.vst3, where Linux hosts (Ardour, REAPER, Bitwig, Carla, ...) look for it. It
# never writes to a system folder unless asked to.
#
# Usage: scripts/install-vst3.sh [--build] [--dest FOLDER] [--system] [--uninstall]
#   --build      build the VST3 first (the build folder must be configured: run scripts/test.sh
#                or scripts/run.sh once)
#   --dest DIR   install into DIR instead of ~/.vst3
#   --system     install into /usr/lib/vst3 for every user (needs root; the system folder
#                the plug-in itself checks for a second installed copy)
#   --uninstall  remove the installed bundle instead
# KV6_BUILD_DIR names the build folder (default build), as for the other scripts.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build="${KV6_BUILD_DIR:-build}"
name="Kolvaren 6.vst3"
dest="${HOME:?HOME is not set}/.vst3"
do_build=0
uninstall=0

while [ $# -gt 0 ]; do
  case "$1" in
    --build) do_build=1 ;;
    --dest)
      [ $# -ge 2 ] || { echo "--dest needs a folder" >&2; exit 2; }
      dest="$2"
      shift
      ;;
    --system) dest="/usr/lib/vst3" ;;
    --uninstall) uninstall=1 ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option '$1' (see --help)" >&2; exit 2 ;;
  esac
  shift
done

target="$dest/$name"

if [ "$uninstall" -eq 1 ]; then
  if [ -e "$target" ]; then
    rm -rf -- "$target"
    echo "Removed $target"
  else
    echo "Nothing to remove: $target does not exist"
  fi
  exit 0
fi

if [ "$do_build" -eq 1 ]; then
  if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
    echo "The build folder '$build' is not configured; run scripts/test.sh or scripts/run.sh once." >&2
    exit 1
  fi
  cmake --build "$build" -j "${KV6_JOBS:-$(nproc)}" --target Kolvaren6_VST3
fi

bundle="$build/bin/$name"
module="$bundle/Contents/x86_64-linux/Kolvaren 6.so"
if [ ! -f "$module" ]; then
  echo "No built plug-in at '$bundle'; build it first (scripts/install-vst3.sh --build)." >&2
  exit 1
fi

# Copy next to the target first, then swap it in: a host scanning meanwhile never sees half a
# bundle, and a failed copy leaves the installed one as it was.
mkdir -p -- "$dest"
staging="$(mktemp -d "$dest/.kolvaren6-install.XXXXXX")"
trap 'rm -rf -- "$staging"' EXIT
cp -R -- "$bundle" "$staging/$name"
if [ -e "$target" ]; then
  mv -- "$target" "$staging/previous"
fi
mv -- "$staging/$name" "$target"
echo "Installed $target"
