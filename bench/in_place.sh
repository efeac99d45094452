#!/usr/bin/env bash
# Measures updates of large archives whose unchanged assets keep their offsets, for the
# goal that an apply needs at most 4 times the update's changed bytes of extra disk, and
# prints markdown tables.
#
#   bench/in_place.sh [DATA_SET...]   data sets: game3g-inplace (default), game8g-inplace
#
#   LUMVEX_PACK        the lumvex-pack to measure (default: build/bin/lumvex-pack)
#   LUMVEX_BENCH_DIR   where the data sets are built and kept (default: a temporary folder)
#   LUMVEX_BENCH_APPLY_DIR  a folder to apply in, instead of a file system of our own
#
# Per data set it reports the changed bytes of the update (bytes of each changed file that
# differ from the old one at the same offsets, plus the bytes appended: changed_bytes.py)
# and, per method, the patch bytes, the make time, the apply time including its flush and
# the apply's peak extra disk:
#   lumvex-pack make OLD_DIR NEW_DIR PATCH, then lumvex-pack apply PATCH DIR (it flushes),
#   HDiffPatch per changed file, where hdiffz and hpatchz are on the PATH (built by hand
#     from their public source; this project never builds, fetches or ships them):
#     hdiffz -f -m-6 -SD -c-zstd-21-24, with -s-64 instead of -m-6 when the file's suffix
#     array would not fit in half the available memory; hpatchz -f FILE PATCH OUT beside
#     the file, moved over it, then sync -f,
#   cp of the changed files over the old ones, then sync -f: the floor.
# Every apply runs on a fresh copy of the old tree, flushed before the apply starts. Caches
# cannot be dropped: the old tree is in the page cache as the copy left it, for every
# method alike. The copy lives in a file system of its own, a sparse ext4 image
# loop-mounted for the run (needs root), so that other work on the machine does not move
# the disk measure. The peak extra disk is the most that file system's used space rose
# above its level before the apply, polled every 2 ms (disk_peak.py). Every applied tree
# is compared with the new tree byte for byte, outside the timing.
#
# Needs python3 and, for the HDiffPatch rows, hdiffz and hpatchz on the PATH. Not part of
# `make test`.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
pack=${LUMVEX_PACK:-$repo/build/bin/lumvex-pack}
work=${LUMVEX_BENCH_DIR:-$(mktemp -d /tmp/lumvex-bench.XXXXXX)}
mkdir -p "$work"
echo "working in $work" >&2
# This run's own files (patches, the apply file system, command output), apart from any
# other run's in the same $work.
scratch=$(mktemp -d "$work/in-place-run.XXXXXX")

