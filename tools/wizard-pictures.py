#!/usr/bin/env python3
"""The README's pictures of the wizard, from the screenshots its tests take.

Usage:
  wizard-pictures.py update README SHOTS DOCS   crops every screenshot the
                                                README shows into DOCS
  wizard-pictures.py check README SHOTS DOCS    fails unless every picture the
                                                README shows is the sheet of
                                                this run's screenshot

The tests leave SHOTS/wizard-NAME.png, pictures of the whole virtual screen
with the sheet at its top left; the README shows docs/wizard/NAME.png, the
sheet's area of it. The check compares the pixels with ImageMagick: a
picture of another page, another text or another layout differs in far more
pixels than the few that may change from run to run (the progress bar's
position, a focus mark), which the check allows.
"""

import os
import re
import subprocess
import sys
import tempfile

SHEET = "582x384+0+0"
# Pixels allowed to differ after a fuzz of 10 %: the progress bar moves by
# some hundreds; one changed word of a page's text changes about a thousand.
ALLOWED = {"progress": 10000}
DEFAULT_ALLOWED = 200


def readme_pictures(readme):
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    return re.findall(r"!\[[^\]]*\]\(docs/wizard/([A-Za-z0-9-]+)\.png\)", text)


def crop(source, target):
    subprocess.run(["convert", source, "-crop", SHEET, "+repage", target], check=True)


def differing_pixels(a, b):
    run = subprocess.run(["compare", "-metric", "AE", "-fuzz", "10%", a, b, "null:"],
                         capture_output=True, text=True)
    if run.returncode not in (0, 1):
        raise RuntimeError(run.stderr.strip())
    return int(float(run.stderr.split()[0]))


def main(argv):
    if len(argv) != 5 or argv[1] not in ("update", "check"):
        print(__doc__, file=sys.stderr)
        return 2
    mode, readme, shots, docs = argv[1:]
    names = readme_pictures(readme)
    if not names:
        print("the README shows no picture of the wizard", file=sys.stderr)
        return 1
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for name in names:
            shot = os.path.join(shots, f"wizard-{name}.png")
            if not os.path.exists(shot):
                failures.append(f"{name}: no screenshot {shot}")
                continue
            if mode == "update":
                crop(shot, os.path.join(docs, f"{name}.png"))
                print(f"{name}: updated")
                continue
            shown = os.path.join(docs, f"{name}.png")
            if not os.path.exists(shown):
                failures.append(f"{name}: the README shows {shown}, which does not exist")
                continue
            fresh = os.path.join(scratch, f"{name}.png")
            crop(shot, fresh)
            count = differing_pixels(fresh, shown)
            allowed = ALLOWED.get(name, DEFAULT_ALLOWED)
            if count > allowed:
                failures.append(f"{name}: {count} pixels differ from this run's screenshot "
                                f"(at most {allowed}); tools/wizard-pictures.py update renews it")
            else:
                print(f"{name}: {count} pixels differ")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
