"""Runs a checker script and judges the run against the findings a case expects.

Imported by the tests of the checkers (imports_checker_test.py,
include_order_checker_test.py), which run from this folder.
"""
import re
import subprocess
import sys


def run_checker(checker, args, summary):
    """Runs the Python script checker with args: its exit code, its findings
    (the lines of its output but its summary, which starts with summary) and
    its whole output."""
    result = subprocess.run([sys.executable, checker] + args, capture_output=True, text=True)
    findings = [line for line in result.stdout.splitlines() if not line.startswith(summary)]
    return result.returncode, findings, result.stdout + result.stderr


def judge(name, code, findings, output, status, patterns):
    """True when the run gave exit code status and one finding per pattern,
    each matching its pattern, and nothing more; prints the verdict, and on
    a failure what was wrong and the checker's whole output."""
    problems = []
    if code != status:
        problems.append(f"exit code {code}, expected {status}")
    unmatched = list(findings)
    for pattern in patterns:
        hit = next((f for f in unmatched if re.search(pattern, f)), None)
        if hit is None:
            problems.append(f"no finding matches {pattern!r}")
        else:
            unmatched.remove(hit)
    for finding in unmatched:
        problems.append(f"unexpected finding: {finding}")
    if problems:
        print(f"FAIL {name}:")
        for problem in problems:
            print(f"  {problem}")
        print("  checker output:\n    " + output.replace("\n", "\n    "))
        return False
    print(f"ok   {name}")
    return True
