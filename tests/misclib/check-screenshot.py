#!/usr/bin/env python3
"""Judges a screenshot of a dialog test: a PNG of the whole virtual screen
that shows something, not the empty screen.

Usage: check-screenshot.py FILE

ImageMagick's identify reads the picture: it must be 1024 x 768 and hold
more than a few colours (an empty Xvfb screen has one; a dialog with text,
frames and controls has many more).
"""
import subprocess
import sys


def main():
    path = sys.argv[1]
    out = subprocess.run(["identify", "-format", "%m %w %h %k", path],
                         capture_output=True, text=True)
    if out.returncode != 0:
        print(f"{path}: identify failed: {out.stderr.strip()}")
        return 1
    kind, width, height, colours = out.stdout.split()
    problems = []
    if kind != "PNG":
        problems.append(f"not a PNG but {kind}")
    if (int(width), int(height)) != (1024, 768):
        problems.append(f"size {width}x{height}, not the screen's 1024x768")
    if int(colours) < 8:
        problems.append(f"only {colours} colours: nothing is shown")
    for p in problems:
        print(f"{path}: {p}")
    if not problems:
        print(f"{path}: {kind} {width}x{height} with {colours} colours")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
