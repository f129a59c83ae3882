#!/usr/bin/env bash
# Prepares the Wine prefix that the test programs share: PREFIX, made once
# with the crash debugger off (tools/wine-env.sh). Leaves the prefix's server
# running with its services started, away from the tests' output; a cleanup
# step stops it. The CTest step prepare_wine_prefix runs it, after
# tools/prepare-wine.sh.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/wine-env.sh
source "$root/tools/wine-env.sh"
sv_wine_prefix "$1"
sv_wine_start
