#!/usr/bin/env bash
# Measures Lumvex's patches against the usual delta tools, side by side, on real and
# generated data, and prints markdown tables.
#
#   bench/run.sh [DATA_SET...]     data sets: esbuild typescript swc three game game3g
#                                  game8g (default: all but the two largest archives)
#
# The data is built at run time in a temporary folder outside the repository (or in
# $LUMVEX_BENCH_DIR): four npm packages at two versions each, fetched with `npm pack`,
# and generated game-like installations with an archive of more than 512 MiB (game), of
# 3 GiB (game3g) and of 8 GiB (game8g). Per data set and method it measures the patch
# size, the make time, the apply time and the peak memory (GNU time) of
#   lumvex-pack make OLD_DIR NEW_DIR OUT / lumvex-pack apply OUT DIR (when it has them),
#   zstd -19 --long --patch-from, xdelta3 -9 and bsdiff (up to 200 MiB), per file,
#   HDiffPatch, where hdiffz and hpatchz are on the PATH (built by hand from their
#     public source; this project never builds, fetches or ships them): per file
#     (hdiffz -m-6 -SD -c-zstd-21-24), the whole tree at once (the same options on the
#     folders), and per file in block mode (-s-64) when a changed file is above 1 GiB;
#     its apply times include flushing the new files (sync -f), as lumvex-pack's do,
#   cp of the new files, the floor for apply,
# checks every applied tree against the new tree byte for byte, and reports the suffix
# array codec alone (build/bin/sadelta_bench) per changed file.
#
# $LUMVEX_BENCH_TOOLS limits the columns (below). Needs the build (make build), npm with
# access to its registry, python3; installs
# zstd, xdelta3, bsdiff and time with apt-get when missing. Not part of `make test`.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
bin="$repo/build/bin"
work=${LUMVEX_BENCH_DIR:-$(mktemp -d /tmp/lumvex-bench.XXXXXX)}
mkdir -p "$work"
echo "working in $work" >&2

