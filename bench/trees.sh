# shellcheck shell=bash
# Helpers on the old, new and applied trees of the benchmarks' data sets, sourced by
# bench/run.sh, bench/in_place.sh and bench/cross_platform.sh.

# Files of the new tree that are new or differ from the old tree, one relative path a line.
changed_files() {
    local old=$1 new=$2
    (cd "$new" && find . -type f -printf '%P\n' | sort) | while IFS= read -r f; do
        cmp -s "$old/$f" "$new/$f" 2>/dev/null || printf '%s\n' "$f"
    done
}

# Copies the old tree to a fresh folder for applying and flushes it, so that an apply
# measured next neither finds nor flushes the copy's writes (not measured).
fresh_copy() {
    local from=$1 to=$2
    rm -rf "$to"
    cp -a "$from" "$to"
    sync -f "$to"
}

# Removes from `dir` the files the new tree no longer has (the patched files are
# already in place).
drop_removed() {
    local dir=$1 new=$2
    (cd "$dir" && find . -type f -printf '%P\n') | while IFS= read -r f; do
        [[ -e "$new/$f" ]] || rm -f "$dir/$f"
    done
}

# The run lock lumvex-pack keeps in an installation it applied to (.lumvex-run-lock) is no
# part of the tree: no patch can name a path that begins with ".lumvex-".
same_tree() { diff -r -q -x .lumvex-run-lock "$1" "$2" >/dev/null && echo yes || echo NO; }

# 1234567 -> 1,234,567
thousands() { sed -E ':a; s/([0-9])([0-9]{3})($|,)/\1,\2\3/; ta' <<<"$1"; }
