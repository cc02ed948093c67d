#!/usr/bin/env bash
# scripts/run builds a release build of only what it installs, in its own
# folder, links it stripped, keeps the build's lines to itself unless the
# build fails, says where everything went, and says when a Morvane that
# already runs keeps the old version. Stand-ins for cmake, dpkg-query and
# gdbus on PATH record what the script asks of them, so nothing is built.
set -euo pipefail
source_root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A copy of the scripts, so that the build folder they make is the test's.
root="$work/repo"
mkdir -p "$root/scripts" "$work/bin"
cp "$source_root"/scripts/{run,build,setup,uninstall} "$root/scripts/"
cat >"$work/bin/cmake" <<'STUB'
#!/usr/bin/env bash
echo "$*" >>"$MV_CMAKE_LOG"
case "$1" in
  --build)
    echo "[1/2] Building CXX object src/CMakeFiles/morvane.dir/main.cpp.o"
    if [ -n "${MV_STUB_BUILD_FAILS:-}" ]; then
      echo "FAILED: src/CMakeFiles/morvane.dir/main.cpp.o"
      echo "main.cpp:1:1: error: this build is broken"
      exit 1
    fi
    echo "[2/2] Linking CXX executable src/morvane" ;;
  --install)
    while [ $# -gt 0 ]; do [ "$1" = --prefix ] && prefix="$2"; shift; done
    mkdir -p "$prefix/lib/morvane"
    printf '#!/bin/sh\necho "launched $*"\n' >"$prefix/lib/morvane/morvane-launch"
    chmod +x "$prefix/lib/morvane/morvane-launch"
    echo "-- Installing: $prefix/lib/morvane/morvane-launch"
    if [ -n "${MV_STUB_REFUSED:-}" ]; then
      echo "Morvane's desktop entry: does not open morvane: links; the desktop refused it (no such entry)" >&2
    else
      echo "Morvane's desktop entry: opens morvane: links" >&2
    fi ;;
  -S)
    while [ $# -gt 0 ]; do [ "$1" = -B ] && build="$2"; shift; done
    mkdir -p "$build"
    echo "CMAKE_PROJECT_VERSION:STATIC=9.8.7" >"$build/CMakeCache.txt" ;;
esac
STUB
printf '#!/bin/sh\necho "install ok installed"\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\nif [ -n "$MV_STUB_RUNNING" ]; then echo "(true,)"; else echo "(false,)"; fi\n' >"$work/bin/gdbus"
chmod +x "$work/bin"/*
export PATH="$work/bin:$PATH" MV_CMAKE_LOG="$work/log" HOME="$work/home"
mkdir -p "$HOME"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect() {  # expect WHAT PATTERN FILE (grep -E)
  grep -Eq -- "$2" "$3" || { fail "$1"; cat "$3"; }
}
refuse() {
  ! grep -Eq -- "$2" "$3" || { fail "$1"; cat "$3"; }
}
run() { : >"$work/log"; env -u MV_PREFIX -u MV_STUB_RUNNING -u MV_STUB_BUILD_FAILS -u MV_STUB_REFUSED "$@" >"$work/out" 2>&1; }

run "$root/scripts/run" morvane://oauth/callback?code=x || fail "scripts/run succeeds"
release="$root/build-release"
expect "a release build" "-B $release .*-DCMAKE_BUILD_TYPE=Release" "$work/log"
expect "without tests and benchmarks" "-DMV_BUILD_TESTS=OFF -DMV_BUILD_BENCH=OFF" "$work/log"
expect "built in its own folder" "^--build $release( |$)" "$work/log"
expect "linked stripped" "-DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s" "$work/log"
expect "installed into ~/.local" "^--install $release --prefix $HOME/.local$" "$work/log"
refuse "no build lines" "^\[[0-9]+/[0-9]+\]" "$work/out"
refuse "no list of installed files" "^-- Installing" "$work/out"
expect "names the version" "^Installed Morvane 9\.8\.7" "$work/out"
expect "says where the program went" "program +$HOME/\.local/lib/morvane/" "$work/out"
expect "says where the desktop entry went, and that it opens the links" \
  "desktop entry +$HOME/\.local/share/applications/com\.morvane\.desktop\.desktop \(opens morvane: links\)$" "$work/out"
expect "says where the icon went" "icon +$HOME/\.local/share/icons/hicolor/\*/apps/com\.morvane\.desktop\.png" "$work/out"
expect "says how to remove it" "To remove it: +scripts/uninstall$" "$work/out"
expect "starts the installed program with the links" "^launched morvane://oauth/callback\?code=x$" "$work/out"
refuse "no word of a running Morvane when none runs" "already running" "$work/out"

run MV_STUB_RUNNING=1 MV_PREFIX="$work/other prefix" "$root/scripts/run" || fail "scripts/run succeeds when Morvane runs"
expect "says that the running Morvane keeps the old version" "already running.*version started before" "$work/out"
expect "the other prefix" "^--install $release --prefix $work/other prefix$" "$work/log"
expect "the uninstall command names the other prefix" "To remove it: +MV_PREFIX=.*other\\\\ prefix scripts/uninstall$" \
  "$work/out"

run MV_STUB_REFUSED=1 MV_PREFIX="$work/elsewhere" "$root/scripts/run" || fail "scripts/run succeeds when the desktop refuses"
expect "says in one line that the entry does not open the links" \
  "desktop entry .*\(does not open morvane: links; the desktop refused it \(no such entry\)\)$" "$work/out"
refuse "never claims the entry opens the links" "\(opens morvane: links\)" "$work/out"
refuse "the note is not repeated as a warning" "^Morvane's desktop entry" "$work/out"

for relative in relprefix ./relprefix "~/x"; do
  if run MV_PREFIX="$relative" "$root/scripts/run"; then fail "a relative prefix ($relative) is refused"; fi
  expect "the refusal says why ($relative)" "prefix must be an absolute path" "$work/out"
  refuse "nothing is built or installed for a relative prefix ($relative)" "." "$work/log"
done

if run MV_STUB_BUILD_FAILS=1 "$root/scripts/run"; then fail "a failed build fails the run"; fi
expect "a failed build shows the compiler's error" "error: this build is broken" "$work/out"
refuse "but not the progress lines" "^\[[0-9]+/[0-9]+\]" "$work/out"
refuse "and installs nothing" "^--install" "$work/log"

[ "$failures" -eq 0 ] && echo "scripts/run: all checks passed"
exit $((failures > 0))
