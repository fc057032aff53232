#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 packages needed to build, run and test the program.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-liberation fonts-dejavu-core
  xvfb xauth openbox xdotool imagemagick x11-utils
  python3-pyatspi at-spi2-core dbus # the AT-SPI test: a screen reader's view on a session bus of its own
  util-linux iproute2
  clang clang-format libclang-rt-14-dev llvm-14 # llvm-14: the symbolizer for the fuzzers' reports
  netcat-openbsd
  ncat redis-server # test peers: an HTTP CONNECT proxy, a server on a Unix socket
  libssl-dev openssl ca-certificates # TLS: the library, s_server as a test peer, the system trust store
  dpkg-dev appstream desktop-file-utils groff-base librsvg2-bin
  lintian devscripts # the package's checks; devscripts has hardening-check
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
