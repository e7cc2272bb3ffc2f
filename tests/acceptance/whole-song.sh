#!/usr/bin/env bash
# A whole song, from load to export, on the real standalone application, as a new user does it
# with what the product can do: in DRUM mode a loaded recording is the input lane's, a close mic.
# song.py generates a 3-minute song at 48 kHz (kick, snare, hat, toms, ride and crash of one
# starter-kit drumkit, each close mic hearing the others 22 dB down, hit times known); the take
# is its snare close mic (the snare's hits, the other drums in it as bleed), and later its kick
# mic and a ghost-note snare mic. Every lane gets a starter kit of another drumkit: the input
# lane's plays, the other five stay parked.
#
#   tests/acceptance/whole-song.sh BUILD_DIR [A|BC]
#
# With A or BC only those phases run (CTest runs the two side by side, each with its own
# folder, display and JACK server: A plays in real time and leaves its cores mostly idle, BC
# and the phases after it (E, D, G, H) export offline); without, all of them.
#
#   A  a fresh home: LOAD the snare mic; the snare lane's kit from its card in Drum mode, the
#      other lanes' in the Kit view (the only place that shows them): on the way, Kit mode says
#      its separation model is not installed, and without it only the input lane is routed
#      (its kit at its hits, the other five silent: checked once, here, on 5 s); back in
#      Drum mode Play the whole take while jack_rec records the output; EXPORT the WAV; drag
#      the MIDI page's chip and take the file it carries
#   B  another fresh home: the six kits first, then LOAD, EXPORT, the MIDI file
#   E  B's window: a hit removed (its marker clicked, Delete), EXPORT and the MIDI file again
#   C  B's home, the application started again: the kits come back, the recording does not
#      (the saved state keeps no path to it): the detail lane says "Play to capture waveform"
#      and EXPORT is greyed; LOAD the take again: the restored map is kept (event 0x0A0C),
#      and EXPORT and the MIDI file are E's byte for byte (notes for the MIDI file)
#   D  C's window: the threshold line dragged down on the screen: the markers it adds in the
#      lane's view, the export and the MIDI file hold the same hits (song.py agree)
#   R  D's home, the application started again: LOAD the take, EXPORT: D's export byte for byte
#   G  R's window: LOAD the ghost take (a snare mic with ghost notes 20 dB under its backbeats
#      and flams, hi-hat bleed 24 dB under): its MIDI file's recall of ghosts and main strokes
#   H  R's window: LOAD the song's kick mic (onto the snare lane, the input lane), then a kick
#      kit from MATCH's KICK group: the lane, note 36 and the replaced kicks' timing by where
#      their sound starts (a slow-rising kick, median |error| at most 0.5 ms)
# Every recording, WAV and MIDI file of A and B is checked over the whole 3 minutes by song.py:
# at every planted snare hit the snare kit's sample (correlation >= 0.9 within +-1 ms of the
# hit), no kit sample of any lane where no hit of its drum was planted (the bleed hits
# included), one MIDI note per snare hit within 1 ms and none elsewhere. song.py first checks
# its own yardstick on what a right replacement gives (step 0). Checks that fail on a known
# fault of the product are listed in known-failures.txt (KNOWN FAILURE).
#
# Cost: the take is played once in real time (about 3 min 10 s: JACK's dummy backend runs at
# the wall clock) and Kit mode 5 s; the exports are offline, the four starts, twelve kit
# loads and the analyses some minutes more, the checks a few seconds a file.
#
# Built on new-user.sh's helpers (lib.sh): the virtual display and JACK server of its own,
# scripts/run.sh, xdotool on geometry.txt's rectangles, waits that poll a log line, a window, a
# file or a pixel with a time limit, a screenshot of every step in BUILD_DIR/acceptance/
# whole-song/shots. Exit status 0 when every check passed.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="$(cd "${1:?usage: whole-song.sh BUILD_DIR [A|BC]}" && pwd)"
phases="${2:-ABC}"
case "$phases" in ABC|A|BC) ;; *) echo "whole-song: phases are A, BC or none (all), not $phases" >&2; exit 2 ;; esac
work="$build/acceptance/whole-song${2:+-$2}"
shots="$work/shots"
tag="whole-song${2:+-$2}"
python=/usr/bin/python3   # Debian's, with python3-numpy and python3-mido

