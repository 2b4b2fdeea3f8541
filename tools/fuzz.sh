#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and fuzzes each one for a bounded time.
#
#   tools/fuzz.sh                     every target for 30 s
#   tools/fuzz.sh 600                 every target for 10 minutes (the longer run)
#   tools/fuzz.sh 60 fuzz_config      the named targets only
#   tools/fuzz.sh crashes             replays the kept crash inputs (tests/fuzz/crashes/<target>/)
#
# Prints the executions per second of every target and exits non-zero on any crash, broken
# invariant, leak, time-out, out-of-memory or sanitizer report. The build goes to ./build-fuzz
# (BUILD_DIR overrides it). Under <build>/fuzz/: the corpus each target grows (corpus/<target>,
# seeded from tests/fuzz/corpus/<target>), failing inputs (artifacts/<target>/) and the logs.
# A failing input is replayed with: <build>/bin/<target> <input>
set -euo pipefail

cd "$(dirname "$0")/.."
root=$PWD
build_dir=${BUILD_DIR:-build-fuzz}
all_targets=(fuzz_config fuzz_recognition_result fuzz_translation_reply)

mode=${1:-30}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
if [ "$mode" != crashes ] && ! [[ "$mode" =~ ^[0-9]+$ ]]; then
    echo "usage: $0 [seconds|crashes] [target...]" >&2
    exit 2
fi

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DSANITIZE=address,undefined -DTALVIK_BUILD_FUZZERS=ON -DTALVIK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target "${targets[@]}" -j "$(nproc)"

out=$root/$build_dir/fuzz
mkdir -p "$out"
# The configuration fuzzer writes two files per input: a RAM-backed folder spares the disk the
# fsync of every save.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    scratch=$(mktemp -d /dev/shm/talvik-fuzz.XXXXXX)
else
    scratch=$(mktemp -d "$out/tmp.XXXXXX")
fi
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0

# A sanitizer report that did not end the process still fails the run.
reported() {
    grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|fuzz invariant broken' "$1"
}

if [ "$mode" = crashes ]; then
    status=0
    for target in "${targets[@]}"; do
        for input in tests/fuzz/crashes/"$target"/*; do
            [ -f "$input" ] || continue
            log=$out/replay-$target-$(basename "$input").log
            if "$build_dir/bin/$target" -rss_limit_mb=2048 -timeout=10 "$input" >"$log" 2>&1 && ! reported "$log"; then
                echo "passes       $target $input"
            else
                echo "still fails  $target $input ($log)"
                status=1
            fi
        done
    done
    exit $status
fi

# The value of one of libFuzzer's final statistics in a log.
final_stat() { sed -n "s/^stat::$2: *//p" "$1" | tail -1; }

seconds=$mode
status=0
rows=()
for target in "${targets[@]}"; do
    corpus=$out/corpus/$target
    artifacts=$out/artifacts/$target
    log=$out/$target.log
    mkdir -p "$corpus" "$artifacts"
    flags=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1
        -artifact_prefix="$artifacts/" -dict="tests/fuzz/dict/$target.dict")
    # QSettings keeps the last files it read in a cache, so nearly every input of the configuration
    # fuzzer ends with more memory allocated than freed, and libFuzzer would look for leaks after
    # each one (30 times fewer executions). Its leaks are still reported when the run ends.
    [ "$target" = fuzz_config ] && flags+=(-detect_leaks=0)

    echo "== $target: ${seconds} s"
    set +e
    timeout $((seconds * 2 + 120)) "$build_dir/bin/$target" "${flags[@]}" "$corpus" "tests/fuzz/corpus/$target" \
        >"$log" 2>&1
    rc=$?
    set -e

    runs=$(final_stat "$log" number_of_executed_units)
    rate=$(final_stat "$log" average_exec_per_sec)
    if [ -z "$rate" ]; then
        # A run that failed ends before its final statistics; take the last progress line.
        runs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
        rate=$(grep -oE 'exec/s: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+')
    fi
    result=ok
    if [ $rc -ne 0 ] || reported "$log"; then
        result="FAILED (exit $rc)"
        status=1
        grep -E 'fuzz invariant broken|ERROR: |runtime error:|SUMMARY: ' "$log" | head -5 | sed 's/^/   /'
        artifact=$(grep -oE "Test unit written to .*" "$log" | tail -1 | sed 's/Test unit written to //')
        [ -n "$artifact" ] && echo "   input: $artifact   (replay: $build_dir/bin/$target $artifact)"
        echo "   log: $log"
    fi
    rows+=("$(printf '%-26s %8s %12s %8s %8s %8s  %s' "$target" "${seconds}s" "${runs:-?}" "${rate:-?}" \
        "$(final_stat "$log" new_units_added)" "$(final_stat "$log" peak_rss_mb)" "$result")")
done

echo
printf '%-26s %8s %12s %8s %8s %8s  %s\n' target time executions exec/s "new" rss_mb result
printf '%s\n' "${rows[@]}"
exit $status