all_sets=(esbuild typescript swc three game)
sets=("$@")
((${#sets[@]})) || sets=("${all_sets[@]}")

bsdiff_limit=$((200 << 20))

# LUMVEX_BENCH_TOOLS, when set, names the columns to measure (default: all of them):
# lumvex-pack zstd xdelta3 bsdiff hdiffz hdiffz-dir hdiffz-block cp codec. The per-file
# tools at strong levels take an hour on the 8 GiB archive, and HDiffPatch's file mode
# needs several times its memory, so the large archives are measured with a few.
tools=${LUMVEX_BENCH_TOOLS:-lumvex-pack zstd xdelta3 bsdiff hdiffz hdiffz-dir hdiffz-block cp codec}
wanted() { [[ " $tools " == *" $1 "* ]]; }

# --- tools -------------------------------------------------------------------------

install_missing() {
    local missing=() tool package
    for pair in zstd:zstd xdelta3:xdelta3 bsdiff:bsdiff /usr/bin/time:time; do
        tool=${pair%%:*}
        package=${pair##*:}
        command -v "$tool" >/dev/null 2>&1 || missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    echo "installing ${missing[*]}" >&2
    local sudo=""
    [[ $(id -u) -eq 0 ]] || sudo=sudo
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" </dev/null ||
        { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
            $sudo apt-get install -y -qq "${missing[@]}" </dev/null; }
}

if [[ ! -x "$bin/sadelta_bench" ]]; then
    echo "build/bin/sadelta_bench is missing: run 'make build' first" >&2
    exit 1
fi
install_missing

has_lumvex_pack=0
pack_help=$("$bin/lumvex-pack" --help 2>/dev/null || true)
if grep -Eq '^ +make( |$)' <<<"$pack_help" && grep -Eq '^ +apply( |$)' <<<"$pack_help"; then
    has_lumvex_pack=1
else
    echo "lumvex-pack has no make and apply commands yet: its rows are skipped" >&2
fi

# --- data --------------------------------------------------------------------------

# shellcheck source-path=SCRIPTDIR source=data_sets.sh
source "$repo/bench/data_sets.sh"
# shellcheck source-path=SCRIPTDIR source=trees.sh
source "$repo/bench/trees.sh"

# --- measuring ---------------------------------------------------------------------

# measure COMMAND...: runs it under GNU time, adds its wall time to $took and raises
# $peak_kib to its peak resident memory. Fails when the command fails.
took=0
peak_kib=0
measure() {
    local out="$work/time.out"
    if ! /usr/bin/time -f '%e %M' -o "$out" "$@" >"$work/cmd.out" 2>"$work/cmd.err"; then
        echo "failed: $*" >&2
        tail -n 5 "$work/cmd.err" >&2
        return 1
    fi
    local seconds kib
    read -r seconds kib <"$out"
    took=$(awk -v a="$took" -v b="$seconds" 'BEGIN { printf "%.2f", a + b }')
    ((kib > peak_kib)) && peak_kib=$kib
    return 0
}

mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

results=()   # markdown rows
codec_rows=()

# The commands of the per-file tools. make_command TOOL OLD NEW PATCH and
# apply_command TOOL OLD PATCH OUT set the array `cmd`; an empty array means there is
# nothing to run (zstd aborts on an empty new file, whose patch is then left empty).
window_log() {  # zstd's window must reach over the whole old file and the new one
    local size=$(($(stat -c %s "$1") + $(stat -c %s "$2") + 1)) log=27
    while (((1 << log) < size && log < 31)); do log=$((log + 1)); done
    echo "$log"
}
make_command() {
    local tool=$1 old=$2 new=$3 patch=$4
    case $tool in
        zstd)
            if [[ ! -s "$new" ]]; then
                cmd=()
            else
                cmd=(zstd -q -f -19 --long="$(window_log "$old" "$new")" --patch-from="$old"
                    "$new" -o "$patch")
            fi ;;
        xdelta3) cmd=(xdelta3 -9 -e -f -s "$old" "$new" "$patch") ;;
        bsdiff) cmd=(bsdiff "$old" "$new" "$patch") ;;
        hdiffz) cmd=(hdiffz -f -m-6 -SD -c-zstd-21-24 "$old" "$new" "$patch") ;;
        hdiffz-block) cmd=(hdiffz -f -s-64 -SD -c-zstd-21-24 "$old" "$new" "$patch") ;;
        cp) cmd=(cp "$new" "$patch") ;;
    esac
}
apply_command() {
    local tool=$1 old=$2 patch=$3 out=$4
    case $tool in
        zstd)
            if [[ ! -s "$patch" ]]; then
                cmd=()
            else
                cmd=(zstd -q -f -d --long=31 --patch-from="$old" "$patch" -o "$out")
            fi ;;
        xdelta3) cmd=(xdelta3 -d -f -s "$old" "$patch" "$out") ;;
        bsdiff) cmd=(bspatch "$old" "$out" "$patch") ;;
        hdiffz | hdiffz-block) cmd=(hpatchz -f "$old" "$patch" "$out") ;;
        cp) cmd=(cp "$patch" "$out") ;;
    esac
}

# Tools whose apply time includes flushing what they wrote, as lumvex-pack's does.
flushes() { [[ $1 == hdiffz* ]]; }

