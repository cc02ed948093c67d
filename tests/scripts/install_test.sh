#!/usr/bin/env bash
# The install and scripts/uninstall, for real, into a fresh home:
#   install_test.sh BUILD-FOLDER
# After the install the desktop entry is among the installed files and Morvane
# is the handler of morvane links; after the uninstall no installed file is
# left, the handler entry is gone where it was still Morvane's, and what the
# user keeps (settings, autostart entry, other handlers) is untouched.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what="$1"; shift; "$@" || fail "$what"; }

# A fresh account, without a session bus: nothing here may reach the
# machine's own desktop.
fresh_home() {
  home="$work/home-$1"
  mkdir -p "$home/.config"
  prefix="$home/.local"
  export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
  export XDG_RUNTIME_DIR="$home"
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XDG_DATA_DIRS
  # The user's own default applications, which the install and the
  # uninstall must keep.
  printf '[Default Applications]\nx-scheme-handler/https=browser.desktop\n\n[Added Associations]\nx-scheme-handler/morvane=other.desktop;\n' \
    >"$XDG_CONFIG_HOME/mimeapps.list"
}
install_into() {
  # Another install from the same folder may run at once: this one's list
  # of files is the one it wrote, so each run gets its own copy.
  cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
  sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$work/install.log" | sort >"$work/installed"
}
uninstall() { MV_PREFIX="$prefix" "$root/scripts/uninstall"; }

fresh_home first
install_into
entry="$prefix/share/applications/com.morvane.desktop.desktop"
check "the desktop entry is installed" test -f "$entry"
check "the install lists the desktop entry" grep -qxF "$entry" "$work/installed"
check "the desktop accepts the entry" desktop-file-validate "$entry"
check "the entry's Exec needs no quotes here" grep -qxF "Exec=$prefix/lib/morvane/morvane-launch %u" "$entry"
check "Morvane is the handler of morvane links" \
  grep -qxF "x-scheme-handler/morvane=com.morvane.desktop.desktop" "$XDG_CONFIG_HOME/mimeapps.list"
check "the install says so in one line" grep -qxF "Morvane's desktop entry: opens morvane: links" "$work/install.log"
# What the program itself writes for the user.
mkdir -p "$XDG_CONFIG_HOME/com.morvane.desktop" "$XDG_CONFIG_HOME/autostart"
echo '{}' >"$XDG_CONFIG_HOME/com.morvane.desktop/einstellungen.json"
echo '[Desktop Entry]' >"$XDG_CONFIG_HOME/autostart/com.morvane.desktop.desktop"

out="$(uninstall)"
echo "$out"
while read -r file; do
  [ ! -e "$file" ] || fail "the uninstall left $file"
done <"$work/installed"
check "the application folder is gone" test ! -e "$prefix/lib/morvane"
check "no entry names Morvane as the handler any more" \
  bash -c "! grep -q com.morvane.desktop '$XDG_CONFIG_HOME/mimeapps.list'"
check "the other handlers stay" grep -qxF "x-scheme-handler/https=browser.desktop" "$XDG_CONFIG_HOME/mimeapps.list"
check "another handler of morvane links stays" \
  grep -qxF "x-scheme-handler/morvane=other.desktop;" "$XDG_CONFIG_HOME/mimeapps.list"
check "the desktop's cache of entries forgets Morvane" \
  bash -c "! grep -qs com.morvane.desktop '$prefix/share/applications/mimeinfo.cache'"
check "the settings stay" test -f "$XDG_CONFIG_HOME/com.morvane.desktop/einstellungen.json"
check "the autostart entry stays" test -f "$XDG_CONFIG_HOME/autostart/com.morvane.desktop.desktop"
check "the uninstall says what it removed" grep -q "desktop entry" <<<"$out"
check "it names the settings and the autostart entry it kept" \
  bash -c "grep -q '^  settings  *$XDG_CONFIG_HOME/com.morvane.desktop\$' <<<\"\$1\" &&
           grep -q '^  launch at login $XDG_CONFIG_HOME/autostart/com.morvane.desktop.desktop\$' <<<\"\$1\"" _ "$out"
check "no data folder is named where none exists" bash -c "! grep -q '^  data ' <<<\"\$1\"" _ "$out"
check "a keyring nobody could ask is said to be unchecked, not empty" grep -q "^Note: no keyring answered" <<<"$out"
check "no running Morvane is claimed" bash -c "! grep -q 'still running' <<<\"\$1\"" _ "$out"
out="$(uninstall)"
check "a second uninstall finds nothing to remove" grep -q "nothing to remove" <<<"$out"

# The user chose another default handler since: it stays.
fresh_home second
install_into
sed -i 's|^x-scheme-handler/morvane=com.morvane.desktop.desktop.*|x-scheme-handler/morvane=chosen.desktop;|' \
  "$XDG_CONFIG_HOME/mimeapps.list"
out="$(uninstall)"
check "nothing is said to be kept where nothing was" bash -c "! grep -Eq 'Kept|settings|launch at login' <<<\"\$1\"" _ "$out"
check "a default handler the user chose stays" \
  grep -qxF "x-scheme-handler/morvane=chosen.desktop;" "$XDG_CONFIG_HOME/mimeapps.list"

# A folder at the application folder's place that is not Morvane's is left.
fresh_home third
mkdir -p "$prefix/lib/morvane"
echo mine >"$prefix/lib/morvane/notes"
if uninstall 2>/dev/null; then fail "a folder that is not Morvane's is refused"; fi
check "a folder that is not Morvane's stays" test -f "$prefix/lib/morvane/notes"
if MV_PREFIX=relative "$root/scripts/uninstall" 2>/dev/null; then fail "a relative prefix is refused"; fi

# A prefix outside the desktop's application folders: the desktop refuses the
# entry as handler, and the install says so in one plain line.
fresh_home fourth
prefix="$work/elsewhere"
install_into
check "the refusal is said" grep -q "^Morvane's desktop entry: does not open morvane: links; the desktop refused it" \
  "$work/install.log"
check "in one line, without CMake's warning and call stack" \
  bash -c "! grep -Eq 'CMake Warning|Call Stack|opens morvane: links\$' '$work/install.log'"

# A relative prefix given by hand: the entry still names the program by its
# full path, under the folder the install ran in.
fresh_home fifth
(cd "$work" && cmake --install "$build" --prefix relprefix >"$work/install.log" 2>&1) || { cat "$work/install.log"; exit 1; }
check "a relative prefix's entry names the program by its full path" \
  grep -qxF "Exec=$work/relprefix/lib/morvane/morvane-launch %u" "$work/relprefix/share/applications/com.morvane.desktop.desktop"

[ "$failures" -eq 0 ] && echo "install and uninstall: all checks passed"
exit $((failures > 0))
