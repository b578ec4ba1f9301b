#!/usr/bin/env bash
# Set-up and build on Debian 12:   ./build.sh
# Run every test:                  ./build.sh test [ctest arguments, e.g. -R Suite]
# Run the unit tests sanitized:    ./build.sh sanitize   (vault, platform, host; in build-fuzz)
# Run the benchmarks:              ./build.sh bench
# Build and start the program:     ./build.sh run
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${BUILD_DIR:-build}
PACKAGES=(
    build-essential cmake ninja-build pkg-config git
    libmozjs-102-dev libssl-dev openssl zlib1g-dev libcurl4-openssl-dev libarchive-dev rapidjson-dev
    qt6-base-dev libx11-dev libxcb1-dev libxtst-dev adwaita-icon-theme
    libsecret-1-dev gnome-keyring dbus x11-xkb-utils libcanberra-dev libasound2-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libglib2.0-dev gsettings-desktop-schemas
    python3 xvfb xauth xclip psl publicsuffix tinyproxy python3-pacparser
    openbox x11-utils xdotool chromium firefox-esr stress-ng bindfs fuse3
    clang libclang-rt-14-dev lld
)

install_packages() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

configure_and_build() {
    if [ ! -f "$BUILD_DIR/build.ninja" ]; then
        # Precompiled headers cost more CPU time than they save here (user+sys of
        # the libraries and three test programs: 1219 s with, 1133 s without; of
        # twelve test programs' files alone: 355 s either way, plus 30 s for the
        # headers), and they hold every other file back on many cores: off on
        # any number of cores unless asked for.
        local extra=()
        # CI's build is thrown away after its run: line tables, which still
        # give a failure's backtrace its files and lines, cost a fifth less
        # compile time than full debug information.
        [ "${CI:-}" != true ] || extra+=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
        cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
            -DQUILLET_PCH="${QUILLET_PCH:-OFF}" "${extra[@]}"
    fi
    cmake --build "$BUILD_DIR"
}

# Each entry runs its cases shuffled (tests/support/run_suite.py prints the seed;
# QUILLET_TEST_SEED=n repeats an order) and logs the cases it skipped, listed at
# the end. Under CI=true a skip the README does not allow fails its entry.
run_tests() {
    local dir=$1 jobs=$2 status=0
    rm -rf "$dir/test-skips"
    # Jobs beyond the cores: many entries wait on a browser or a peer much of the time.
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 "${@:3}" || status=$?
    if compgen -G "$dir/test-skips/*.txt" >/dev/null; then
        echo "Skipped test cases (case, whether the README allows the skip under CI, reason):"
        sort "$dir"/test-skips/*.txt | awk -F'\t' '{ printf "  %s  [%s]  %s\n", $1, $2, $3 }'
    else
        echo "No test case was skipped."
    fi
    return $status
}

case "${1:-build}" in
    build)
        install_packages
        configure_and_build
        ;;
    test)
        configure_and_build
        run_tests "$BUILD_DIR" "$(($(nproc) + 2))" "${@:2}"
        ;;
    sanitize)
        # The vault's, the platform's and the host's unit tests in the fuzz
        # build (clang, AddressSanitizer and UndefinedBehaviorSanitizer).
        dir=${FUZZ_BUILD_DIR:-build-fuzz}
        if [ ! -f "$dir/build.ninja" ]; then
            cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUILLET_FUZZ=ON
        fi
        cmake --build "$dir" --target quillet_sanitized_tests
        run_tests "$dir" "$(nproc)"
        ;;
    run)
        configure_and_build
        exec "$BUILD_DIR/desktop/TamberQuillet" "${@:2}"
        ;;
    bench)
        configure_and_build
        cmake --build "$BUILD_DIR" --target quillet_benchmarks
        for b in "$BUILD_DIR"/bench/bench_*; do [ -x "$b" ] && "$b"; done
        ;;
    *)
        echo "usage: $0 [build|test|sanitize|bench|run]" >&2
        exit 2
        ;;
esac
