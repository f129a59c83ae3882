"""What the host-side readers of the crash tests share: the findings they
collect and the Windows form of a host path."""

import os

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")
