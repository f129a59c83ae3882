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
# The Wine of this machine's mode, readied here, where making the WoW64 root
# shows its progress; the build keeps the mode for its test steps.
sv_wine_use test "$root" "$build"
echo "test: running the tests with Wine in $sv_wine_mode_used mode"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DSV_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSV_WINE_MODE="$sv_wine_mode_used" >/dev/null
cmake --build "$build" -j "$jobs"

# The suite's own fixtures make the prefixes and start and stop their
# servers; a run broken off before its cleanup steps leaves no server behind.
trap 'WINEPREFIX="$build/wineprefix" wineserver -k >/dev/null 2>&1 || true' EXIT
status=0
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 900) || status=$?
exit $status
