#!/usr/bin/env bash
# Builds the third-party libraries of the Windows build from Debian's own source packages
# (with Debian's patches), as 64-bit static libraries made by the mingw-w64 toolchain
# (cmake/mingw-w64-x86_64.cmake), and installs them with their headers, pkg-config and
# CMake files into one prefix, where that toolchain finds them:
#
#   scripts/build-windows-libs.sh [BUILD_DIR]      (default build-windows)
#
# gives BUILD_DIR/third-party/prefix; the downloads, sources, builds and logs stay beside
# it in BUILD_DIR/third-party. The sources are those of Debian's main suite, so the
# result does not change with security updates until a point release. When the prefix
# was made by this version of the script from the same source versions (its stamp file
# says so), nothing is done. Run scripts/install-windows-deps.sh first.
set -euo pipefail

# Bumped whenever a change here or in the toolchain file changes what lands in the prefix.
script_version=3
suite=bookworm
# Debian source package names.
packages=(libzstd xxhash libdivsufsort libxml2 googletest)
target=x86_64-w64-mingw32

repo_dir=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$repo_dir/cmake/mingw-w64-x86_64.cmake
build_dir=$(realpath -m "${1:-build-windows}")
third_party=$build_dir/third-party
prefix=$third_party/prefix
stamp=$prefix/lumvex-third-party.stamp
jobs=${JOBS:-$(nproc)}

die() {
    echo "error: $*" >&2
    exit 1
}

