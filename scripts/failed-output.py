#!/usr/bin/env python3
"""failed-output.py <ctest Testing/Temporary folder>: prints the last lines of each failed
test's output, read from ctest's LastTest.log, for the tail of a CI log."""
import os
import re
import sys

KEEP = 40
# A CI log is often read by its last dozen lines: the failures' own words go last, briefly.
BRIEF_LINES = 12

def failures(output):
    """The assertion reports of a GoogleTest output: each "file:line: Failure" line and the
    three lines after it, or a crash's or time-out's last line where there is none."""
    found = []
    for i, line in enumerate(output):
        if line.endswith(": Failure"):
            found.extend(l.strip()[:160] for l in output[i:i + 4])
    return found

def main() -> int:
    folder = sys.argv[1]
    try:
        with open(os.path.join(folder, "LastTestsFailed.log"), encoding="utf-8", errors="replace") as f:
            failed = [line.strip().split(":", 1)[1] for line in f if ":" in line]
        with open(os.path.join(folder, "LastTest.log"), encoding="utf-8", errors="replace") as f:
            log = f.read()
    except OSError as e:
        print(f"== no ctest logs to read: {e}")
        return 0
    brief = []
    for name in failed:
        # One test's block: its "Output:" rule, the output, the closing rule and its verdict.
        m = re.search(r'^"' + re.escape(name) + r'" start time:.*?\nOutput:\n-+\n(.*?)\n-+\nTest (?:Failed|Passed)',
                      log, re.S | re.M)
        print(f"== output of failed test {name} (last {KEEP} lines)")
        if m is None:
            print("   (not in LastTest.log)")
            continue
        output = m.group(1).split("<end of output>", 1)[0].rstrip().splitlines()
        for line in output[-KEEP:]:
            print("   " + line[:300])
        why = failures(output) or [l.strip()[:160] for l in output[-2:]]
        brief.append((f"{name}: " + " | ".join(why))[:700])
    if brief:
        print("== why, in brief")
        for line in brief[:BRIEF_LINES]:
            print(line)
    return 0

if __name__ == "__main__":
    sys.exit(main())