for tool in Xvfb:xvfb xdotool:xdotool import:imagemagick sox:sox jackd:jackd2 jack_lsp:jackd2 jack_rec:jackd2 $python:python3-numpy; do
  if ! command -v "${tool%%:*}" >/dev/null 2>&1; then
    echo "whole-song: ${tool%%:*} is missing: install the Debian package ${tool##*:} (scripts/setup.sh does)" >&2
    exit 1
  fi
done
$python -c 'import numpy, mido' 2>/dev/null || { echo "whole-song: $python lacks numpy or mido (packages python3-numpy, python3-mido)" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$shots" "$work/fixture" "$work/exports" "$work/run"
chmod 700 "$work/run"
unset WAYLAND_DISPLAY
# use_home <name>: a home of its own, as a new user has, its diagnostic log opted in.
use_home() {
  local h="$work/home-$1"
  mkdir -p "$h/Desktop/kolvaren" "$h/tmp"
  export HOME="$h" XDG_CONFIG_HOME="$h/.config" XDG_DATA_HOME="$h/.local/share" XDG_STATE_HOME="$h/.local/state"
  export XDG_CACHE_HOME="$h/.cache" XDG_RUNTIME_DIR="$work/run" TMPDIR="$h/tmp"
  log="$HOME/Desktop/kolvaren/kolvaren.log"
  kits="$XDG_DATA_HOME/QuilloryLabs/Kolvaren6/Zem Files/Starter kits"
}
use_home A
# known-failures.txt names the checks that fail on a known fault of the product.
source "$here/lib.sh"

# --- the take and the kits --------------------------------------------------------------------
drumkits="$(dpkg -L hydrogen-drumkits 2>/dev/null | grep -m 1 '/drumkits$' || true)"
take="$work/fixture/Snare Mic.wav"  # the song is "Song Take.wav" beside it
kick_take="$work/fixture/Kick Mic.wav"
ghost_take="$work/fixture/Ghost Mic.wav"
declare -A take_of=([snare]="$take" [kick]="$kick_take")
planted="$work/fixture/planted.txt"
# The kick mic's kicks by where their sound starts: a replacement is on time when its sound
# starts there too (its kick rises slowly on its first swing, 4 ms before its onset).
declare -A planted_of=([snare]="$planted" [kick]="$work/fixture/kick-planted.txt")
lanes=(kick snare hat toms ride crash)
pearl="The Black Pearl 1.0"
lane_kits=("Pearl Kick" "Pearl Snare" "Sabian Hat Closed" "Pearl Tom 1" "Paiste Ride" "Sabian Crash")
kit_of() { echo "$kits/$pearl/$pearl ${lane_kits[$1]}.zem"; }
# The kits as song.py reads them: lane=its samples;...
kit_spec() {
  local i s=""
  for i in "${!lanes[@]}"; do s="$s${s:+;}${lanes[$i]}=$(kit_sources "$(kit_of "$i")" "$drumkits/$pearl")"; done
  echo "$s"
}

# The RESULT lines of song.py as checks of this step: song_check <step> <out file> song.py args...
# The failing hits' lines go to the output too (song.py lists a dozen per lane and check).
# song_check <step> <out> <song.py arguments...>; with $loaded_host set, a check the recording
# fails is reported as skipped with that reason (the offline exports check the same hits).
song_check() {
  local step="$1" out="$2"
  shift 2
  song_check_start "$step" "$out" "$@"
  song_check_end "$step"
}
# The same check in two halves: song_check_start <step> <out> <song.py arguments...> runs
# song.py in the background, song_check_end <step> waits for it and takes its verdicts (nothing
# when the step has none pending). A check of a whole 3-minute file keeps a core busy for
# 10-30 s while the application has offline work of its own to do (an export, the drag): on a
# small machine the two side by side end sooner. Never across a real-time play or recording:
# the application's periods want the cores then.
declare -A check_pids=() check_outs=() check_whats=()
song_check_start() {
  local step="$1" out="$2"
  shift 2
  $python "$here/song.py" "$@" > "$out" 2>&1 &
  checking "$step" "$out" "$1"
}
checking() {  # checking <step> <out> <what>: the background job just started ($!) is the step's
  check_pids[$1]=$!
  check_outs[$1]="$2"
  check_whats[$1]="$3"
  pids+=($!)
}
song_check_end() {
  local step="$1" out line id verdict
  [ -n "${check_pids[$step]:-}" ] || return 0
  wait "${check_pids[$step]}"
  unset 'check_pids[$step]'
  out="${check_outs[$step]}"
  grep -v '^RESULT ' "$out" | head -n 100 | sed 's/^/whole-song:   /'
  no_diagnosis=1
  grep -q '^RESULT ' "$out" || result "$step.check" FAIL "song.py ${check_whats[$step]} gave no verdict: $(tail -n 3 "$out" | tr '\n' ' ')"
  while read -r _ id verdict line; do
    if [ "$verdict" = FAIL ] && [ -n "${loaded_host:-}" ]; then
      verdict=SKIP
      line="$loaded_host; found: $line"
    fi
    result "$step.${id#*.}" "$verdict" "$line"
  done < <(grep '^RESULT ' "$out")
  no_diagnosis=
}

if [ -z "$drumkits" ] || ! $python "$here/song.py" make --drumkits "$drumkits/Millo_MultiLayered2" --out "$work/fixture" > "$work/fixture/made.txt" 2>&1; then
  give_up "no take: $(cat "$work/fixture/made.txt" 2>/dev/null) (package hydrogen-drumkits)"
fi
result 0.take PASS "$(cat "$work/fixture/made.txt")"

# Periods of 1024 frames (21 ms): the real-time play of three minutes shares a small CI machine
# with other tests, and a longer period rides out their bursts.
jack_period=1024
start_display_and_jack

# --- the steps every phase shares -------------------------------------------------------------
# Checked once, in A, where the take is loaded before Kit mode is entered.
kit_banner_checked=
[[ $phases == *A* ]] || kit_banner_checked=1
# Kit mode, the kit pass's notice gone (it says, once per entry, that its model is missing).
to_kit_mode() {
  local before
  before="$(kit_notices)"
  click_until mode.kit mode_selected mode.kit
  noticed() { [ "$(kit_notices)" -gt "$before" ]; }
  if models_installed; then
    # With the models run.sh installs, the kit pass separates the take (its progress card
    # over the page until it is done) and nothing says a model is missing.
    pass_done() { ! notice_up; }
    wait_for 5 notice_up
    if [ -z "$kit_banner_checked" ]; then
      kit_banner_checked=1
      shot K-pass mode.kit notice
      check K.model "Kit mode with its models installed: nothing said a model is missing (no event 0x0265 or 0x0267) and the kit pass's progress card is up (its pixels)" \
        eval '! noticed && notice_up'
    fi
    wait_for 120 pass_done
    return
  fi
  wait_for 10 noticed
  if [ -z "$kit_banner_checked" ]; then
    kit_banner_checked=1
    wait_for 10 notice_up
    shot K-banner mode.kit notice
    check K.banner "Kit mode: a notice is up (its card's pixels; its text is not read off the screen) and the worker said \"$(last_event 0x0265 | sed 's/^.*| //')\" (event 0x0265), the state whose notice reads \"Kit mode's separation model is not installed\": the documented limit" \
      eval 'notice_up && [ "$(last_event 0x0265 | sed "s/^.*| //")" = "model not installed" ]'
  fi
  if wait_for 3 notice_up; then
    click_editor notice.ok
    wait_for 10 notice_gone
  fi
}
# give_kit <check> <lane> <rects to show>: a click on the shown lane's empty card opens "Choose a
# zem"; event 0x0708 says which lane took which kit.
give_kit() {
  local id="$1" i="$2" kit loads
  shift 2
  kit="$(kit_of "$i")"
  loads="$(log_count 0x0708)"
  if open_chooser zemcard "Choose a zem" && answer_chooser "Choose a zem" "$kit"; then
    lane_loaded() { [ "$(log_count 0x0708)" -gt "$loads" ] && [ "$(last_event 0x0708)" = "$i 0 0 0 | $(basename "$kit")" ]; }
    wait_for 60 lane_loaded
    shot "${id//./-}" "$@" zemcard
    check "$id" "the ${lanes[$i]} lane's card gave lane $i $(basename "$kit" .zem) (event 0x0708: $(last_event 0x0708))" lane_loaded
  else
    shot "${id//./-}" "$@" zemcard
    result "$id" FAIL "no \"Choose a zem\" chooser from the ${lanes[$i]} lane's card"
  fi
}
# give_kits <phase>: Drum mode plays one lane, the input lane (the snare lane, shown first): its
# card gives it its kit. Kit mode keeps a kit for every lane: in the Kit view a click on each
# lane's overview row shows that lane and its card gives it its kit. Back on the snare row and
# in Drum mode, as new-user.sh goes.
give_kits() {
  local phase="$1" i
  give_kit "$phase.kit.drum" 1 detail
  to_kit_mode
  for i in "${!lanes[@]}"; do
    click_editor "overview.${lanes[$i]}"
    sleep 0.5  # the row's click repaints the card; the card's own click must come after it
    give_kit "$phase.kit.${lanes[$i]}" "$i" "overview.${lanes[$i]}"
  done
  [ "$phase" = A ] && kit_mode_input
  click_editor overview.snare
  click_until mode.drum mode_selected mode.drum
  shot "$phase-kits-drum-mode" mode.drum zemcard detail
}
# kit_mode_input: with the take loaded and six kits, 5 s of Kit mode (the take's first 5 s hold
# a crash, a kick, hats and two snare hits) recorded. Without its model kit routing is not
# engaged, so only the input lane is routed: the snare lane's kit plays at the snare hits, the
# five other lanes' kits play nothing.
kit_mode_input() {
  local file="$work/exports/K kit mode.wav"
  song_check_end 0.ideal
  jack_rec -f "$file" -d 5 -b 24 "Kolvaren 6:out_1" "Kolvaren 6:out_2" > "$work/jack_rec-kit.log" 2>&1 &
  local r=$!
  pids+=($r)
  read -r dx dy dw _ <<<"$(on_screen detail.kitmarks)"
  start_at="$(playhead_now)"
  click_editor play
  wait_for 10 moved || click_editor play
  check K.play "Kit mode: Play started the take (the playhead moved from ${start_at:-?} to $(playhead_now))" moved
  wait "$r"
  still || click_editor play
  click_editor rtz
  shot K-played detail play
  # With its models kit routing is engaged: every lane plays what the kit pass found in its
  # stem, so every kit sample must sit on a hit of the take (the bleed drums' included).
  local playing=snare
  models_installed && playing=kick,snare,hat,toms,ride,crash
  if [ -s "$file" ]; then
    song_check K "$shots/K-kit-mode-check.txt" only --wav "$file" --planted "$planted" --kits "$(kit_spec)" --lanes "$playing" --what input
  else
    result K.input FAIL "jack_rec recorded nothing in Kit mode: $(tail -n 3 "$work/jack_rec-kit.log")"
  fi
}
# The playhead's column in the shown lane (dx dy dw: its rectangle on the screen).
playhead_now() { import -window root "$work/poll.png" && $python "$here/screen.py" playhead "$work/poll.png" "$dx" "$dy" "$dw" 24 | awk '{ print $1 }'; }
moved() { local p; p="$(playhead_now)"; [ -n "$p" ] && awk -v p="$p" -v s="${start_at:-0}" 'BEGIN { exit !(p > s + 2) }'; }
still() { local a b; a="$(playhead_now)"; sleep 0.5; b="$(playhead_now)"; [ "$a" = "$b" ]; }
# load_take <phase> [<file>]: LOAD (the snare mic unless another file is named), until its
# recording is installed (event 0x0A0C: kept 1 when it kept a restored map, else 0 with the
# analysis committed) and EXPORT is enabled.
load_take() {
  local phase="$1" file="${2:-$take}" loads
  loads="$(log_count 0x0A0C)"
  if ! open_chooser load "Load an audio file" || ! answer_chooser "Load an audio file" "$file"; then
    shot "$phase-load"
    result "$phase.load" FAIL "no \"Load an audio file\" chooser, or it did not take the take's path"
    return 1
  fi
  installed() { [ "$(log_count 0x0A0C)" -gt "$loads" ]; }
  # Some 5 s on a busy 15-core host; a 2-core runner gets 24 times that.
  wait_for 120 installed
  wait_for 60 export_enabled
  shot "$phase-loaded" load export detail zemcard
  check "$phase.load" "LOAD took $(basename "$file") (event 0x0A0C: $(last_event 0x0A0C)) and EXPORT is enabled" \
    eval 'installed && export_enabled'
}
# The last load kept the restored map (event 0x0A0C's first value).
load_kept() { [ "$(last_event 0x0A0C | cut -d' ' -f1)" = 1 ]; }
# export_take <phase> [<lanes>|-]: EXPORT into the exports folder, then song.py reads the WAV
# for the planted hits of the lanes (the snare's unless named; "-" none) in the background:
# song_check_end <phase>.wav takes its verdicts. The file is $exported.
export_take() {
  local phase="$1" checked="${2:-snare}" file="$work/exports/$1 Song Take (Kolvaren).wav" ends
  exported="$file"
  ends="$(log_count 0x0A09)"
  if ! open_chooser export "Export the finished file" || ! answer_chooser "Export the finished file" "$file"; then
    shot "$phase-export"
    result "$phase.export" FAIL "no \"Export the finished file\" chooser, or it did not take the path"
    return 1
  fi
  # Event 0x0A09: (1, -1, rate) when the export starts, (0, outcome, rate) when it ends.
  export_ended() { [ "$(log_count 0x0A09)" -gt "$ends" ] && [ "$(last_event 0x0A09 | cut -d' ' -f1)" = 0 ]; }
  wait_for 600 export_ended
  shot "$phase-exported" export notice
  if ! export_ended || [ "$(last_event 0x0A09)" != "0 0 48000" ] || [ ! -s "$file" ]; then
    result "$phase.export" FAIL "the export did not end well (event 0x0A09: $(last_event 0x0A09)) or wrote no $(basename "$file")"
    return 1
  fi
  result "$phase.export" PASS "the export ended well and wrote $(basename "$file") in $(( SECONDS - export_started )) s"
  # Its verdicts come after the MIDI step (song_check_end <phase>.wav), which runs meanwhile.
  local timing=()
  [ "$checked" = kick ] && timing=(--timing 0.5 --start sound)
  [ "$checked" = - ] || song_check_start "$phase.wav" "$shots/$phase-export-check.txt" wav --wav "$file" \
    --planted "${planted_of[$checked]:-$planted}" --kits "$(kit_spec)" --what wav --take "${take_of[$checked]:-$take}" \
    --lanes "$checked" "${timing[@]}"
  sox "$file" -n remix 1,2 spectrogram -x 1800 -y 300 -t "$phase: $(basename "$file")" -o "$shots/$phase-export-spectrogram.png" 2>/dev/null
}
# take_midi <phase> [<lanes>|-]: the MIDI page's chip dragged 30 px, as onto a DAW's track, the button held
# until the drag offers its file as a drop target asks for it (XdndSelection's text/uri-list,
# xdnd.py): the file the drag carries, in the instance's folder of the application's temporary
# folder (under XDG_RUNTIME_DIR). The page may have written it well before the drag (an
# unchanged map keeps its file), so its age says nothing: only the drag names it.
take_midi() {
  local phase="$1" checked="${2:-snare}" x y w h file=""
  show_page tab.midi
  shot "$phase-midi-page" tab.midi midi.chip
  read -r x y w h <<<"$(on_screen midi.chip)"
  xdotool mousemove $(( x + w / 2 )) $(( y + h / 2 )) mousedown 1 mousemove $(( x + w / 2 + 15 )) $(( y + h / 2 )) \
    mousemove $(( x + w / 2 + 30 )) $(( y + h / 2 ))
  carried() { $python "$here/xdnd.py" uri 2>/dev/null | grep -m 1 '^file://' | sed 's|^file://||'; }
  drag_offers() { file="$(carried)"; [ -n "$file" ]; }
  wait_for 20 drag_offers
  shot "$phase-midi-dragging" midi.chip
  xdotool mouseup 1
  xdotool key Escape
  shot "$phase-midi-dragged" midi.chip
  show_page tab.trigger
  if [ -z "$file" ]; then
    result "$phase.midi" FAIL "a drag of the MIDI page's chip offered no file within 20 s (the chip has no hits, or the drag did not start)"
    return 1
  fi
  if [[ "$file" != "$XDG_RUNTIME_DIR"/*.mid ]] || [ ! -s "$file" ]; then
    result "$phase.midi" FAIL "the chip's drag offered $file: no MIDI file of the application's temporary folder under $XDG_RUNTIME_DIR"
    return 1
  fi
  midi_file="$work/exports/$phase $(basename "$file")"
  cp "$file" "$midi_file"
  result "$phase.midi" PASS "the chip's drag carried $(basename "$file") ($(stat -c %s "$file") bytes)"
  [ "$checked" = - ] || song_check "$phase.midi" "$shots/$phase-midi-check.txt" midi --midi "$file" \
    --planted "${planted_of[$checked]:-$planted}" --lanes "$checked"
}
# The hit markers' columns in the detail lane's view (its first 8 s after a load).
markers_now() { import -window root "$work/poll.png" && screen markers "$work/poll.png" $(on_screen detail.marks); }
# drag_line <phase>: the threshold line, found on the screen, dragged down to the row
# detail.dragto in steps, as a hand does; the markers in the view change with it.
drag_line() {
  local phase="$1" x y w h ly ty before steps i
  read -r x y w h <<<"$(on_screen detail.marks)"
  import -window root "$work/poll.png"
  ly="$(screen line "$work/poll.png" "$x" "$y" "$w" "$h")"
  read -r _ ty _ _ <<<"$(on_screen detail.dragto)"
  before="$(markers_now)"
  if [ -z "$ly" ]; then
    result "$phase.drag" FAIL "no threshold line on the detail lane"
    return 1
  fi
  steps=8
  xdotool mousemove $(( x + w / 3 )) "$ly" mousedown 1
  for (( i = 1; i <= steps; i++ )); do
    xdotool mousemove $(( x + w / 3 )) $(( ly + (ty - ly) * i / steps ))
    sleep 0.1
  done
  xdotool mouseup 1
  changed() { [ "$(markers_now)" != "$before" ]; }
  wait_for 20 changed
  shot "$phase-dragged" detail detail.marks
  check "$phase.drag" "the threshold line dragged from row $ly to $ty: the markers in the view went from [$before] to [$(markers_now)]" changed
}
# remove_first_marker <phase>: a click on the view's first marker head and Delete.
removed_column=
remove_first_marker() {
  local phase="$1" marks first head
  marks="$(markers_now)"
  first="${marks%% *}"
  head="$(screen head "$work/poll.png" $(on_screen detail.marks) "${first:-0}")"
  if [ -z "$first" ] || [ -z "$head" ]; then
    result "$phase.remove" FAIL "no marker in the view to remove"
    return 1
  fi
  removed_column="$first"
  xdotool mousemove "${first%.*}" $(( head + 4 )) click 1
  sleep 0.5
  xdotool key Delete
  gone() { [ "$(markers_now)" != "$marks" ]; }
  wait_for 10 gone
  shot "$phase-removed" detail detail.marks
  check "$phase.remove" "the first marker (column $first) clicked and Delete pressed: the markers went from [$marks] to [$(markers_now)]" gone
}
# match_kit <phase> <lane name> <kit>: on the TRIGGER page, MATCH's drum group chip of the lane,
# the kit's name typed into its search box and the first row clicked; event 0x0708 says which
# lane took which kit.
match_kit() {
  local phase="$1" lane="$2" kit="$3" i loads
  i=0
  while [ "${lanes[$i]}" != "$lane" ]; do i=$(( i + 1 )); done
  loads="$(log_count 0x0708)"
  show_page tab.trigger
  click_editor "match.$lane"
  sleep 0.5
  click_editor match.search
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 20 -- "$(basename "$kit" .zem | sed 's/^.* Pearl /Pearl /')"
  sleep 1
  shot "$phase-match" "match.$lane" match.search match.row1
  click_editor match.row1
  matched() { [ "$(log_count 0x0708)" -gt "$loads" ] && [ "$(last_event 0x0708)" = "$i 0 0 0 | $(basename "$kit")" ]; }
  wait_for 60 matched
  shot "$phase-matched" match.row1 detail
  check "$phase.kit" "MATCH's ${lane^^} chip, the search and the first row gave lane $i $(basename "$kit" .zem) (event 0x0708: $(last_event 0x0708); the list's last press, event 0x0778: $(last_event 0x0778))" matched
}
close_app() {
  local phase="$1" cx cy
  read -r cx cy _ _ <<<"${geo[close]}"
  xdotool mousemove $(( wx + ww + cx )) $(( wy + cy )) click 1
  wait_for 60 app_gone
  check "$phase.closed" "the window's close button ended the application" app_gone
}

if [[ $phases == *A* ]]; then
# --- 0. the yardstick -------------------------------------------------------------------------
# The kits are made by run.sh: the first start comes first.
start_app
shot A01-started load export play zemcard
pick_jack A.jack A02-audio-settings
on_jack || give_up "the application plays on no JACK port of this script's server (Kolvaren 6:out_1)"
# Made and checked in the background while LOAD and the kits go on (song_check_end 0.ideal
# before Kit mode's real-time 5 s).
spec="$(kit_spec)"
{ $python "$here/song.py" ideal --planted "$planted" --lanes snare --kits "$spec" --out "$work/fixture/ideal.wav" &&
  $python "$here/song.py" wav --wav "$work/fixture/ideal.wav" --planted "$planted" --kits "$spec" --what ideal --take "$take" --lanes snare
} > "$shots/00-ideal-check.txt" 2>&1 &
checking 0.ideal "$shots/00-ideal-check.txt" ideal

# --- A. LOAD, then the kits; Play and record, EXPORT, MIDI ------------------------------------
load_take A
give_kits A
# The whole take played once, the output recorded from before Play to past the take's end.
song_check_end 0.ideal  # before the real-time play (Kit mode took it already)
recording="$work/exports/A recording.wav"
jack_rec -f "$recording" -d 190 -b 24 "Kolvaren 6:out_1" "Kolvaren 6:out_2" > "$work/jack_rec.log" 2>&1 &
rec=$!
pids+=($rec)
recording_started() { [ -s "$recording" ]; }
# A period the recorder (jack_rec's client "jackrec") did not finish is lost to the recording
# as one the application did not finish is: both are the host's load, counted alike.
late() { grep -c -E 'client = (Kolvaren 6|jackrec) was not finished' "$work/jackd.log"; }
late_before="$(late)"
wait_for 10 recording_started
read -r dx dy dw _ <<<"$(on_screen detail)"
start_at="$(playhead_now)"
click_editor play
wait_for 25 moved || click_editor play
check A.play "Play started the take (the playhead moved from ${start_at:-?} to $(playhead_now))" moved
play_started=$SECONDS
for t in 30 90 170; do
  at_t() { (( SECONDS - play_started >= t )) || ! kill -0 "$rec" 2>/dev/null; }
  wait_for 200 at_t
  shot "A-playing-${t}s" detail play
done
wait "$rec"
# A lost period (see late above) moves the hits after it: a loaded host's recording fails for
# that, the offline export does not.
late_periods=$(( $(late) - late_before ))
echo "$tag: jackd: $late_periods periods of the recording the application or the recorder had not finished in time"
still || click_editor play
click_editor rtz
shot A-recorded detail play
if [ -s "$recording" ]; then
  # A host too loaded to run the application in real time (other tests beside it on a small
  # CI machine) loses periods: what the recording misses then is the host's, not the product's.
  (( late_periods > 0 )) && loaded_host="the host left the application or the recorder $late_periods periods late in the recording"
  # Checked while the export runs; its verdicts after the export's.
  song_check_start A.rec "$shots/A-recording-check.txt" wav --wav "$recording" --planted "$planted" --kits "$(kit_spec)" --what rec --take "$take" --align --lanes snare
else
  result A.rec FAIL "jack_rec recorded nothing from Kolvaren 6:out_1 and out_2: $(tail -n 3 "$work/jack_rec.log")"
fi
export_started=$SECONDS
export_take A
song_check_end A.rec
loaded_host=
take_midi A
song_check_end A.wav
close_app A
fi

if [[ $phases == *B* ]]; then
# --- B. the kits, then LOAD; EXPORT, MIDI -----------------------------------------------------
use_home B
start_app
shot B01-started load export zemcard
pick_jack B.jack B02-audio-settings
give_kits B
load_take B
export_started=$SECONDS
export_take B
plain_export="$exported"
take_midi B
song_check_end B.wav

# --- E. an edit on the real window: a hit removed (its marker clicked, Delete) -----------------
remove_first_marker E
export_started=$SECONDS
export_take E -
edited_export="$exported"
take_midi E -
edited_midi="$midi_file"
check E.changed "the edited export differs from the one before the edit" eval '! cmp -s "$plain_export" "$edited_export"'
close_app B

# --- C. B's home reopened: the kits back, the recording not; LOAD the same take again: the
# edited map stays, and the export and the MIDI file are the edited ones byte for byte --------
start_app
shot C01-reopened load export detail detail.pill zemcard
restored() {
  local i
  for i in "${!lanes[@]}"; do
    log_lines 0x0142 | sed 's/^.* D 0x0142 //' | grep -qxF "1 $i | $(basename "$(kit_of "$i")")" || return 1
  done
}
check C.kits "the reopened application gave every lane its kit back (event 0x0142: $(log_lines 0x0142 | sed 's/^.* D 0x0142 //' | paste -sd ';'))" restored
no_recording() {
  import -window root "$work/poll.png" && [ "$(screen bright "$work/poll.png" $(on_screen detail.pill))" -gt 400 ] && ! export_enabled
}
# The saved state keeps no path to the recording: the detail lane shows its "Play to capture
# waveform" pill and EXPORT stays greyed until a LOAD.
wait_for 10 no_recording
check C.norecording "the reopened application has no recording, and says so: the detail lane's \"Play to capture waveform\" pill ($(screen bright "$work/poll.png" $(on_screen detail.pill)) bright pixels, at least 400) and EXPORT greyed" no_recording
load_take C
check C.kept "the LOAD of the same take kept the restored map (event 0x0A0C: $(last_event 0x0A0C))" load_kept
export_started=$SECONDS
export_take C -
reopened_export="$exported"
check C.same "the reopened take's export is the edited export byte for byte" cmp -s "$edited_export" "$reopened_export"
take_midi C -
check C.samemidi "the reopened take's MIDI file holds the edited one's notes" \
  $python -c 'import sys, mido; n = lambda p: [(m.time, m.type, getattr(m, "note", 0), getattr(m, "velocity", 0)) for m in mido.MidiFile(p) if m.type in ("note_on", "note_off")]; sys.exit(n(sys.argv[1]) != n(sys.argv[2]))' "$edited_midi" "$midi_file"

# --- D. the threshold line dragged down on the real window ------------------------------------
# The line re-detects the lane (one undoable step): the markers it adds must play and write
# their notes as the markers show them. The export and the MIDI file are read back against each
# other and against the markers in the view (its first 8 s; the removed hit's cross is no mark).
drag_line D
export_started=$SECONDS
export_take D -
dragged_export="$exported"
take_midi D -
read -r vx _ vw _ <<<"$(on_screen detail.marks)"
read -r _ span _ _ <<<"${geo[detail.window]}"
song_check D "$shots/D-agree-check.txt" agree --wav "$dragged_export" --midi "$midi_file" \
  --kits "snare=$(kit_sources "$(kit_of 1)" "$drumkits/$pearl")" --lane snare --what D --marks "$(markers_now)" \
  --view "$vx,$vw,$span" --removed "${removed_column:-}"
check D.changed "the export after the drag differs from the one before it" eval '! cmp -s "$reopened_export" "$dragged_export"'
close_app D

# --- R. D's home reopened: the dragged line's hits come back, and the LOAD of the same take
# exports what D's window played, byte for byte (the hits after a run of bleed the line let in
# are aligned as they were before the restart) --------------------------------------------------
start_app
load_take R
check R.kept "the LOAD of the same take kept the restored map (event 0x0A0C: $(last_event 0x0A0C))" load_kept
export_started=$SECONDS
export_take R -
check R.same "the take reopened after the drag exports D's export byte for byte" cmp -s "$dragged_export" "$exported"

# --- G. another take in the same window: a snare mic with ghost notes and flams ---------------
# Its recall is reported from the MIDI file the chip carries (the committed map's notes).
load_take G "$ghost_take"
take_midi G -
song_check G "$shots/G-ghosts-check.txt" ghosts --midi "$midi_file" --planted "$work/fixture/ghosts.txt" --what G

# --- H. the song's kick close mic: LOAD puts it on the input lane (the snare's); a kick kit
# picked from MATCH's KICK group takes the input lane and its hits to the kick lane ------------
load_take H "$kick_take"
match_kit H kick "$(kit_of 0)"
export_started=$SECONDS
export_take H kick
take_midi H kick
song_check_end H.wav
close_app C
fi

summary
exit "$failed"
