#!/usr/bin/env bash
# Installs what the build and the tests need, builds the test configuration with
# all cores and runs the whole CTest suite under a private Wine prefix.
# Run again, it reinstalls nothing and reuses the build folder.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${SV_TEST_BUILD_DIR:-$root/build-test}
jobs=$(nproc)

if [ "$(id -u)" = 0 ]; then
  bash "$root/tools/install-deps.sh"
fi
# shellcheck source=tools/wine-mode.sh
source "$root/tools/wine-mode.sh"
# Before configuring: CMake fixes the test programs' runner to the wine that
# PATH finds then.
sv_wine_use test "$root" "$build"
echo "test: running the tests with Wine in $sv_wine_mode_used mode"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DSV_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"


# shellcheck source=tools/wine-env.sh
source "$root/tools/wine-env.sh"
sv_wine_prefix "$build/wineprefix"

# A server left running for this prefix (by an earlier run) is reused.
wineserver -p >/dev/null 2>&1 || true
# Start Wine's own services now, away from CTest's output pipes: a service that
# inherited a test's pipe would keep CTest waiting after the test ended.
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
status=0
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 900) || status=$?
exit $status
