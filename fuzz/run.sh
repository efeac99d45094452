#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build side by side, each for a bounded time on a copy
# of its seed corpus, and fails when any of them finds a crash, a leak or a hang.
#
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]     (default: all three targets)
#
# Each target's working corpus is BUILD_DIR/fuzz-corpus/TARGET (seeded from
# fuzz/corpus/TARGET, kept between runs), its log BUILD_DIR/fuzz-logs/TARGET.log and
# any crashing input BUILD_DIR/fuzz-artifacts/TARGET/.
set -uo pipefail

build_dir=$1
seconds=$2
shift 2
targets=("$@")
((${#targets[@]})) || targets=(fuzz_patch_file fuzz_version_list fuzz_current_version)
source_dir=$(cd "$(dirname "$0")" && pwd)

declare -A dicts=([fuzz_version_list]=xml.dict [fuzz_current_version]=xml.dict)
pids=()
for target in "${targets[@]}"; do
    corpus=$build_dir/fuzz-corpus/$target
    artifacts=$build_dir/fuzz-artifacts/$target
    mkdir -p "$corpus" "$artifacts" "$build_dir/fuzz-logs"
    cp -n "$source_dir/corpus/$target"/* "$corpus"/
    options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048
        -print_final_stats=1 -artifact_prefix="$artifacts/")
    [[ -n ${dicts[$target]:-} ]] && options+=(-dict="$source_dir/${dicts[$target]}")
    "$build_dir/fuzz/$target" "${options[@]}" "$corpus" >"$build_dir/fuzz-logs/$target.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    log=$build_dir/fuzz-logs/$target.log
    if wait "${pids[$i]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
        echo "$target: ${runs:-?} runs in ${seconds}s, $cov, no crash"
    else
        echo "$target: FAILED, last lines of $log:"
        tail -n 40 "$log"
        failed=1
    fi
done
exit $failed
