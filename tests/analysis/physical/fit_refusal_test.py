#!/usr/bin/env python3
"""The class-statistics fit refuses inputs that are not what they claim to be.

On a tiny synthetic corpus: a file changed after the manifest was written is refused,
naming the first file whose hash does not match; descriptors measured from another
manifest are refused; the untouched corpus fits.

Usage: fit_refusal_test.py --tool <kv6-physical-tool>
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "..", "tools", "physical-models")


def run(*args):
    return subprocess.run([sys.executable, *args], capture_output=True, text=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    tool = parser.parse_args().tool
    failures = []
    with tempfile.TemporaryDirectory() as work:
        corpus = run(os.path.join(TOOLS, "corpus.py"), "--work", work, "--no-hydrogen",
                     "--synthetic-per-class", "2", "--seed", "3")
        if corpus.returncode != 0:
            sys.exit(corpus.stderr)
        manifest = os.path.join(work, "manifest.tsv")
        descriptors = os.path.join(work, "descriptors.bin")
        subprocess.run([tool, "describe", manifest, work, descriptors], check=True)

        def fit(manifest_path=manifest, descriptors_path=descriptors):
            return run(os.path.join(TOOLS, "fit_class_stats.py"), "--manifest", manifest_path, "--root", work,
                       "--descriptors", descriptors_path, "--tool", tool, "--out", os.path.join(work, "out.inc"))

        ok = fit()
        if ok.returncode != 0:
            failures.append("the untouched corpus was refused: " + ok.stderr.strip())

        # Change the third and fifth files: the third is named.
        lines = [l.split("\t") for l in open(manifest, encoding="utf-8") if not l.startswith("#")]
        changed = [os.path.join(work, lines[i][4], lines[i][0]) for i in (2, 4)]
        originals = [open(p, "rb").read() for p in changed]
        for p, data in zip(changed, originals):
            with open(p, "wb") as f:
                f.write(data[:-1] + bytes([data[-1] ^ 1]))
        refused = fit()
        name = f"{lines[2][4]}/{lines[2][0]}"
        if refused.returncode == 0:
            failures.append("a changed file was accepted")
        elif "hash mismatch: " + name not in refused.stderr or lines[4][0] in refused.stderr:
            failures.append("the refusal does not name the first changed file: " + refused.stderr.strip())
        for p, data in zip(changed, originals):
            with open(p, "wb") as f:
                f.write(data)

        # A missing file is refused by name too.
        os.rename(changed[0], changed[0] + ".moved")
        missing = fit()
        if missing.returncode == 0 or name not in missing.stderr:
            failures.append("a missing file was not named: " + missing.stderr.strip())
        os.rename(changed[0] + ".moved", changed[0])

        # Descriptors of another manifest.
        other = os.path.join(work, "other.tsv")
        shutil.copy(manifest, other)
        with open(other, "a", encoding="utf-8") as f:
            f.write("# a comment changes the manifest's hash\n")
        stale = fit(manifest_path=other)
        if stale.returncode == 0 or "measured from another manifest" not in stale.stderr:
            failures.append("descriptors of another manifest were accepted: " + stale.stderr.strip())

    for f in failures:
        print("FAIL:", f)
    print(f"fit refusals: {4 - len(failures)} of 4 cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
