#!/usr/bin/env bash
# Builds the fuzz targets in build-fuzz (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for the given time on a copy of its
# seeds, several at once.
#   fuzz/run.sh [SECONDS] [TARGET...]      default: 60 seconds, every target
# FUZZ_JOBS targets run at once (default all: each run is a minute of the
# clock, so running them side by side keeps the whole to about that minute);
# FUZZ_BUILD_JOBS is the build's -j.
# A crash, a hang or memory exhaustion leaves its input in
# build-fuzz/runs/TARGET/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=${1:-60}
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(item_file contents encryption_keys broker_record pac import_readers backup_restore window_messages host_input)
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${FUZZ_JOBS:-${#TARGETS[@]}}

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUILLET_FUZZ=ON
fi
cmake --build "$BUILD_DIR" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" --target $(printf '%s_fuzz ' "${TARGETS[@]}")

run_one() {
    local target=$1 work="$BUILD_DIR/runs/$1"
    rm -rf "$work"
    mkdir -p "$work/corpus"
    cp fuzz/seeds/"$target"/* "$work/corpus/"
    # The proxy scripts of the tests seed their target too.
    [ "$target" != pac ] || cp tests/fixtures/pac/* "$work/corpus/"
    local dict=()
    case $target in item_file | contents | encryption_keys) dict=(-dict=fuzz/json.dict) ;; host_input) dict=(-dict=fuzz/host.dict) ;; esac
    # Leak checks are off: the script engine and the caches keep memory on purpose.
    "$BUILD_DIR/fuzz/${target}_fuzz" "$work/corpus" -max_total_time="$SECONDS_PER_TARGET" -timeout=30 \
        -rss_limit_mb=4096 -detect_leaks=0 -print_final_stats=1 -artifact_prefix="$work/" "${dict[@]}" \
        >"$work/log" 2>&1
}

pids=()
for target in "${TARGETS[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
    run_one "$target" &
    pids+=($!)
done
failed=0
for i in "${!TARGETS[@]}"; do
    target=${TARGETS[$i]}
    work="$BUILD_DIR/runs/$target"
    status=0
    wait "${pids[$i]}" || status=$?
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$' || true)
    if [ "$status" -ne 0 ] || ls "$work"/crash-* "$work"/timeout-* "$work"/oom-* "$work"/leak-* >/dev/null 2>&1; then
        echo "FAIL $target (exit $status); input and log in $work/"
        grep -A30 -m1 -E '^==[0-9]+==|runtime error|ALARM|out-of-memory|deadly signal' "$work/log" || tail -30 "$work/log"
        failed=1
    else
        echo "ok   $target: ${execs:-?} runs in $SECONDS_PER_TARGET s"
    fi
done
exit $failed
