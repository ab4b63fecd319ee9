#!/usr/bin/env bash
# Installs what the build needs on a fresh Debian machine. Safe to run again.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev
          libboost-context-dev libmbedtls-dev tmux clang-format
          iproute2 iputils-ping  # the network end-to-end tests: namespaces, ping
          clang-14 libclang-rt-14-dev  # the fuzz targets: libFuzzer with ASan+UBSan
          dnsutils  # dig: the independent mDNS resolver of the DNS-SD interop test
          libqrencode-dev  # the QR code of k40-host matter commission
          ccache)  # repeated builds of the three presets

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

# lwIP's sources, from Debian's source package (not kept in the repository).
"$(dirname "$0")/fetch_lwip.sh"
