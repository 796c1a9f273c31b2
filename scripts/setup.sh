#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only the missing ones).
# Safe to run again; needs root (or sudo) when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libwxgtk3.2-dev libgtk-3-dev libcairo2-dev libfreetype-dev libfontconfig-dev
  zlib1g-dev libbz2-dev libpng-dev libjpeg-dev
  libtinyxml-dev libpugixml-dev libusb-1.0-0-dev
  ttf-bitstream-vera fonts-tuffy fonts-dseg
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth iproute2 clang libclang-rt-14-dev fonts-dejavu-core locales
  desktop-file-utils appstream
  xdotool imagemagick x11-utils dbus-x11
  python3-pyatspi at-spi2-core dbus tesseract-ocr tesseract-ocr-eng
  openbox metacity libx11-dev libxtst-dev weston
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
