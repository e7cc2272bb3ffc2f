#!/usr/bin/env bash
# The built VST3 in a real Ardour 7.3 session (Debian 12's "ardour" package), headless on its
# "None (Dummy)" backend: for a mono and a stereo track it installs and scans the plug-in, puts
# generated test audio into a take, exports the track without and with the plug-in (at its
# default settings the export must be the track's audio, Ardour compensating the latency the
# plug-in reports), saves, reopens and saves again (the plug-in's state chunk must not change).
# Each track runs with strict I/O on (Ardour's default) and off ("-loose"). With it off Ardour
# gives the track all 14 of the plug-in's outputs and its panner for 14 inputs to 2 outputs
# folds them into the master's left. Ardour does that to any plug-in with these buses: there a
# stereo track's export must equal the same session's with a plain JUCE pass-through of the
# same buses in the plug-in's place (the scanner tests' KV6TestSynth in its "passthrough"
# mode: the input on "Main Mix", the lanes silent) ("panned"). With the track's panner
# bypassed Ardour copies the track's first outputs, the plug-in's "Main Mix", to its two ports
# as they are, so there the export must be the track's own with its panner bypassed (a mono
# track's on both sides at full level) ("export"): that fails whenever the main output is wrong.
# Not part of CI: installing Ardour and running it does not fit the CI's time. Install it with
#   apt-get install ardour sox
# Usage: scripts/ardour-check.sh [--keep]   (KV6_BUILD_DIR names the build folder, default build)
#   --keep   keep the work folder (its path is printed) instead of removing it
# Prints "<track> <step>: PASS|FAIL ..." lines; exit 0 when all pass, 1 when one fails, 2 when
# Ardour, sox or the built bundle is missing.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo="$(pwd)"
build="${KV6_BUILD_DIR:-build}"
keep=0
[ "${1:-}" = "--keep" ] && keep=1
for tool in ardour7-lua ardour7-export sox python3; do
  command -v "$tool" > /dev/null || { echo "ardour-check: $tool not found (apt-get install ardour sox)" >&2; exit 2; }
