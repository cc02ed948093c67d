#!/usr/bin/env bash
# scripts/build keeps the build type of a folder configured before and
# honours CMAKE_BUILD_PARALLEL_LEVEL. A stand-in cmake on PATH records what
# the script asks of it, so the test builds nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat >"$work/bin/cmake" <<'STUB'
#!/usr/bin/env bash
echo "$*" >>"$MV_CMAKE_LOG"
STUB
chmod +x "$work/bin/cmake"
export PATH="$work/bin:$PATH" MV_CMAKE_LOG="$work/log"
failures=0
expect() {  # expect WHAT PATTERN (grep -E against the recorded calls)
  if ! grep -Eq -- "$2" "$work/log"; then echo "FAIL: $1"; cat "$work/log"; failures=$((failures + 1)); fi
}
refuse() {
  if grep -Eq -- "$2" "$work/log"; then echo "FAIL: $1"; cat "$work/log"; failures=$((failures + 1)); fi
}
run() { : >"$work/log"; env -u MV_BUILD_TYPE -u CMAKE_BUILD_PARALLEL_LEVEL "$@"; }

# A new folder gets the default type.
run MV_BUILD_DIR="$work/new" "$root/scripts/build"
expect "a new folder is RelWithDebInfo" "-DCMAKE_BUILD_TYPE=RelWithDebInfo"

# A folder configured as Debug stays Debug.
mkdir -p "$work/debug"
printf 'CMAKE_BUILD_TYPE:STRING=Debug\n' >"$work/debug/CMakeCache.txt"
run MV_BUILD_DIR="$work/debug" "$root/scripts/build"
refuse "a configured folder keeps its type" "CMAKE_BUILD_TYPE"
# ... unless the caller asks for another.
run MV_BUILD_DIR="$work/debug" MV_BUILD_TYPE=Release "$root/scripts/build"
expect "MV_BUILD_TYPE wins" "-DCMAKE_BUILD_TYPE=Release"

# The job count.
run MV_BUILD_DIR="$work/debug" CMAKE_BUILD_PARALLEL_LEVEL=3 "$root/scripts/build"
expect "CMAKE_BUILD_PARALLEL_LEVEL bounds the jobs" "--build .* --parallel 3"
run MV_BUILD_DIR="$work/debug" "$root/scripts/build"
refuse "no job count unless asked" "--parallel"
if run MV_BUILD_DIR="$work/debug" CMAKE_BUILD_PARALLEL_LEVEL=lots "$root/scripts/build" 2>/dev/null; then
  echo "FAIL: a job count that is no number is refused"; failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "scripts/build: all checks passed"
exit $((failures > 0))
