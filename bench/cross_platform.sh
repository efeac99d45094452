#!/usr/bin/env bash
# One patch file for both platforms, measured: for each data set, makes the patch with
# lumvex-pack on Linux and with lumvex-pack.exe under Wine, says whether the two are the
# same bytes, applies each with the other program to a copy of the old tree, checks the
# result against the new tree, and times the apply of both programs (each with its own
# patch, the apply's flushes included), printing a markdown table.
#
#   bench/cross_platform.sh [DATA_SET...]   (default: typescript three; see data_sets.sh)
#
# Needs the Linux build (make build) and the Windows one (make windows). Not part of
# `make test`.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
linux_pack="$repo/build/bin/lumvex-pack"
windows_pack="$repo/build-windows/lumvex/bin/lumvex-pack.exe"
work=${LUMVEX_BENCH_DIR:-$(mktemp -d /tmp/lumvex-cross.XXXXXX)}
mkdir -p "$work"
echo "working in $work" >&2

sets=("$@")
((${#sets[@]})) || sets=(typescript three)

for program in "$linux_pack" "$windows_pack"; do
    [[ -x "$program" || -f "$program" ]] ||
        { echo "$program is missing: run 'make build' and 'make windows' first" >&2; exit 1; }
done

# shellcheck source-path=SCRIPTDIR source=data_sets.sh
source "$repo/bench/data_sets.sh"
# shellcheck source-path=SCRIPTDIR source=trees.sh
source "$repo/bench/trees.sh"

# The Wine server runs for the whole measurement, so no run pays for starting one.
"$repo/scripts/wine-server.sh" start
trap '"$repo/scripts/wine-server.sh" stop' EXIT

# A Linux path as the Windows program sees it (Wine maps Z: to /).
windows_path() { printf 'Z:%s' "$1"; }
linux() { "$linux_pack" "$@"; }
windows() { "$repo/scripts/wine-run.sh" "$windows_pack" "$@"; }

# seconds COMMAND...: runs it quietly and prints its wall time in seconds.
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >"$work/cmd.out" 2>&1 || { echo "failed: $*" >&2; tail -n 5 "$work/cmd.out" >&2; exit 1; }
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}

echo "| data set | patch bytes (Linux) | patch bytes (Windows) | same bytes | Linux patch applied by lumvex-pack.exe | Windows patch applied by lumvex-pack | apply, lumvex-pack (s) | apply, lumvex-pack.exe under Wine (s) |"
echo "|---|---|---|---|---|---|---|---|"
for set in "${sets[@]}"; do
    prepare "$set"
    old="$work/$set/old" new="$work/$set/new" out="$work/$set/out"
    rm -rf "$out" && mkdir -p "$out"
    linux make "$old" "$new" "$out/linux.lvx" >/dev/null
    windows make "$(windows_path "$old")" "$(windows_path "$new")" \
        "$(windows_path "$out/windows.lvx")" >/dev/null
    same=$(cmp -s "$out/linux.lvx" "$out/windows.lvx" && echo yes || echo NO)

    cp -a "$old" "$out/by-linux" && cp -a "$old" "$out/by-windows"
    linux_took=$(seconds linux apply "$out/linux.lvx" "$out/by-linux")
    windows_took=$(seconds windows apply "$(windows_path "$out/windows.lvx")" \
        "$(windows_path "$out/by-windows")")
    [[ $(same_tree "$out/by-linux" "$new") == yes && $(same_tree "$out/by-windows" "$new") == yes ]] ||
        { echo "$set: an apply did not give the new tree" >&2; exit 1; }

    cp -a "$old" "$out/cross-windows" && cp -a "$old" "$out/cross-linux"
    windows apply "$(windows_path "$out/linux.lvx")" "$(windows_path "$out/cross-windows")" >/dev/null
    linux apply "$out/windows.lvx" "$out/cross-linux" >/dev/null
    echo "| $set | $(stat -c %s "$out/linux.lvx") | $(stat -c %s "$out/windows.lvx") | $same" \
        "| $(same_tree "$out/cross-windows" "$new") | $(same_tree "$out/cross-linux" "$new")" \
        "| $linux_took | $windows_took |"
done