done
scanner=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$scanner" ] || { echo "ardour-check: $scanner not found" >&2; exit 2; }
[ -d "$build/bin/Kolvaren 6.vst3" ] || { echo "ardour-check: no $build/bin/Kolvaren 6.vst3 (build first)" >&2; exit 2; }
passthrough="$build/tests/scanner/fixtures/KV6TestSynth.vst3"
[ -d "$passthrough" ] || { echo "ardour-check: no $passthrough (cmake --build $build --target KV6TestSynth_VST3)" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/kv6-ardour.XXXXXX")"
failures=0
report() { # report TRACK STEP PASS|FAIL DETAIL
  echo "$1 $2: $3 $4"
  [ "$3" = PASS ] || failures=$((failures + 1))
}

# Ardour's settings, caches and the plug-in folder in a home of the check's own.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export XDG_DATA_HOME="$work/home/.local/share"
# No display: JUCE takes ":0.0" when DISPLAY is unset, and a display server there (anyone's)
# would tie the plug-in's life to it.
export DISPLAY=:none
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
KV6_BUILD_DIR="$build" scripts/install-vst3.sh --dest "$HOME/.vst3" > "$work/install.log" 2>&1
cp -a "$passthrough" "$HOME/.vst3/"
# The pass-through's layout is picked when an instance is made, in the scanner as in Ardour.
export KV6_TESTSYNTH_MODE=passthrough
bundle="$HOME/.vst3/Kolvaren 6.vst3"
# Ardour trusts its scan cache only when it is newer than the bundle in whole seconds.
sleep 2
for scanned in "$bundle:Kolvaren 6" "$HOME/.vst3/KV6TestSynth.vst3:KV6TestSynth"; do
  if LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 "$scanner" -f "${scanned%%:*}" > "$work/scan.log" 2>&1 &&
     grep -q "Found Plugin: ${scanned##*:}" "$work/scan.log"; then
    report all "scan ${scanned##*:}" PASS ""
  else
    report all "scan ${scanned##*:}" FAIL "$(tail -3 "$work/scan.log" | tr '\n' ' ')"
  fi
done

lua() { # lua SESSION_DIR NAME STEP [VAR=VALUE...] -> its output
  local dir="$1" name="$2" step="$3"
  shift 3
  env KV6_DIR="$dir" KV6_NAME="$name" KV6_STEP="$step" "$@" timeout 300 ardour7-lua "$repo/scripts/ardour/session.lua" 2>&1
}
value() { grep -m1 "^KV6 $1=" | sed "s/^KV6 $1=//"; }
# ardour7-export 7.3 now and then aborts after writing its file, or hangs waiting for its
# butler before it starts (an export takes seconds), also without any plug-in.
export_session() { # export_session SESSION_DIR NAME OUT
  local attempt
  for attempt in 1 2 3; do
    rm -f "$3"
    timeout 180 ardour7-export -b 24 -o "$3" "$1" "$2" > "$3.log" 2>&1 && [ -s "$3" ] && return 0
  done
  return 1
}
# The track's panner bypassed (saved), then exported.
unpanned_export() { # unpanned_export SESSION_DIR NAME OUT
  local out
  out=$(lua "$1" "$2" unpan)
  [ "$(echo "$out" | value panner_bypassed)" = true ] && [ "$(echo "$out" | value save)" = 0 ] &&
    export_session "$1" "$2" "$3"
}
# Whether an export is another file's audio: the largest sample of their difference at most
# 1e-6 (bit-identical in 24 bits), the other file not silent.
same_audio() { # same_audio TRACK STEP EXPORT REFERENCE WHAT
  local diff rms
  diff=$(sox -V1 -m -v 1 "$3" -v -1 "$4" -n stat 2>&1 | awk '/^Maximum amplitude/ {print $3}')
  rms=$(sox -V1 "$4" -n stat 2>&1 | awk '/^RMS +amplitude/ {print $3}')
  if python3 -c "import sys; d, r = map(float, sys.argv[1:]); sys.exit(0 if d <= 1e-6 and r > 1e-4 else 1)" "$diff" "$rms"; then
    report "$1" "$2" PASS "$5 (largest difference $diff, rms $rms)"
  else
    report "$1" "$2" FAIL "largest difference $diff from $5 (rms $rms)"
  fi
}

for strict in 1 0; do
for channels in 1 2; do
  track=$([ "$channels" = 1 ] && echo mono || echo stereo)
  [ "$strict" = 1 ] || track="$track-loose"
  name="kv6$(echo "$track" | tr -d -)"
  dir="$work/$name"
  out=$(lua "$dir" "$name" take KV6_CHANNELS="$channels" KV6_SECONDS=6 KV6_STRICT="$strict")
  if [ "$(echo "$out" | value regions)" = 1 ] && [ "$(echo "$out" | value track_inputs)" = "$channels" ] &&
     [ "$(echo "$out" | value strict_io)" = "$([ "$strict" = 1 ] && echo true || echo false)" ]; then
    report "$track" take PASS ""
  else
    report "$track" take FAIL "$(echo "$out" | tail -3 | tr '\n' ' ')"
    continue
  fi
  # The test audio, written over the take: short bursts of noise on the left (or only) side,
  # of a falling tone on the right, at the take's length, rate and encoding. It starts after
  # a quarter second: Ardour 7.3 activates the plug-in again in the first cycles of an export
  # (when it enables the buses), which empties a plug-in's delay, so an export's first
  # latency's worth (80 ms here) is silence whatever the plug-in does.
  files=("$dir/interchange/$name/audiofiles/"*.wav)
  frames=$(soxi -V1 -s "${files[0]}")
  for f in "${files[@]}"; do
    case "$f" in
      *%R.wav) sound=(synth 0.12 sine 180-60 fade q 0.002 0.12 0.1) ;;
      *) sound=(synth 0.08 pinknoise fade q 0.001 0.08 0.07) ;;
    esac
    sox -V1 -n -r 48000 -c 1 -b 32 -e floating-point "$f.new.wav" "${sound[@]}" gain -6 pad 0.05 0.13 repeat 40 \
      pad 0.25 "${frames}s" trim 0 "${frames}s" && mv "$f.new.wav" "$f"
  done
  rm -f "$dir"/peaks/*
  export_session "$dir" "$name" "$work/$track-dry.wav" || report "$track" export-dry FAIL "see $work/$track-dry.wav.log"
  if [ "$strict" = 0 ]; then
    # The track's own export with its panner bypassed, from a copy of the session; for a
    # stereo track also the same copy with the JUCE pass-through in the plug-in's place. (On a
    # mono track Ardour 7.3 arranges the input bus mono but passes it two channels, which
    # plain JUCE 7.0.5 answers with silence; Kolvaren 6 takes the arranged first channel.)
    reference="$work/reference/$name"
    mkdir -p "$work/reference" && cp -a "$dir" "$reference"
    unpanned_export "$reference" "$name" "$work/$track-dry-unpanned.wav" ||
      report "$track" export-dry FAIL "panner bypassed: see $work/$track-dry-unpanned.wav.log"
    if [ "$channels" = 2 ]; then
      out=$(lua "$reference" "$name" insert KV6_PLUGIN=passthrough)
      if [ "$(echo "$out" | value plugin)" != ok ] || [ "$(echo "$out" | value plugin_outputs)" != 14 ] ||
         ! lua "$reference" "$name" pan > /dev/null || ! export_session "$reference" "$name" "$work/$track-reference.wav"; then
        report "$track" reference FAIL "the pass-through: $(echo "$out" | tail -3 | tr '\n' ' ')"
      else
        report "$track" reference PASS "the pass-through's outputs $(echo "$out" | value plugin_outputs)"
      fi
    fi
  fi
  out=$(lua "$dir" "$name" insert)
  if [ "$(echo "$out" | value plugin)" = ok ] && [ "$(echo "$out" | value save)" = 0 ]; then
    report "$track" insert PASS "plug-in inputs $(echo "$out" | value plugin_inputs), outputs $(echo "$out" | value plugin_outputs)"
  else
    report "$track" insert FAIL "$(echo "$out" | tail -3 | tr '\n' ' ')"
    continue
  fi
  cp "$dir/$name.ardour" "$work/$track-saved.ardour"
  if ! export_session "$dir" "$name" "$work/$track-wet.wav"; then
    report "$track" export FAIL "see $work/$track-wet.wav.log"
  elif [ "$strict" = 1 ]; then
    same_audio "$track" export "$work/$track-wet.wav" "$work/$track-dry.wav" "the track's audio"
  else
    [ "$channels" = 2 ] && same_audio "$track" panned "$work/$track-wet.wav" "$work/$track-reference.wav" "the pass-through's export"
    if unpanned_export "$dir" "$name" "$work/$track-unpanned.wav"; then
      same_audio "$track" export "$work/$track-unpanned.wav" "$work/$track-dry-unpanned.wav" "the track's audio, panner bypassed"
    else
      report "$track" export FAIL "panner bypassed: see $work/$track-unpanned.wav.log"
    fi
  fi
  out=$(lua "$dir" "$name" reopen)
  chunks=$(python3 - "$work/$track-saved.ardour" "$dir/$name-reopened.ardour" << 'EOF'
import re, sys
def chunk(path):
    try:
        text = open(path).read()
    except OSError:
        return ""
    m = re.search(r'<Processor [^>]*name="Kolvaren 6".*?<chunk>([^<]*)</chunk>', text, re.S)
    return m.group(1).strip() if m else ""
a, b = chunk(sys.argv[1]), chunk(sys.argv[2])
print("same" if a and a == b else "differ %d %d" % (len(a), len(b)))
EOF
)
  if [ "$chunks" = same ]; then
    report "$track" reopen PASS "the plug-in's state chunk is unchanged"
  else
    report "$track" reopen FAIL "state chunks: $chunks"
  fi
done
done

if [ "$keep" = 1 ]; then echo "work folder: $work"; else rm -rf "$work"; fi
[ "$failures" = 0 ]