# "PACKAGE VERSION" per line: the version of each source package in the main suite.
suite_versions() {
    local madison
    madison=$(apt-cache madison "${packages[@]}") ||
        die "apt-cache failed; run scripts/install-windows-deps.sh"
    local p version
    for p in "${packages[@]}"; do
        version=$(awk -F'|' -v p="$p" -v where=" $suite/main Sources" '
            { for (i = 1; i <= 3; ++i) gsub(/^ +| +$/, "", $i) }
            $1 == p && substr(" " $3, length($3) + 2 - length(where)) == where { print $2; exit }
            ' <<<"$madison")
        [[ -n "$version" ]] ||
            die "no source of $p in $suite/main; run scripts/install-windows-deps.sh"
        echo "$p $version"
    done
}

# The downloaded source package PACKAGE=VERSION, extracted afresh (Debian's patches
# applied) into src/PACKAGE; prints that folder.
unpack() {
    local p=$1 version=$2
    local downloads=$third_party/downloads
    local dsc=$downloads/${p}_${version#*:}.dsc
    mkdir -p "$downloads" "$third_party/src"
    if [[ ! -e "$dsc" ]]; then
        local sandbox=()
        # apt's download user cannot write into a folder of ours; root downloads itself.
        [[ $(id -u) -ne 0 ]] || sandbox=(-o APT::Sandbox::User=root)
        (cd "$downloads" && apt-get source -qq --download-only "${sandbox[@]}" "$p=$version") >&2
    fi
    local src=$third_party/src/$p
    rm -rf "$src"
    dpkg-source -q -x "$dsc" "$src" >&2
    echo "$src"
}

# Names the prefix in a pkg-config file as it is. CMake's FindLibXml2 takes the compile
# definitions (LIBXML_STATIC) only when the library it found lies in the .pc file's libdir,
# compared as text: a prefix relative to ${pcfiledir} never matches.
pc_prefix_absolute() {
    sed -i "s|^prefix=.*|prefix=$prefix|" "$1"
}

# A CMake project SOURCE built with our toolchain, Release at -O2, static, and installed
# into the prefix; further arguments are its own options.
cmake_build() {
    local name=$1 source=$2
    shift 2
    local build=$third_party/build/$name
    rm -rf "$build"
    cmake -S "$source" -B "$build" -G Ninja --toolchain "$toolchain" --no-warn-unused-cli \
        -DLUMVEX_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DBUILD_SHARED_LIBS=OFF "$@"
    cmake --build "$build" -j "$jobs"
    cmake --install "$build"
}

# zstd through its own Makefile, the one build of it that can leave out the dictionary
# builder: nothing of ours uses ZDICT, and the builder's private copy of divsufsort would
# clash with libdivsufsort's symbols in a static link.
build_libzstd() {
    local lib=$1/lib
    local tools=(CC="$target-gcc-posix" AR="$target-ar" TARGET_SYSTEM=Windows_NT
        ZSTD_LIB_DICTBUILDER=0)
    CFLAGS=-O2 make -C "$lib" -j "$jobs" "${tools[@]}" libzstd.a
    make -C "$lib" "${tools[@]}" PREFIX="$prefix" install-static install-includes install-pc
    rm "$prefix/include/zdict.h"
}

# Debian's patch for reproducible builds writes prefix=/usr into libxxhash.pc, which would
# send the cross build to the host's headers.
build_xxhash() {
    cmake_build xxhash "$1/cmake_unofficial" -DXXHASH_BUILD_XXHSUM=OFF
    pc_prefix_absolute "$prefix/lib/pkgconfig/libxxhash.pc"
}

build_libdivsufsort() {
    cmake_build libdivsufsort "$1" -DBUILD_EXAMPLES=OFF -DBUILD_DIVSUFSORT64=OFF
}

# Only what parsing small local files needs: no compression, no network, no iconv or
# ICU (libxml2 itself reads UTF-8, UTF-16, ISO-8859-x and ASCII; any other encoding needs
# a handler registered by the program). Windows' own threads: finding mingw's pthread.h,
# it would use winpthreads instead.
build_libxml2() {
    cmake_build libxml2 "$1" -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF \
        -DLIBXML2_WITH_ZLIB=OFF -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_HTTP=OFF \
        -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_MODULES=OFF -DLIBXML2_WITH_PYTHON=OFF \
        -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_TESTS=OFF -DHAVE_PTHREAD_H=
    pc_prefix_absolute "$prefix/lib/pkgconfig/libxml-2.0.pc"
}

# GoogleTest on Windows threads: built with pthreads, its classes would not match the
# headers a Windows program compiles (those choose Windows threads).
build_googletest() {
    cmake_build googletest "$1" -Dgtest_disable_pthreads=ON
}

# CLI11 and utfcpp are header-only: their headers and CMake package files come from the
# host's Debian packages (libcli11-dev, libutfcpp-dev), copied into the prefix so that the
# cross build never searches /usr/include. Each package file finds its headers by going up
# a fixed number of folders, so each lands as deep as Debian installs it.
copy_header_only_packages() {
    mkdir -p "$prefix/include" "$prefix/share/cmake" "$prefix/utf8cpp/lib/cmake"
    cp -a /usr/include/CLI "$prefix/include/"
    cp -a /usr/share/cmake/CLI11 "$prefix/share/cmake/"
    cp -a /usr/include/utf8cpp "$prefix/include/"
    cp -a /usr/lib/"$(dpkg-architecture -qDEB_HOST_MULTIARCH)"/cmake/utf8cpp \
        "$prefix/utf8cpp/lib/cmake/"
}

# Every pkg-config file in the prefix must lead into it: one that names the host's folders
# would mix the host's headers or libraries into the Windows build.
check_pkg_config_files() {
    local pc module dir
    for pc in "$prefix"/lib/pkgconfig/*.pc; do
        module=$(basename "$pc" .pc)
        for dir in $(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 \
            PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 pkg-config --cflags-only-I --libs-only-L "$module" |
            sed 's/-[IL]//g'); do
            [[ "$(realpath -m "$dir")" == "$prefix"/* ]] ||
                die "$pc leads out of the prefix, to $dir"
        done
    done
}

main() {
    local versions expected
    versions=$(suite_versions)
    expected=$(printf 'script %s\n%s\n' "$script_version" "$versions")
    if [[ -e "$stamp" && "$(cat "$stamp")" == "$expected" ]]; then
        echo "Windows libraries up to date in $prefix"
        return 0
    fi

    rm -rf "$prefix" "$third_party/build"
    mkdir -p "$third_party/logs"
    local p version src log
    while read -r p version; do
        log=$third_party/logs/$p.log
        echo "Building $p $version for Windows (log: $log)"
        if ! { src=$(unpack "$p" "$version") && "build_$p" "$src"; } >"$log" 2>&1; then
            tail -n 30 "$log" >&2
            die "building $p failed; see $log"
        fi
    done <<<"$versions"
    copy_header_only_packages
    # Documentation and libxml2's host scripts are no use to a cross build.
    (cd "$prefix" && rm -rf share/doc share/man bin lib/xml2Conf.sh)
    check_pkg_config_files
    echo "$expected" >"$stamp"
    echo "Windows libraries installed in $prefix"
}

main
