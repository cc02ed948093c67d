#!/usr/bin/env bash
# scripts/uninstall on a private session bus with a keyring:
#   uninstall_session_test.sh BUILD-FOLDER
# It names the keyring item only where the keyring holds one, and says that
# Morvane still runs only when the running one was started from the folder it
# removed, not when it belongs to another install.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "$1" && pwd)"
if [ -z "${MV_IN_SESSION:-}" ]; then
  command -v dbus-run-session >/dev/null || { echo "SKIP: dbus-run-session is not installed"; exit 77; }
  exec env MV_IN_SESSION=1 dbus-run-session --config-file="$root/tests/support/bus-without-services.conf" -- \
    "$root/tests/support/with-keyring" bash "$0" "$@"
fi
work="$(mktemp -d)"
owner_pid=""
trap '[ -z "$owner_pid" ] || kill "$owner_pid" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$XDG_CONFIG_HOME"
install_into() { cmake --install "$build" --prefix "$1" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }; }
uninstall() { MV_PREFIX="$1" "$root/scripts/uninstall"; }

# Owns the program's bus name from a program at the given path, as a running
# Morvane started from there would.
own_name() {
  # The Debian interpreter, which has the GObject bindings the tests use.
  cp "$(readlink -f /usr/bin/python3)" "$1"
  "$1" -c '
import sys
from gi.repository import Gio, GLib
loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "com.morvane.desktop", Gio.BusNameOwnerFlags.NONE,
                 None, lambda *a: print("owned", flush=True), lambda *a: loop.quit())
loop.run()' >"$work/owner.out" &
  owner_pid=$!
  for _ in $(seq 100); do grep -q owned "$work/owner.out" 2>/dev/null && return; sleep 0.1; done
  fail "the stand-in Morvane did not take its name"
}
stop_owner() { kill "$owner_pid"; wait "$owner_pid" 2>/dev/null || true; owner_pid=""; }

# No keyring item, and a Morvane of another install running.
prefix="$work/first"
install_into "$prefix"
mkdir -p "$work/other"
own_name "$work/other/morvane"
out="$(uninstall "$prefix")"
grep -q "^Removed Morvane" <<<"$out" || fail "the uninstall ran: $out"
! grep -q "keyring" <<<"$out" || fail "no keyring item is named where the keyring holds none: $out"
! grep -q "still running" <<<"$out" || fail "a Morvane of another install is not this one: $out"
stop_owner

# A keyring item, and the Morvane of this install running.
printf secret | secret-tool store --label=t service com.morvane.desktop.live account tokens
prefix="$work/second"
install_into "$prefix"
own_name "$prefix/lib/morvane/morvane"
out="$(uninstall "$prefix")"
grep -q "^  keyring .*com.morvane.desktop.live" <<<"$out" || fail "the keyring item is named as kept: $out"
grep -q "still running from the removed folder" <<<"$out" || fail "this install's running Morvane is named: $out"
stop_owner

[ "$failures" -eq 0 ] && echo "uninstall on a session bus: all checks passed"
exit $((failures > 0))
