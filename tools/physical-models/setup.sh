#!/usr/bin/env bash
# Installs the real drum samples of the class-statistics fit: Debian's hydrogen-drumkits
# (about 143 MB). Run by hand before fit.sh; CI never installs it.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if ! dpkg-query -W -f='${Status}' hydrogen-drumkits 2>/dev/null | grep -q "install ok installed"; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends hydrogen-drumkits python3-numpy
fi
