#!/bin/sh
# Runs a Windows test program from a copy placed in FOLDER, so that the
# program finds the "zlincore.iso" of that folder beside itself.
# Usage: run-beside-core.sh PROGRAM FOLDER [ARGS...]
set -e
program=$1
folder=$2
shift 2
mkdir -p "$folder"
copy="$folder/$(basename "$program")"
cp -f "$program" "$copy"
exec wine "$copy" "$@"
