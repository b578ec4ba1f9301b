#!/bin/sh
# Runs a test program with a Secret Service of its own: a private session bus
# (dbus-run-session) and a gnome-keyring-daemon whose login keyring lives in a
# throw-away folder, so tests never see the user's keyring. Tests learn that the
# service runs from QUILLET_TEST_SECRET_SERVICE; without the tools they skip.
unset DBUS_SESSION_BUS_ADDRESS QUILLET_TEST_SECRET_SERVICE
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
    exec "$@"
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/quillet-keyring-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
mkdir -m 700 "$dir/run"
HOME="$dir" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/run" \
    dbus-run-session -- sh -c '
        # The password only guards this throw-away keyring.
        printf "test" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null &&
            export QUILLET_TEST_SECRET_SERVICE=1
        exec "$@"' sh "$@"