# per_file_tool SET TOOL LABEL [SIZE_LIMIT]: runs a per-file delta tool over the changed
# files, applies its patches to a copy of the old tree and compares it with the new tree.
per_file_tool() {
    local set=$1 tool=$2 label=$3 limit=${4:-0}
    local old="$work/$set/old" new="$work/$set/new" patches="$work/$set/patches-$tool"
    local applied="$work/$set/applied-$tool" f
    if ((limit > 0)); then
        while IFS= read -r f; do
            if (($(stat -c %s "$new/$f") > limit)); then
                results+=("| $set | $label | skipped: $f is above $((limit >> 20)) MiB | | | | | |")
                return 0
            fi
        done <"$work/$set/changed"
    fi
    rm -rf "$patches"
    mkdir -p "$patches"
    local bytes=0 make_s make_kib i=0 source
    took=0
    peak_kib=0
    while IFS= read -r f; do
        i=$((i + 1))
        source="$old/$f"
        [[ -f "$source" ]] || source="$work/no-old-file"
        : >"$patches/$i"
        make_command "$tool" "$source" "$new/$f" "$patches/$i"
        ((${#cmd[@]} == 0)) || measure "${cmd[@]}" || return 1
        bytes=$((bytes + $(stat -c %s "$patches/$i")))
    done <"$work/$set/changed"
    make_s=$took
    make_kib=$peak_kib
    fresh_copy "$old" "$applied"
    took=0
    peak_kib=0
    i=0
    while IFS= read -r f; do
        i=$((i + 1))
        source="$old/$f"
        [[ -f "$source" ]] || source="$work/no-old-file"
        mkdir -p "$(dirname "$applied/$f")"
        : >"$applied/$f.lumvex-bench"
        apply_command "$tool" "$source" "$patches/$i" "$applied/$f.lumvex-bench"
        ((${#cmd[@]} == 0)) || measure "${cmd[@]}" || return 1
        mv "$applied/$f.lumvex-bench" "$applied/$f"
    done <"$work/$set/changed"
    if flushes "$tool"; then
        measure sync -f "$applied" || return 1
    fi
    drop_removed "$applied" "$new"
    results+=("| $set | $label | $(thousands "$bytes") | $make_s | $(mib "$make_kib") | $took | $(mib "$peak_kib") | $(same_tree "$applied" "$new") |")
    rm -rf "$applied" "$patches"
}

lumvex_pack() {
    local set=$1
    local old="$work/$set/old" new="$work/$set/new" out="$work/$set/patch.lvp"
    local applied="$work/$set/applied-lumvex-pack"
    rm -rf "$out"
    took=0
    peak_kib=0
    measure "$bin/lumvex-pack" make "$old" "$new" "$out" || return 1
    local make_s=$took make_kib=$peak_kib bytes
    bytes=$(du -sb "$out" | cut -f1)
    fresh_copy "$old" "$applied"
    took=0
    peak_kib=0
    measure "$bin/lumvex-pack" apply "$out" "$applied" || return 1
    results+=("| $set | lumvex-pack | $(thousands "$bytes") | $make_s | $(mib "$make_kib") | $took | $(mib "$peak_kib") | $(same_tree "$applied" "$new") |")
    rm -rf "$applied"
}

# HDiffPatch on the whole trees at once: one patch file, one compression context.
hdiffz_dir() {
    local set=$1
    local old="$work/$set/old" new="$work/$set/new" out="$work/$set/patch.hdiffz"
    local applied="$work/$set/applied-hdiffz-dir"
    rm -rf "$out" "$applied"
    took=0
    peak_kib=0
    measure hdiffz -f -m-6 -SD -c-zstd-21-24 "$old" "$new" "$out" || return 1
    local make_s=$took make_kib=$peak_kib bytes
    bytes=$(stat -c %s "$out")
    took=0
    peak_kib=0
    measure hpatchz -f "$old" "$out" "$applied" || return 1
    measure sync -f "$applied" || return 1
    results+=("| $set | HDiffPatch, whole tree | $(thousands "$bytes") | $make_s | $(mib "$make_kib") | $took | $(mib "$peak_kib") | $(same_tree "$applied" "$new") |")
    rm -rf "$applied" "$out"
}

# Whether a changed file of the data set is above 1 GiB.
has_huge_file() {
    local set=$1 f
    while IFS= read -r f; do
        (($(stat -c %s "$work/$set/new/$f") > (1 << 30))) && return 0
    done <"$work/$set/changed"
    return 1
}

# The suffix array codec alone, on every changed file that has an old version.
codec() {
    local set=$1
    local old="$work/$set/old" new="$work/$set/new"
    local bytes=0 files=0 enc=0 enc_kib=0 dec=0 warm=0 heap_kib=0 dec_kib=0 same=yes
    while IFS= read -r f; do
        [[ -f "$old/$f" ]] || continue
        files=$((files + 1))
        local line
        line=$("$bin/sadelta_bench" encode "$old/$f" "$new/$f" "$work/payload") || return 1
        bytes=$((bytes + $(sed -E 's/.*payload_bytes=([0-9]+).*/\1/' <<<"$line")))
        enc=$(awk -v a="$enc" -v l="$line" 'BEGIN { match(l, /encode_seconds=[0-9.]+/);
            printf "%.2f", a + substr(l, RSTART + 15, RLENGTH - 15) }')
        local k
        k=$(sed -E 's/.*encode_peak_rss_kib=([0-9]+).*/\1/' <<<"$line")
        ((k > enc_kib)) && enc_kib=$k
        line=$("$bin/sadelta_bench" decode "$old/$f" "$work/payload" "$new/$f") || same=NO
        dec=$(awk -v a="$dec" -v l="$line" 'BEGIN { match(l, /decode_seconds=[0-9.]+/);
            printf "%.3f", a + substr(l, RSTART + 15, RLENGTH - 15) }')
        warm=$(awk -v a="$warm" -v l="$line" 'BEGIN { match(l, /decode_warm_seconds=[0-9.]+/);
            printf "%.3f", a + substr(l, RSTART + 20, RLENGTH - 20) }')
        k=$(sed -E 's/.*decode_peak_heap_kib=([0-9]+).*/\1/' <<<"$line")
        ((k > heap_kib)) && heap_kib=$k
        k=$(sed -E 's/.*decode_peak_rss_kib=([0-9]+).*/\1/' <<<"$line")
        ((k > dec_kib)) && dec_kib=$k
        grep -q 'identical=yes' <<<"$line" || same=NO
    done <"$work/$set/changed"
    rm -f "$work/payload"
    codec_rows+=("| $set | $files | $(thousands "$bytes") | $enc | $(mib "$enc_kib") | $dec | $warm | $(mib "$heap_kib") | $(mib "$dec_kib") | $same |")
}

# --- run ---------------------------------------------------------------------------

# Files new in the new tree are made against this one-byte file (bsdiff cannot map an
# empty one).
printf '\0' >"$work/no-old-file"
for set in "${sets[@]}"; do
    echo "== $set" >&2
    prepare "$set"
    changed_files "$work/$set/old" "$work/$set/new" >"$work/$set/changed"
    echo "$(wc -l <"$work/$set/changed") changed files" >&2
    if ((has_lumvex_pack)) && wanted lumvex-pack; then
        lumvex_pack "$set" || results+=("| $set | lumvex-pack | FAILED | | | | | |")
    fi
    if wanted zstd; then
        echo "   zstd" >&2
        per_file_tool "$set" zstd "zstd -19 --long --patch-from" ||
            results+=("| $set | zstd | FAILED | | | | | |")
    fi
    if wanted xdelta3; then
        echo "   xdelta3" >&2
        per_file_tool "$set" xdelta3 "xdelta3 -9" || results+=("| $set | xdelta3 | FAILED | | | | | |")
    fi
    if wanted bsdiff; then
        echo "   bsdiff" >&2
        per_file_tool "$set" bsdiff bsdiff "$bsdiff_limit" ||
            results+=("| $set | bsdiff | FAILED | | | | | |")
    fi
    if command -v hdiffz >/dev/null && command -v hpatchz >/dev/null; then
        echo "   HDiffPatch" >&2
        if wanted hdiffz; then
            per_file_tool "$set" hdiffz "HDiffPatch, per file" ||
                results+=("| $set | HDiffPatch, per file | FAILED | | | | | |")
        fi
        if wanted hdiffz-dir; then
            hdiffz_dir "$set" || results+=("| $set | HDiffPatch, whole tree | FAILED | | | | | |")
        fi
        if has_huge_file "$set" && wanted hdiffz-block; then
            per_file_tool "$set" hdiffz-block "HDiffPatch, block mode (-s-64)" ||
                results+=("| $set | HDiffPatch, block mode | FAILED | | | | | |")
        fi
    fi
    if wanted cp; then
        per_file_tool "$set" cp "cp (apply floor)" || results+=("| $set | cp | FAILED | | | | | |")
    fi
    if wanted codec; then
        echo "   sadelta codec" >&2
        codec "$set" || codec_rows+=("| $set | FAILED | | | | | | | | |")
    fi
done

echo
echo "Patches of the changed files, per data set (seconds of wall time; peak resident MiB;"
echo "lumvex-pack's and HDiffPatch's apply times include flushing the new files)."
echo
echo "| data set | method | patch bytes | make s | make MiB | apply s | apply MiB | applied tree equal |"
echo "|---|---|---:|---:|---:|---:|---:|---|"
printf '%s\n' "${results[@]}"
echo
echo "The suffix-array codec alone (sadelta_bench), summed over the changed files that have an"
echo "old version; decode into a new mapped file, then again into its resident pages."
echo
echo "| data set | files | payload bytes | encode s | encode MiB | decode s | decode s (resident) | decode heap MiB | decode peak RSS MiB | identical |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"
printf '%s\n' "${codec_rows[@]}"
if [[ -z "${LUMVEX_BENCH_DIR:-}" ]]; then
    rm -rf "$work"
fi
