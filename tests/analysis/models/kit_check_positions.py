"""kit-check on the shipped kit model against copies of its reference whose first hit is moved:
one sample either way is the rounding of an offset that lands on half a sample and passes;
two samples, or another lane, is a different hit and fails."""
import os
import struct
import subprocess
import sys
import tempfile

tool, model, reference = sys.argv[1:4]
data = open(reference, "rb").read()
_, _, _, _, count = struct.unpack("<4sIIII", data[:20])
first = len(data) - 12 * count
lane, position, velocity = struct.unpack("<fff", data[first:first + 12])

cases = [  # (what, lane, position, passes)
    ("as trained", lane, position, True),
    ("one sample later", lane, position + 1, True),
    ("one sample earlier", lane, position - 1, True),
    ("two samples later", lane, position + 2, False),
    ("another lane", (lane + 1) % 6, position, False),
]
failed = []
with tempfile.TemporaryDirectory() as folder:
    for what, l, p, passes in cases:
        path = os.path.join(folder, "reference.bin")
        with open(path, "wb") as f:
            f.write(data[:first] + struct.pack("<fff", l, p, velocity) + data[first + 12:])
        run = subprocess.run([tool, "kit-check", model, path], capture_output=True, text=True)
        if (run.returncode == 0) != passes:
            failed.append(f"{what}: exit {run.returncode}, wanted {'a pass' if passes else 'a failure'}\n{run.stdout}")
for f in failed:
    print(f)
sys.exit(1 if failed else 0)
