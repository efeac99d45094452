# shellcheck shell=bash disable=SC2154  # $repo and $work come from the script that sources this
# The benchmarks' data sets, sourced by bench/run.sh, bench/in_place.sh and
# bench/cross_platform.sh: each is an old and a new tree in $work/<set>/old and
# $work/<set>/new, built at run time outside the repository. Needs $repo (the
# repository) and $work (the working folder).

# fetch NAME PACKAGE OLD_VERSION NEW_VERSION: unpacks both versions into
# $work/NAME/old and $work/NAME/new.
fetch() {
    local name=$1 package=$2 v
    for side in old new; do
        [[ $side == old ]] && v=$3 || v=$4
        local dir="$work/$name/$side"
        [[ -d "$dir" ]] && continue
        mkdir -p "$work/download" "$dir"
        local tarball
        tarball=$(cd "$work/download" && npm pack --silent "$package@$v" | tail -n 1)
        tar -xzf "$work/download/$tarball" -C "$dir" --strip-components=1
    done
}

# prepare SET: builds the two trees of data set SET, unless they are there.
prepare() {
    case $1 in
        esbuild) fetch esbuild @esbuild/linux-x64 0.19.2 0.20.0 ;;
        typescript) fetch typescript typescript 5.3.3 5.4.5 ;;
        swc) fetch swc @next/swc-linux-x64-gnu 14.1.0 14.1.4 ;;
        three) fetch three three 0.160.0 0.161.0 ;;
        game)
            [[ -d "$work/game/new" ]] ||
                python3 "$repo/bench/game_archive.py" "$work/game/old" "$work/game/new" ;;
        game3g | game8g)
            local mib=$((${1:4:1} << 10))
            [[ -d "$work/$1/new" ]] ||
                python3 "$repo/bench/game_archive.py" "$work/$1/old" "$work/$1/new" \
                    --size-mib "$mib" ;;
        game3g-inplace | game8g-inplace)  # unchanged assets keep their offsets
            local mib=$((${1:4:1} << 10))
            [[ -d "$work/$1/new" ]] ||
                python3 "$repo/bench/game_archive.py" "$work/$1/old" "$work/$1/new" \
                    --size-mib "$mib" --update in-place ;;
        *) echo "unknown data set: $1" >&2; exit 64 ;;
    esac
}
