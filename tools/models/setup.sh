#!/usr/bin/env bash
# Installs what the network training needs: Debian's CPU build of PyTorch, numpy and scipy,
# and the drum samples (hydrogen-drumkits; avldrums.lv2-soundfont's SoundFont kits for the
# stem separator). Run by hand before train.sh; CI and the test
# command never install anything (the small CTest needs python3-numpy only).
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
need=()
for p in python3-torch python3-numpy python3-scipy hydrogen-drumkits avldrums.lv2-soundfont; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    need+=("$p")
  fi
done
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${need[@]}"
fi
/usr/bin/python3 -c 'import torch, numpy, scipy; print("torch", torch.__version__, "numpy", numpy.__version__, "scipy", scipy.__version__)'
