#!/usr/bin/env bash
# The Debian package as a user gets it: builds it (`make package`), unpacks it with
# dpkg-deb, and checks that it holds the programs and the format documents, that its
# dependencies came from the shared libraries (dpkg-shlibdeps), that every shared
# library of each program resolves (ldd), and that the unpacked lumvex-pack answers
# --version and --help.
#
# Usage: cmake/package_test.sh BUILD_DIR VERSION [Lumvex]   (the last when the patcher is built)
set -euo pipefail

build_dir=$1
version=$2
programs=(lumvex-pack ${3:-})

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --build "$build_dir" --target package >"$work/package.log" 2>&1 ||
    { cat "$work/package.log" >&2; fail "cmake --build --target package"; }
deb=$(ls "$build_dir"/lumvex_"$version"_*.deb 2>/dev/null | head -n1)
[[ -n "$deb" ]] || fail "no lumvex_${version}_*.deb in $build_dir"

depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
[[ "$depends" == *libc6* ]] || fail "Depends does not name libc6: $depends"
[[ "$depends" == *libxml2* ]] || fail "Depends does not name libxml2: $depends"
[[ "$depends" == *libzstd* ]] || fail "Depends does not name libzstd: $depends"

dpkg-deb -x "$deb" "$work/root"
for doc in FORMAT.md SADELTA.md JOURNAL.md; do
    [[ -s "$work/root/usr/share/doc/lumvex/$doc" ]] || fail "no usr/share/doc/lumvex/$doc"
done
for program in "${programs[@]}"; do
    binary="$work/root/usr/bin/$program"
    [[ -x "$binary" ]] || fail "no usr/bin/$program"
    ldd_out=$(ldd "$binary") || fail "ldd $program"
    if grep -q "not found" <<<"$ldd_out"; then
        fail "$program: unresolved shared libraries: $(grep "not found" <<<"$ldd_out")"
    fi
done

pack="$work/root/usr/bin/lumvex-pack"
[[ "$("$pack" --version)" == "lumvex-pack $version" ]] || fail "lumvex-pack --version"
help=$("$pack" --help)
for command in plan make info verify apply recover package check-package; do
    grep -q "^  $command " <<<"$help" || fail "lumvex-pack --help does not list $command"
done
echo "ok: $deb"
