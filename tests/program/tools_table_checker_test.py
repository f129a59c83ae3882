#!/usr/bin/env python3
"""Shows that tools/check-tools-table.py refuses what it is there to refuse.

Usage: tools_table_checker_test.py CHECKER

Each case writes a small tree in a temporary folder: a top-level README.md
that runs "bash tools/test.sh", and tools/ with a script of each kind the
naming scheme allows (dashed commands, a module that another script
imports, the entry point test.sh, a stand-in in wow64/), each with its row
in tools/README.md (a tree that breaks no rule), then applies the case's
change. The checker must give exactly the findings expected and the exit
code 1 (0 for the trees that break no rule, 2 for a README without table).
"""
import os
import sys
import tempfile

from checker_findings import judge, run_checker

CLEAN_ROWS = [
    ("check-images.py", "judges images", "CTest: `check_images`"),
    ("make-fixture.sh", "makes a fixture", "CTest: `make_fixture`"),
    ("boot_helpers.py", "module: boot helpers", "imported by `check-images.py`"),
    ("test.sh", "runs the suite", "a developer"),
    ("wow64/wine", "stand-in for wine", "on PATH in wow64 mode"),
]
CLEAN_FILES = {
    "check-images.py": "import os\nimport boot_helpers\n",
    "make-fixture.sh": "#!/bin/sh\n",
    "boot_helpers.py": "def helper():\n    pass\n",
    "test.sh": "#!/bin/sh\n",
    "wow64/wine": "#!/bin/sh\n",
}


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        f.write(text)


def readme(rows, heading="## Scripts"):
    lines = ["# tools", "", "## Names", "", "| not | the table | of scripts |",
             "| --- | --- | --- |", "| `ghost.sh` | listed outside the table | nobody |", "",
             heading, "", "| script | what it does | called by |", "| --- | --- | --- |"]
    lines += [f"| `{name}` | {does} | {called_by} |" for name, does, called_by in rows]
    return "\n".join(lines) + "\n"


def make_tree(root, rows, files, heading="## Scripts"):
    write(root, "README.md", "Set-up:\n\n    bash tools/test.sh\n")
    write(root, "tools/README.md", readme(rows, heading))
    for path, text in files.items():
        write(root, f"tools/{path}", text)


def with_row(*row):
    return CLEAN_ROWS + [row]


def with_file(path, text="#!/bin/sh\n"):
    return dict(CLEAN_FILES, **{path: text})


CASES = [
    # (name, rows, files, exit code, finding patterns)
    ("clean tree", CLEAN_ROWS, CLEAN_FILES, 0, []),
    ("Python's caches are no scripts", CLEAN_ROWS,
     with_file("__pycache__/boot_helpers.cpython-311.pyc", "x"), 0, []),
    ("a script without a row", CLEAN_ROWS, with_file("gen-values.py"),
     1, [r"^tools/gen-values\.py: no row in tools/README\.md$"]),
    ("a stand-in without a row", CLEAN_ROWS, with_file("wow64/wineserver"),
     1, [r"^tools/wow64/wineserver: no row"]),
    ("a row without a script", with_row("old-script.sh", "gone", "nobody"), CLEAN_FILES,
     1, [r"^tools/README\.md:\d+: old-script\.sh is no file of tools/$"]),
    ("a second row for one script",
     with_row("make-fixture.sh", "again", "CTest: `make_fixture`"), CLEAN_FILES,
     1, [r"^tools/README\.md:\d+: make-fixture\.sh has a row already \(line \d+\)$"]),
    ("a row that says nothing of its callers",
     CLEAN_ROWS[:1] + [("make-fixture.sh", "makes a fixture", "")] + CLEAN_ROWS[2:],
     CLEAN_FILES, 1, [r"^tools/README\.md:\d+: make-fixture\.sh lacks what it does"]),
    ("a command with underscores that nothing imports",
     with_row("crc_reference.py", "writes CRCs", "CTest: `gen_crc_reference`"),
     with_file("crc_reference.py", "print(1)\n"),
     1, [r"^tools/crc_reference\.py: underscores, but no script of tools/ imports it"]),
    ("a module that a comment names is not imported",
     with_row("lonely_module.py", "helpers", "nobody"),
     dict(with_file("lonely_module.py", ""),
          **{"check-images.py": "import boot_helpers\n# import lonely_module some day\n"}),
     1, [r"^tools/lonely_module\.py: underscores, but no script"]),
    ("a one-word script the README does not run",
     with_row("demo.sh", "a demo", "a developer"), with_file("demo.sh"),
     1, [r"^tools/demo\.sh: breaks the naming scheme"]),
    ("a noun first with an underscore in a shell script",
     with_row("qemu_boot.sh", "boots", "CTest"), with_file("qemu_boot.sh"),
     1, [r"^tools/qemu_boot\.sh: breaks the naming scheme"]),
    ("capitals",
     with_row("Make-Fixture.sh", "makes", "CTest"), with_file("Make-Fixture.sh"),
     1, [r"^tools/Make-Fixture\.sh: breaks the naming scheme"]),
    ("a suffix of no script kind",
     with_row("notes-list.txt", "notes", "nobody"), with_file("notes-list.txt"),
     1, [r"^tools/notes-list\.txt: breaks the naming scheme"]),
]


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    checker = sys.argv[1]
    failed = 0
    for name, rows, files, status, patterns in CASES:
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, rows, files)
            code, findings, output = run_checker(checker, [root], "check-tools-table:")
        if not judge(name, code, findings, output, status, patterns):
            failed += 1
    # Without the section there is no table to judge: a misuse.
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, CLEAN_ROWS, CLEAN_FILES, heading="## Other")
        code, findings, output = run_checker(checker, [root], "check-tools-table:")
    if not judge("a README without the Scripts section", code, findings, output, 2, []):
        failed += 1
    print(f"{failed} case(s) failed" if failed else "every case passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
