#!/usr/bin/env python3
"""Checks the table of scripts in tools/README.md against the scripts there.

Usage: check-tools-table.py [ROOT]

Every file under ROOT/tools (but README.md and Python's caches) must have
one row in the table of tools/README.md's "Scripts" section, with what it
does and what calls it, and every row must name a file that exists. Each
name in tools/ itself must follow the naming scheme that README states:
  - lower-case words joined by dashes, with the suffix .sh, .py or .c;
  - or a Python module with underscores that another script of tools/
    imports;
  - or one lower-case word .sh that the top-level README.md runs as
    "bash tools/NAME" (the set-up's entry points).
The stand-ins in tools/wow64/ carry the names of the programs they stand in
for and are only looked up in the table.
ROOT is the source tree (by default the one holding this script).
Prints one line per finding and exits with 1 when there is any, 0 otherwise.
"""
import os
import re
import sys

DASHED = re.compile(r"^[a-z0-9]+(-[a-z0-9]+)+\.(sh|py|c)$")
MODULE = re.compile(r"^[a-z0-9]+(_[a-z0-9]+)+\.py$")
ONE_WORD = re.compile(r"^[a-z0-9]+\.sh$")
ROW = re.compile(r"^\|\s*`([^`]+)`\s*\|([^|]*)\|([^|]*)\|\s*$")


def tool_files(tools):
    """Paths relative to tools/ of every file there, '/' between folders."""
    found = []
    for folder, folders, files in os.walk(tools):
        folders[:] = sorted(f for f in folders if f != "__pycache__")
        for name in sorted(files):
            if name.endswith(".pyc"):
                continue
            relative = os.path.relpath(os.path.join(folder, name), tools).replace("\\", "/")
            if relative != "README.md":
                found.append(relative)
    return found


def table_rows(readme):
    """(line number, name, does, called by) for each row of the Scripts
    section's table; None when the file has no such section."""
    rows = []
    in_section = False
    seen_section = False
    with open(readme, encoding="utf-8") as f:
        for number, line in enumerate(f.read().splitlines(), 1):
            if line.startswith("## "):
                in_section = line.strip() == "## Scripts"
                seen_section |= in_section
                continue
            match = ROW.match(line) if in_section else None
            if match:
                rows.append((number, match.group(1), match.group(2).strip(),
                             match.group(3).strip()))
    return rows if seen_section else None


def imported_modules(tools, files):
    """Names of the modules that the Python scripts of tools/ import."""
    names = set()
    pattern = re.compile(r"^\s*(?:import|from)\s+([A-Za-z_][\w]*)", re.MULTILINE)
    for name in files:
        if "/" in name or not name.endswith(".py"):
            continue
        with open(os.path.join(tools, name), encoding="utf-8", errors="replace") as f:
            text = f.read()
        names.update(pattern.findall(text))
    return names


def main():
    if len(sys.argv) > 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = os.path.abspath(sys.argv[1] if len(sys.argv) == 2
                           else os.path.join(os.path.dirname(__file__), ".."))
    tools = os.path.join(root, "tools")
    readme = os.path.join(tools, "README.md")
    if not os.path.isfile(readme):
        print(f"check-tools-table: no {readme}", file=sys.stderr)
        return 2
    rows = table_rows(readme)
    if rows is None:
        print(f"check-tools-table: {readme} has no section \"## Scripts\"", file=sys.stderr)
        return 2
    files = tool_files(tools)
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        entry_points = set(re.findall(r"bash tools/([a-z0-9]+\.sh)\b", f.read()))
    modules = imported_modules(tools, files)

    findings = []
    listed = {}
    for number, name, does, called_by in rows:
        if name in listed:
            findings.append(f"tools/README.md:{number}: {name} has a row already "
                            f"(line {listed[name]})")
            continue
        listed[name] = number
        if name not in files:
            findings.append(f"tools/README.md:{number}: {name} is no file of tools/")
        if not does or not called_by:
            findings.append(f"tools/README.md:{number}: {name} lacks what it does "
                            f"or what calls it")
    for name in files:
        if name not in listed:
            findings.append(f"tools/{name}: no row in tools/README.md")
        if "/" in name:
            continue
        if DASHED.match(name):
            continue
        if MODULE.match(name):
            if name[:-3] not in modules:
                findings.append(f"tools/{name}: underscores, but no script of tools/ "
                                f"imports it: name it with dashes")
            continue
        if ONE_WORD.match(name) and name in entry_points:
            continue
        findings.append(f"tools/{name}: breaks the naming scheme of tools/README.md")
    for finding in findings:
        print(finding)
    print(f"check-tools-table: {len(findings)} finding(s), {len(files)} file(s), "
          f"{len(rows)} row(s)")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
