#!/usr/bin/env python3
"""Shows that tools/check-include-order.py refuses what it is there to refuse.

Usage: include_order_checker_test.py CHECKER

Each case writes a small tree in a temporary folder: the six library folders
with one header each, every folder including the headers of all folders
before it (a tree that breaks no rule), plus the case's change. The checker
must give exactly the findings expected and the exit code 1 (0 for the trees
that break no rule).
"""
import os
import sys
import tempfile

from checker_findings import judge, run_checker

LAYERS = ["base", "platform", "fsimage", "misclib", "crashreport", "mediacreator"]


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        f.write(text)


def clean_tree(root):
    """Each folder's unit includes its own header, the system's and the
    headers of every folder before it, and links the folders before it."""
    for rank, layer in enumerate(LAYERS):
        write(root, f"{layer}/{layer}_unit.h", "#pragma once\n#include <stdint.h>\n")
        lines = [f'#include "{layer}/{layer}_unit.h"', "#include <windows.h>",
                 '#include <gtest/gtest.h>', '#include "local.h"']
        lines += [f'#include "{lower}/{lower}_unit.h"' for lower in LAYERS[:rank]]
        write(root, f"{layer}/local.h", "#pragma once\n")
        write(root, f"{layer}/{layer}_unit.cpp", "\n".join(lines) + "\n")
        links = " ".join(LAYERS[:rank])
        write(root, f"{layer}/CMakeLists.txt",
              f"# Uses every folder before it; {LAYERS[-1]} comes last.\n"
              f"sv_add_subsystem({layer} SOURCES {layer}_unit.cpp LINKS {links})\n")
    # Folders outside the order include what they like.
    write(root, "tests/base/unit_test.cpp",
          "".join(f'#include "{layer}/{layer}_unit.h"\n' for layer in LAYERS))
    write(root, "cmake/xpcompat/tickcount64.cpp", '#include "mediacreator/mediacreator_unit.h"\n')
    write(root, "tools/helper.c", '#include "mediacreator/mediacreator_unit.h"\n')


CASES = [
    # (name, {path: text appended}, exit code, finding patterns)
    ("clean tree", {}, 0, []),
    ("base includes platform, as the text service's lock did",
     {"base/restext.cpp": '#include "base/base_unit.h"\n#include "platform/critsect.h"\n'},
     1, [r"^base/restext\.cpp:2: includes platform/critsect\.h, but platform/ comes after base/$"]),
    ("fsimage includes mediacreator",
     {"fsimage/fsimage_unit.cpp": '#include "mediacreator/mediacreator_unit.h"\n'},
     1, [r"^fsimage/fsimage_unit\.cpp:\d+: includes mediacreator/mediacreator_unit\.h, "
         r"but mediacreator/ comes after fsimage/$"]),
    ("misclib includes crashreport in angle brackets, with spaces after the hash",
     {"misclib/misclib_unit.h": "#  include <crashreport/crashreport_unit.h>\n"},
     1, [r"^misclib/misclib_unit\.h:3: includes crashreport/crashreport_unit\.h, "
         r"but crashreport/ comes after misclib/$"]),
    ("platform reaches fsimage through a relative path",
     {"platform/sub/deep.cpp": '#include "../../fsimage/fsimage_unit.h"\n'},
     1, [r"^platform/sub/deep\.cpp:1: includes \.\./\.\./fsimage/fsimage_unit\.h, "
         r"but fsimage/ comes after platform/$"]),
    ("a header of a subfolder reached relatively stays in its folder",
     {"platform/sub/deep.cpp": '#include "../platform_unit.h"\n'}, 0, []),
    ("a library includes a test helper",
     {"crashreport/crashreport_unit.cpp": '#include "tests/support/fake.h"\n'},
     1, [r"^crashreport/crashreport_unit\.cpp:\d+: includes tests/support/fake\.h, "
         r"from tests/, which is no library folder$"]),
    ("each wrong include of a file is its own finding",
     {"base/base_unit.cpp": '#include "platform/platform_unit.h"\n'
                            '#include "mediacreator/mediacreator_unit.h"\n'},
     1, [r"^base/base_unit\.cpp:5: includes platform/",
         r"^base/base_unit\.cpp:6: includes mediacreator/"]),
    ("base links platform",
     {"base/CMakeLists.txt": "target_link_libraries(base PUBLIC platform)\n"},
     1, [r"^base/CMakeLists\.txt:3: names platform, which comes after base/$"]),
    ("fsimage builds a source of mediacreator",
     {"fsimage/CMakeLists.txt":
      "target_sources(fsimage PRIVATE ${CMAKE_SOURCE_DIR}/mediacreator/x.cpp)\n"},
     1, [r"^fsimage/CMakeLists\.txt:3: names mediacreator, which comes after fsimage/$"]),
    ("names that only contain a later folder's name are no finding",
     {"base/CMakeLists.txt": "# platform in a comment\nset(svmediacreator_name x)\n"
                             "set(platform-like y)\n"}, 0, []),
    ("an include in a line comment is no include",
     {"base/base_unit.h": '// #include "platform/platform_unit.h" stays a comment\n'}, 0, []),
]


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    checker = sys.argv[1]
    failed = 0
    for name, additions, status, patterns in CASES:
        with tempfile.TemporaryDirectory() as root:
            clean_tree(root)
            for path, text in additions.items():
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "a", encoding="utf-8") as f:
                    f.write(text)
            code, findings, output = run_checker(checker, [root], "check-include-order:")
        if not judge(name, code, findings, output, status, patterns):
            failed += 1
    # A tree without one of the folders is a misuse, not a clean tree.
    with tempfile.TemporaryDirectory() as root:
        clean_tree(root)
        os.rename(os.path.join(root, "misclib"), os.path.join(root, "misc"))
        code, _, output = run_checker(checker, [root], "check-include-order:")
        if code != 2 or "no folder misclib" not in output:
            failed += 1
            print(f"FAIL a missing folder: exit code {code}\n    {output}")
        else:
            print("ok   a missing folder")
    print(f"{failed} case(s) failed" if failed else "every case passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