sets=("$@")
((${#sets[@]})) || sets=(game3g-inplace)

if [[ ! -x "$pack" ]]; then
    echo "$pack is missing: run 'make build' first, or set LUMVEX_PACK" >&2
    exit 1
fi

# shellcheck source-path=SCRIPTDIR source=data_sets.sh
source "$repo/bench/data_sets.sh"
# shellcheck source-path=SCRIPTDIR source=trees.sh
source "$repo/bench/trees.sh"
# shellcheck source-path=SCRIPTDIR source=apply_fs.sh
source "$repo/bench/apply_fs.sh"
trap 'unmount_apply_fs; rm -rf "$scratch"' EXIT

# --- measuring ---------------------------------------------------------------------

# timed COMMAND...: runs it quietly and adds its wall time to $took. Fails when it fails.
took=0
timed() {
    local start=$EPOCHREALTIME
    if ! "$@" >"$scratch/cmd.out" 2>&1; then
        echo "failed: $*" >&2
        tail -n 5 "$scratch/cmd.out" >&2
        return 1
    fi
    took=$(awk -v a="$took" -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.2f", a + e - s }')
}

# apply_measured SET LABEL PATCH_BYTES MAKE_S COMMAND...: runs COMMAND, an apply into
# $apply_root/tree (a fresh copy of the old tree), under disk_peak.py, compares the
# result with the new tree and adds the method's row, its extra disk set against the
# update's $changed bytes.
apply_measured() {
    local set=$1 label=$2 bytes=$3 make_s=$4
    shift 4
    local tree="$apply_root/tree" new="$work/$set/new" seconds extra
    fresh_copy "$work/$set/old" "$tree"
    if ! python3 "$repo/bench/disk_peak.py" "$scratch/disk.out" "$apply_root" "$@" \
        >"$scratch/cmd.out" 2>&1; then
        echo "failed: $*" >&2
        tail -n 5 "$scratch/cmd.out" >&2
        rm -rf "$tree"
        return 1
    fi
    read -r seconds extra <"$scratch/disk.out"
    drop_removed "$tree" "$new"
    results+=("| $set | $label | $(thousands "$bytes") | $make_s | $seconds | $(thousands "$extra") | $(ratio "$extra" "$changed") | $(same_tree "$tree" "$new") |")
    rm -rf "$tree"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# The update's changed bytes, summed over its changed files.
changed_bytes_of() {
    local set=$1 f total=0
    while IFS= read -r f; do
        total=$((total + $(python3 "$repo/bench/changed_bytes.py" "$work/$set/old/$f" \
            "$work/$set/new/$f")))
    done <"$scratch/$set.changed"
    echo "$total"
}

# --- methods -----------------------------------------------------------------------

lumvex_pack() {
    local set=$1
    local patch="$scratch/patch.lvp"
    rm -rf "$patch"
    took=0
    timed "$pack" make "$work/$set/old" "$work/$set/new" "$patch" || return 1
    apply_measured "$set" lumvex-pack "$(du -sb "$patch" | cut -f1)" "$took" \
        "$pack" apply "$patch" "$apply_root/tree"
    rm -rf "$patch"
}

# HDiffPatch's suffix array mode needs about 9 bytes per old byte (64-bit indexes) and the
# new file in memory; its block mode (-s-64) little. The machine is shared: half of what
# is available is the budget.
hdiffz_mode() {
    local old=$1 new=$2 available_kib
    available_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
    if (((9 * $(stat -c %s "$old") + $(stat -c %s "$new")) / 1024 < available_kib / 2)); then
        echo -m-6
    else
        echo -s-64
    fi
}

# The apply of the HDiffPatch row, run by disk_peak.py in a shell of its own:
# hdiffz_apply TREE PATCHES CHANGED NO_OLD_FILE.
hdiffz_apply() {
    local tree=$1 patches=$2 changed=$3 no_old=$4 f source i=0
    while IFS= read -r f; do
        i=$((i + 1))
        source="$tree/$f"
        [[ -f "$source" ]] || { source=$no_old && mkdir -p "$(dirname "$tree/$f")"; }
        hpatchz -f "$source" "$patches/$i" "$tree/$f.lumvex-bench" >/dev/null
        mv "$tree/$f.lumvex-bench" "$tree/$f"
    done <"$changed"
    sync -f "$tree"
}

hdiffz_row() {
    local set=$1
    local old="$work/$set/old" new="$work/$set/new" patches="$scratch/patches-hdiffz"
    local f source mode modes="" bytes=0 i=0
    rm -rf "$patches"
    mkdir -p "$patches"
    took=0
    while IFS= read -r f; do
        i=$((i + 1))
        source="$old/$f"
        [[ -f "$source" ]] || source="$scratch/no-old-file"
        mode=$(hdiffz_mode "$source" "$new/$f")
        [[ " $modes " == *" $mode "* ]] || modes="${modes:+$modes }$mode"
        timed hdiffz -f "$mode" -SD -c-zstd-21-24 "$source" "$new/$f" "$patches/$i" || return 1
        bytes=$((bytes + $(stat -c %s "$patches/$i")))
    done <"$scratch/$set.changed"
    apply_measured "$set" "HDiffPatch per file ($modes)" "$bytes" "$took" \
        bash -c "$(declare -f hdiffz_apply); hdiffz_apply \"\$@\"" hdiffz_apply \
        "$apply_root/tree" "$patches" "$scratch/$set.changed" "$scratch/no-old-file"
    rm -rf "$patches"
}

# The apply of the floor: copy_apply TREE NEW_TREE CHANGED.
copy_apply() {
    local tree=$1 new=$2 changed=$3 f
    while IFS= read -r f; do
        mkdir -p "$(dirname "$tree/$f")"
        cp "$new/$f" "$tree/$f"
    done <"$changed"
    sync -f "$tree"
}

copy_row() {
    local set=$1
    apply_measured "$set" "cp of the changed files (floor)" - - \
        bash -c "$(declare -f copy_apply); copy_apply \"\$@\"" copy_apply \
        "$apply_root/tree" "$work/$set/new" "$scratch/$set.changed"
}

# --- run ---------------------------------------------------------------------------

results=()
sizes=()
# Files new in the new tree are made against this one-byte file, as in bench/run.sh.
printf '\0' >"$scratch/no-old-file"
for set in "${sets[@]}"; do
    echo "== $set" >&2
    prepare "$set"
    changed_files "$work/$set/old" "$work/$set/new" >"$scratch/$set.changed"
    changed=$(changed_bytes_of "$set")
    tree_bytes=$(du -sb "$work/$set/new" | cut -f1)
    sizes+=("| $set | $(thousands "$tree_bytes") | $(wc -l <"$scratch/$set.changed") | $(thousands "$changed") | $(thousands $((4 * changed))) |")
    mount_apply_fs "$(du -sb "$work/$set/old" | cut -f1)" "$tree_bytes"
    echo "   lumvex-pack" >&2
    lumvex_pack "$set" || results+=("| $set | lumvex-pack | FAILED | | | | | |")
    if command -v hdiffz >/dev/null && command -v hpatchz >/dev/null; then
        echo "   HDiffPatch" >&2
        hdiffz_row "$set" || results+=("| $set | HDiffPatch per file | FAILED | | | | | |")
    fi
    echo "   cp" >&2
    copy_row "$set" || results+=("| $set | cp (floor) | FAILED | | | | | |")
    unmount_apply_fs
done

echo
echo "The updates: the new tree's bytes, its changed files and their changed bytes (bytes"
echo "that differ from the old file at the same offsets, plus the bytes appended)."
echo
echo "| data set | new tree bytes | changed files | changed bytes | 4 x changed bytes |"
echo "|---|---:|---:|---:|---:|"
printf '%s\n' "${sizes[@]}"
echo
echo "Per method: seconds of wall time; each apply on a fresh copy of the old tree (in the"
echo "page cache: caches cannot be dropped), its time including its flush; peak extra disk:"
echo "the most the used space of the applied tree's file system rose during the apply."
echo
echo "| data set | method | patch bytes | make s | apply s | peak extra disk bytes | extra disk / changed bytes | applied tree equal |"
echo "|---|---|---:|---:|---:|---:|---:|---|"
printf '%s\n' "${results[@]}"
if [[ -z "${LUMVEX_BENCH_DIR:-}" ]]; then
    rm -rf "$work"
fi
