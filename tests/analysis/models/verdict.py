"""The models tests' ending: each failure on a line of its own, then passed or FAILED."""


def verdict(name, failures):
    """Prints the failures under the test's name; the exit status (1 when any failed)."""
    for f in failures:
        print(f"{name}: {f}")
    print(f"{name}: " + ("passed" if not failures else "FAILED"))
    return 1 if failures else 0
