#!/usr/bin/env bash
# Soak run of the tests that drive real browsers, the host program and desktop
# windows: each runs up to N times (ctest --repeat until-fail:N) as many at once
# as the machine has cores, while as many busy processes keep every core
# loaded. Prints the failures by test family, and how long it took. A tool for
# developers, not part of CI.
#
#   tools/soak-tests.sh [N]           N defaults to 5
#   SOAK_PROGRAMS="a_tests b_tests"   other test programs than the usual ones
#                                     (b_tests:REGEX: only its entries whose names match)
#   SOAK_JOBS=4                       other than one job per core
#   BUILD_DIR=build                   the build to test (built first)
set -euo pipefail
cd "$(dirname "$0")/.."

N=${1:-5}
BUILD_DIR=${BUILD_DIR:-build}
CORES=$(nproc)
JOBS=${SOAK_JOBS:-$CORES}
PROGRAMS=${SOAK_PROGRAMS:-"extension_chromium_tests extension_firefox_tests addon_host_tests
    addon_windows_chromium_tests fill_chromium_tests page_agent_tests x11_windows_tests
    keyboard_x11_tests clipboard_x11_tests key_state_tests
    desktop_window_tests:(^|/)(AutoType|RestoreMainWindow|TypeLoginTest)
    desktop_program_tests:(^|/)(Startup|DropboxRuleTest|Browser|FirefoxProfileList)"}
LOG=${SOAK_LOG:-$BUILD_DIR/soak-tests.log}

./build.sh build >/dev/null
work=$(mktemp -d)
load_pids=()
cleanup() {
    for pid in "${load_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The tests of those programs, by name, from CTest's own list.
ctest --test-dir "$BUILD_DIR" --show-only=json-v1 >"$work/all.json"
python3 - "$work/all.json" "$PROGRAMS" >"$work/names" <<'PY'
import json, os, re, sys
programs = {}
for item in sys.argv[2].split():
    program, _, pattern = item.partition(":")
    programs[program] = re.compile(pattern or ".")
for test in json.load(open(sys.argv[1]))["tests"]:
    command = test.get("command") or []
    for part in command:
        pattern = programs.get(os.path.basename(part))
        if pattern and pattern.search(test["name"]):
            print(test["name"])
            break
PY
count=$(wc -l <"$work/names")
if [ "$count" -eq 0 ]; then
    echo "soak: no tests of: $PROGRAMS" >&2
    exit 2
fi
# One regular expression that names exactly those tests.
regex=$(python3 -c 'import re, sys; print("^(" + "|".join(re.escape(l.strip()) for l in sys.stdin if l.strip()) + ")$")' <"$work/names")

# The load: one busy process per core.
if command -v stress-ng >/dev/null; then
    stress-ng --cpu "$CORES" --quiet &
    load_pids+=($!)
else
    for _ in $(seq "$CORES"); do
        (while :; do :; done) &
        load_pids+=($!)
    done
fi

echo "soak: $count tests, up to $N runs each, $JOBS at once, beside $CORES busy processes"
start=$(date +%s)
status=0
ctest --test-dir "$BUILD_DIR" -R "$regex" --repeat "until-fail:$N" -j "$JOBS" --timeout 300 \
    --output-on-failure >"$LOG" 2>&1 || status=$?
seconds=$(($(date +%s) - start))

python3 - "$LOG" "$work/names" "$N" <<'PY'
import collections, re, sys
log, runs = open(sys.argv[1], errors="replace").read(), sys.argv[3]
names = [l.strip() for l in open(sys.argv[2]) if l.strip()]
failed = set(re.findall(r"^\s*\d+ - (.+?) \((?:Failed|Timeout|Subprocess aborted|SEGFAULT|Exception|Not Run)[^)]*\)",
                        log, re.M))
def family(name):
    return name.split(".")[0]
tests, bad = collections.Counter(), collections.defaultdict(list)
for name in names:
    tests[family(name)] += 1
for name in failed:
    bad[family(name)].append(name)
for f in sorted(tests):
    print("%-48s %3d tests x %s runs: %d failed%s" % (
        f, tests[f], runs, len(bad[f]), "".join("\n    " + n for n in sorted(bad[f]))))
skipped = len(re.findall(r"\*\*\*Skipped", log))
print("soak: %d of %d tests failed; %d runs skipped" % (len(failed), len(names), skipped))
PY
echo "soak: took ${seconds}s; the whole log is in $LOG"
exit "$status"
