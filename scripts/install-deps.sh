#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, and only
# those that are missing, so a machine that has them all pays nothing.
set -euo pipefail

packages=(
    cmake ninja-build g++ make pkg-config dpkg-dev file
    libxml2-dev libzstd-dev libxxhash-dev libdivsufsort-dev libcli11-dev libutfcpp-dev
    libgtest-dev qt6-base-dev
    clang libclang-rt-14-dev
    xvfb xauth xdotool x11-utils python3 python3-xlib imagemagick fonts-wqy-microhei icewm
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
