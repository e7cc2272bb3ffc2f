#!/usr/bin/env python3
"""Compares two generated class-statistics tables value by value.

The fit's numbers come from FFTs whose last bits depend on the processor's vector kernels,
so two machines may differ there: every number must agree within a relative 1e-7 (or an
absolute 1e-12 near zero), and every other token exactly. Comment lines are skipped.
Exit 0 when they agree, 1 with the first difference printed otherwise.
"""
import re
import sys

NUMBER = re.compile(r'^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$')


def tokens(path):
    out = []
    with open(path) as f:
        for n, line in enumerate(f, 1):
            if line.lstrip().startswith('//'):
                continue
            for t in re.split(r'[\s,]+', line.strip()):
                if t:
                    out.append((n, t))
    return out


def main():
    a, b = tokens(sys.argv[1]), tokens(sys.argv[2])
    if len(a) != len(b):
        print(f'{len(a)} tokens against {len(b)}')
        return 1
    for (la, ta), (lb, tb) in zip(a, b):
        if NUMBER.match(ta) and NUMBER.match(tb):
            x, y = float(ta), float(tb)
            if abs(x - y) > max(1e-12, 1e-7 * max(abs(x), abs(y))):
                print(f'line {la}: {ta} against {tb}')
                return 1
        elif ta != tb:
            print(f'line {la}: {ta!r} against {tb!r}')
            return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
