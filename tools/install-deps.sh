#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running skyloom
# need: compilers and build tools (clang and its libFuzzer for the fuzz targets), the test and benchmark frameworks, the SDR
# device libraries, standalone Asio for the network outputs, the ARM cross
# toolchain with qemu for the ARM builds, the HTTP library of the live view
# (cpp-httplib; nlohmann-json for its tests) and node, npm and chromium for
# the page's libraries and its browser test. Then the page's libraries from
# npm, as package-lock.json pins them (web/).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3 time
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  librtlsdr-dev libhackrf-dev libbladerf-dev liblimesuite-dev libsoapysdr-dev
  libasio-dev
  g++-arm-linux-gnueabihf libc6-dev-armhf-cross g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user
  libcpp-httplib-dev nlohmann-json3-dev chromium
)
# npm (and node) from Debian unless a node installation is already there.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

web="$(dirname "$0")/../web"
if [ ! -f "$web/node_modules/.package-lock.json" ] || [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
  echo "Installing the page's libraries (npm ci in web/)"
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
fi
