#!/usr/bin/env bash
# Extracts the files of every sample core image with osirrox into
# VARIANT/tree, for tests that compare what the program read with what an
# independent reader finds; also makes the folder of the "missing" variant
# (no core image at all).
# Usage: extract-core-trees.sh COREDIR
set -euo pipefail
core=$1
mkdir -p "$core/missing"
rm -f "$core/missing/zlincore.iso"
for image in "$core"/*/zlincore.iso; do
  dir=$(dirname "$image")
  rm -rf "$dir/tree"
  # Random bytes are no ISO image; their tree stays empty.
  if ! xorriso -abort_on FAILURE -indev "$image" -toc >/dev/null 2>&1; then
    mkdir -p "$dir/tree"
    continue
  fi
  osirrox -abort_on FAILURE -indev "$image" -extract / "$dir/tree" >/dev/null 2>&1
  chmod -R u+w "$dir/tree"
done
