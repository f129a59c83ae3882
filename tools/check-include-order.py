#!/usr/bin/env python3
"""Checks that each library folder uses only the folders before it.

Usage: check-include-order.py [ROOT]

The library folders come in the order of LAYERS. A source or header in one
of them may include (#include "X/..." or <X/...>, or a path relative to
itself) headers of its own folder and of the folders before it only, and its
CMakeLists.txt may name no folder after it (a library to link, a source to
build). There is no list of exceptions: a facility that a lower folder needs
lives in that folder. The folders outside the order are not checked: tests/
includes what it tests, tools/, resources/ and cmake/ hold no library.
ROOT is the source tree (by default the one holding this script).
Prints one line per finding and exits with 1 when there is any, 0 otherwise.
"""
import os
import re
import sys

LAYERS = ["base", "platform", "fsimage", "misclib", "crashreport", "mediacreator"]
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc", ".rc")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


def included_folder(root, folder_path, name, top_folders):
    """The top-level folder of the tree that an included name lies in, or
    None for a header from outside the tree (the system's, the toolchain's)."""
    first = name.replace("\\", "/").split("/")[0]
    if first in top_folders:
        return first
    # A path relative to the including file, found there: its own folder, or
    # another one reached through "..".
    resolved = os.path.normpath(os.path.join(folder_path, name))
    if os.path.exists(resolved):
        relative = os.path.relpath(resolved, root).replace("\\", "/")
        if not relative.startswith("../"):
            return relative.split("/")[0]
    return None


def check_sources(root, layer, rank, top_folders):
    findings = []
    base = os.path.join(root, layer)
    for folder_path, folders, files in os.walk(base):
        folders.sort()
        for file_name in sorted(files):
            if not file_name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder_path, file_name)
            shown = os.path.relpath(path, root).replace("\\", "/")
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                name = match.group(1) or match.group(2)
                folder = included_folder(root, folder_path, name, top_folders)
                if folder is None or folder == layer:
                    continue
                if folder not in LAYERS:
                    findings.append(f"{shown}:{number}: includes {name}, from {folder}/, "
                                    f"which is no library folder")
                elif LAYERS.index(folder) > rank:
                    findings.append(f"{shown}:{number}: includes {name}, but {folder}/ "
                                    f"comes after {layer}/")
    return findings


def check_build_file(root, layer, rank):
    """The folder's CMakeLists.txt names no later folder outside comments."""
    path = os.path.join(root, layer, "CMakeLists.txt")
    if not os.path.exists(path):
        return []
    later = LAYERS[rank + 1:]
    if not later:
        return []
    word = re.compile(r"(?<![\w-])(" + "|".join(later) + r")(?![\w-])")
    findings = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f.read().splitlines(), 1):
            code = line.split("#", 1)[0]
            for match in word.finditer(code):
                findings.append(f"{layer}/CMakeLists.txt:{number}: names {match.group(1)}, "
                                f"which comes after {layer}/")
    return findings


def main():
    if len(sys.argv) > 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = os.path.abspath(sys.argv[1] if len(sys.argv) == 2
                           else os.path.join(os.path.dirname(__file__), ".."))
    top_folders = {name for name in os.listdir(root)
                   if os.path.isdir(os.path.join(root, name))}
    missing = [layer for layer in LAYERS if layer not in top_folders]
    if missing:
        print(f"check-include-order: no folder {', '.join(missing)} in {root}",
              file=sys.stderr)
        return 2
    findings = []
    for rank, layer in enumerate(LAYERS):
        findings += check_sources(root, layer, rank, top_folders)
        findings += check_build_file(root, layer, rank)
    for finding in findings:
        print(finding)
    print(f"check-include-order: {len(findings)} finding(s) in {', '.join(LAYERS)}")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
