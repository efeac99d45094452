#!/usr/bin/env bash
# Installs what the Windows cross build needs, and only what is missing: the x86_64
# mingw-w64 compilers of the posix-threads variant, their binutils (windres, objcopy,
# objdump), Wine for running the tests (64-bit programs only), the font the dialogs'
# Chinese texts are drawn with under Wine, an X server of their own for the tests that
# open windows (Xvfb) and the tools the patcher's end-to-end test and its pictures drive it
# with, and what scripts/build-windows-libs.sh needs to
# fetch and build the third-party libraries from Debian's source packages. It also adds
# the deb-src entries `apt-get source` needs, in a sources file of our own.
set -euo pipefail

packages=(
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev
    wine wine64 fonts-wqy-microhei
    xvfb xdotool python3 python3-xlib icewm imagemagick
    dpkg-dev patch xz-utils cmake ninja-build pkg-config
    libcli11-dev libutfcpp-dev
)

# Our deb-src twin of the system's Debian sources: the same URIs, suites and components.
system_sources=/etc/apt/sources.list.d/debian.sources
source_sources=/etc/apt/sources.list.d/lumvex-deb-src.sources

sudo=""
if [[ $(id -u) -ne 0 ]]; then
    sudo="sudo"
fi

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

need_update=0
if [[ ! -e "$source_sources" ]]; then
    if [[ ! -r "$system_sources" ]]; then
        echo "error: $system_sources not found; add deb-src entries for Debian by hand" >&2
        exit 1
    fi
    echo "Adding deb-src entries in $source_sources"
    sed -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$system_sources" |
        $sudo tee "$source_sources" >/dev/null
    need_update=1
fi
((${#missing[@]} == 0)) || need_update=1

if ((need_update == 0)); then
    exit 0
fi

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
if ((${#missing[@]} > 0)); then
    echo "Installing missing packages: ${missing[*]}"
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
