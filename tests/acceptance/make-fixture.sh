#!/usr/bin/env bash
# The new user's drum recording, made by sox from one snare sample of a starter-kit drumkit:
# 10 s, stereo, 24-bit, 48 kHz, the sample at eight planted frames, unevenly spaced, at gains
# from -12 to 0 dB, silence between (right 1 dB below left). Used by new-user.sh and by the
# VST3 battery's new-user test, so both play the same take.
#
#   make-fixture.sh SAMPLE FOLDER
#
# Writes FOLDER/"Snare Take.wav" and FOLDER/planted.txt (one "frame gain-dB" line per hit).
set -uo pipefail

frames=(12011 64837 125759 180013 242891 298557 357133 410881)
gains=(-6 -12 0 -3 -9 -1.5 -10.5 -4.5)
fixture_frames=480000

source_sample="${1:?usage: make-fixture.sh SAMPLE FOLDER}"
f="${2:?usage: make-fixture.sh SAMPLE FOLDER}"
[ -f "$source_sample" ] || { echo "make-fixture: no sample $source_sample (package hydrogen-drumkits)" >&2; exit 1; }
mkdir -p "$f" || exit 1
args=()
sox -D "$source_sample" -r 48000 -b 32 -e floating-point "$f/hit.wav" rate -v 48000 || exit 1
for i in "${!frames[@]}"; do
  sox -D "$f/hit.wav" -c 2 "$f/hit$i.wav" remix 1 1v0.8913 gain "${gains[$i]}" pad "${frames[$i]}s" || exit 1
  args+=(-v 1 "$f/hit$i.wav")
done
# Silence after the last hit, to the fixture's length.
tail=$(( fixture_frames - ${frames[-1]} - $(soxi -s "$f/hit.wav") ))
sox -D -m "${args[@]}" -b 24 "$f/Snare Take.wav" pad 0 "${tail}s" || exit 1
[ "$(soxi -s "$f/Snare Take.wav")" -eq "$fixture_frames" ] || exit 1
rm -f "$f"/hit*.wav
{
  echo "# planted hits of Snare Take.wav: frame gain-dB (left; right 1 dB lower)"
  for i in "${!frames[@]}"; do echo "${frames[$i]} ${gains[$i]}"; done
} > "$f/planted.txt"
