#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running skyloom
# need: compilers and build tools, the test and benchmark frameworks, the SDR
# device libraries, and the ARM cross toolchain with qemu for the ARM builds.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3 time
  libgtest-dev libgmock-dev libbenchmark-dev
  librtlsdr-dev libhackrf-dev libbladerf-dev liblimesuite-dev libsoapysdr-dev
  g++-arm-linux-gnueabihf libc6-dev-armhf-cross qemu-user
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
