#!/bin/bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent and non-interactive; run as root (or through sudo).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  binutils-mipsel-linux-gnu gcc-mipsel-linux-gnu
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsdl2-dev libimgui-dev libasmjit-dev libtoml11-dev libfmt-dev libstb-dev
  nlohmann-json3-dev libfreetype-dev fonts-lato zlib1g-dev
  xvfb xauth x11-apps x11-utils imagemagick mesa-utils libgl1-mesa-dri
  clang libclang-rt-14-dev genisoimage jq
  libdw-dev
  xdotool
  libgl-dev
  valgrind
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "setup: installing ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
