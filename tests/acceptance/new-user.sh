#!/usr/bin/env bash
# What a new user does, on the real standalone application: start it with scripts/run.sh as
# the README says, pick JACK, load a drum recording, see its hits, give the snare lane a
# starter kit and, in Kit mode, the kick lane another, play, export the finished WAV and
# check it with sox. The application runs on a virtual display of this script's own (Xvfb,
# 1600 x 1000 x 24) and on a JACK server of its own (dummy backend, 48000 Hz, period 256);
# xdotool clicks and types, every step leaves a screenshot and the geometry it used in the
# build folder.
#
#   tests/acceptance/new-user.sh BUILD_DIR
#
# Every wait polls a condition (a window, a log line, a file, a pixel) with a time limit.
# Where to click comes from geometry.txt; known-failures.txt lists the checks that fail on
# a fault of the product. Exit status 0 when every other check passed.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="$(cd "${1:?usage: new-user.sh BUILD_DIR}" && pwd)"
work="$build/acceptance/new-user"
shots="$work/shots"

for tool in Xvfb:xvfb xdotool:xdotool import:imagemagick convert:imagemagick sox:sox jackd:jackd2 jack_lsp:jackd2 python3:python3; do
  if ! command -v "${tool%%:*}" >/dev/null 2>&1; then
    echo "new-user: ${tool%%:*} is missing: install the Debian package ${tool##*:} (scripts/setup.sh does)" >&2
    exit 1
  fi
done

tag=new-user
source "$here/lib.sh"
# A home of its own, as a new user has; the diagnostic log is opted in so the waits can read it.
own_home
mkdir -p "$work/exports" "$work/fixture"
kits="$XDG_DATA_HOME/QuilloryLabs/Kolvaren6/Zem Files/Starter kits"


# --- the fixture ------------------------------------------------------------------------------
# make-fixture.sh: 10 s, stereo, 24-bit, 48 kHz, one snare sample of a starter-kit drumkit at
# eight planted frames (its planted.txt); the battery's new-user test plays the same take.
fixture_frames=480000
frames=()

drumkits="$(dpkg -L hydrogen-drumkits 2>/dev/null | grep -m 1 '/drumkits$' || true)"
fixture_source="$drumkits/Millo_MultiLayered2/jsnare_05.flac"
snare_kit="$kits/The Black Pearl 1.0/The Black Pearl 1.0 Pearl Snare.zem"
kick_kit="$kits/Audiophob/Audiophob Kick.zem"

make_fixture() {
  bash "$here/make-fixture.sh" "$fixture_source" "$work/fixture" || return 1
  mapfile -t frames < <(awk '!/^#/ { print $1 }' "$work/fixture/planted.txt")
  [ "${#frames[@]}" -gt 0 ] && [ "$(soxi -s "$fixture")" -eq "$fixture_frames" ]
}
fixture="$work/fixture/Snare Take.wav"

start_display_and_jack

# --- 1. scripts/run.sh as the README says -----------------------------------------------------
start_app
shot 01-started load export play tab.trigger tab.mix zemcard detail

kits_ok() {
  local n=0 d
  for d in "$kits"/*/; do
    [ -f "$d/LICENSE.txt" ] && [ -f "$d/SOURCES.txt" ] || return 1
    compgen -G "$d*.zem" >/dev/null || return 1
    n=$(( n + 1 ))
  done
  (( n >= 3 ))
}
check 1.kits "starter kits in the user's kit folder, each drumkit with LICENSE.txt and SOURCES.txt" kits_ok
# The editor fits the screen: the width the product chose (logged as event 0x0740 with the
# display's areas) at the 1480 : 920 aspect, shown whole in the window.
fitted="$(last_event 0x0740 | awk '{ print $8 }')"
check 1.window "the window shows the editor at the fitted ${fitted:-?} x $eh ($ew x $eh in a ${ww} x ${wh} window)" \
  test "${fitted:-0}" = "$ew"
check 1.trigger "the first page is TRIGGER (its tab underlined, MIX's not)" \
  test "$(accent_in tab.trigger)" -gt 20 -a "$(accent_in tab.mix)" -eq 0

# --- 2. JACK in Options > Audio/MIDI Settings -------------------------------------------------
pick_jack 2.jack 02-audio-settings
# (JUCE writes the device type into the standalone settings file when the application
# quits; the last step reads it there.)

# --- 3. load the fixture ----------------------------------------------------------------------
if [ -f "$fixture_source" ] && make_fixture; then
  result 3.fixture PASS "fixture made by sox from $(basename "$fixture_source"): $(soxi -c "$fixture") channels, $(soxi -r "$fixture") Hz, $(soxi -b "$fixture") bits, $(soxi -s "$fixture") frames"
else
  result 3.fixture FAIL "no fixture: the drumkit sample $fixture_source is missing (package hydrogen-drumkits)"
  give_up "the path needs the fixture"
fi
picks_before="$(log_count 0x0350)"
open_chooser load "Load an audio file"
if answer_chooser "Load an audio file" "$fixture"; then
  result 3.chooser PASS "\"Load an audio file\" took the fixture's path"
else
  shot 03-load-chooser
  result 3.chooser FAIL "no \"Load an audio file\" chooser, or it did not take the path"
  give_up "nothing was loaded"
fi
analysed() { [ "$(log_count 0x0350)" -gt "$picks_before" ]; }
wait_for 120 analysed
wait_for 60 export_enabled
read_window
shot 03-loaded load export
check 3.analysed "the analysis committed (lane picks logged, event 0x0350) and the progress box is gone (Export enabled)" \
  export_enabled

# --- 4. the hits on the snare lane ------------------------------------------------------------
# The detail lane maps its view window (geometry.txt: detail.window, start and span in
# seconds) onto its rectangle: a planted frame f inside the window is at column
# x + (f - start) / span * width.
read -r view_start view_span _ _ <<<"${geo[detail.window]}"
expected_columns() {
  local x y w h f
  read -r x y w h <<<"$(on_screen detail)"
  for f in "${frames[@]}"; do
    awk -v x="$x" -v w="$w" -v f="$f" -v s="$view_start" -v n="$view_span" -v r=48000 \
      'BEGIN { c = (f / r - s) / n; if (c >= 0 && c <= 1) printf "%.1f ", x + c * w }'
  done
}
markers_now() { import -window root "$work/poll.png" && screen markers "$work/poll.png" $(on_screen detail.marks); }
some_markers() { [ -n "$(markers_now)" ]; }
# markers_match <found> <want>: every wanted column has a marker within 2 px, and no marker
# is farther than 3 px from them all.
markers_match() {
  python3 - "$1" "$2" <<'EOF'
import sys
found = [float(v) for v in sys.argv[1].split()]
want = [float(v) for v in sys.argv[2].split()]
near = all(any(abs(f - w) <= 2.0 for f in found) for w in want)
stray = [f for f in found if all(abs(f - w) > 3.0 for w in want)]
sys.exit(0 if near and not stray and found else 1)
EOF
}
want="$(expected_columns)"
wait_for 15 some_markers
shot 04-hits detail detail.marks
found="$(screen markers "$last_shot" $(on_screen detail.marks))"
echo "new-user: after the load: hit markers at columns ${found:-none}; planted columns $want" | tee "$shots/04-hits.columns.txt"
check 4.markers "the loaded take's hits show on the snare lane (markers at ${found:-no column})" test -n "$found"

# --- 5. kits on two lanes ---------------------------------------------------------------------
# The snare lane is the current one on the first screen; a click on its empty card opens
# "Choose a zem".
kit_loads="$(log_count 0x0708)"
open_chooser zemcard "Choose a zem"
if answer_chooser "Choose a zem" "$snare_kit"; then
  # Event 0x0708: lane, outcome ... | the kit's file name.
  snare_loaded() { [ "$(log_count 0x0708)" -gt "$kit_loads" ] && [ "$(last_event 0x0708)" = "1 0 0 0 | $(basename "$snare_kit")" ]; }
  wait_for 30 snare_loaded
  shot 05-snare-kit zemcard
  check 5.snare "the snare lane (1) took $(basename "$snare_kit") (event 0x0708: $(last_event 0x0708))" snare_loaded
else
  shot 05-snare-kit zemcard
  result 5.snare FAIL "no \"Choose a zem\" chooser from the snare lane's card"
fi
# The kit load refreshes the page: the markers' columns, against the planted ones, once the
# refresh has had the time a person would give it.
columns_now() { markers_match "$(markers_now)" "$want"; }
wait_for 10 columns_now
shot 05-snare-kit-hits detail detail.marks
found="$(screen markers "$last_shot" $(on_screen detail.marks))"
echo "new-user: after the kit load: hit markers at columns ${found:-none}; planted columns $want" | tee -a "$shots/04-hits.columns.txt"
check 4.columns "a hit marker within 2 px of every planted column in the view, none farther than 3 px from them all" \
  markers_match "$found" "$want"
# The kick lane. In Drum mode one lane, the input lane, plays, and the drum view shows only
# it; Kit mode keeps a kit for every lane (parked while Drum mode plays), and the Kit view's
# lane overview shows the six lanes: a click on a row shows that lane, and its empty card
# opens "Choose a zem" for it. Back on the snare lane, the path returns to Drum mode.
kick_on_lane=0
notices_before="$(kit_notices)"
click_until mode.kit mode_selected mode.kit
noticed() { [ "$(kit_notices)" -gt "$notices_before" ]; }
pass_done() { ! notice_up; }
if models_installed; then
  # With the models run.sh installs, the kit pass separates the take (its progress card comes
  # and goes) and nothing says a model is missing.
  wait_for 5 notice_up
  wait_for 60 pass_done
  shot 05-kit-mode mode.kit notice
  check 5.kitmode "KIT is selected with its models installed: the kit pass is done (no card over the page) and nothing said a model is missing (no event 0x0267 or 0x0265)" \
    eval '! noticed && pass_done'
else
  wait_for 20 noticed
  wait_for 5 notice_up
  shot 05-kit-mode mode.kit notice
  check 5.kitmode "KIT is selected and the kit pass says its model is not installed (event 0x0267 or 0x0265; its notice shows)" \
    eval 'noticed && [ "$(screen bright "$last_shot" $(on_screen notice))" -gt 200 ]'
  click_editor notice.ok
  wait_for 10 notice_gone
fi
# The overview marks the lane shown with its colour at the row's left edge.
kick_shown() { import -window root "$work/poll.png" && [ "$(screen accent "$work/poll.png" $(on_screen overview.kickbar))" -gt 0 ]; }
kick_hidden() { ! kick_shown; }
kit_loads="$(log_count 0x0708)"
click_until overview.kick kick_shown
shot 05-kit-view overview.kick overview.kickbar overview.snare zemcard
if ! kick_shown; then
  result 5.kick FAIL "a click on the Kit view's kick row did not show the kick lane (no bar in its colour at the row's left edge)"
elif open_chooser zemcard "Choose a zem" && answer_chooser "Choose a zem" "$kick_kit"; then
  kick_loaded() { [ "$(log_count 0x0708)" -gt "$kit_loads" ] && [ "$(last_event 0x0708)" = "0 0 0 0 | $(basename "$kick_kit")" ]; }
  wait_for 30 kick_loaded
  shot 05-kick-kit overview.kick zemcard
  if kick_loaded; then kick_on_lane=1; fi
  check 5.kick "in the Kit view a click on the overview's kick row shows the kick lane, and its card gave it $(basename "$kick_kit") (event 0x0708: $(last_event 0x0708))" kick_loaded
else
  shot 05-kick-kit overview.kick zemcard
  result 5.kick FAIL "no \"Choose a zem\" chooser from the kick lane's card in the Kit view"
fi
click_until overview.snare kick_hidden
click_until mode.drum mode_selected mode.drum
# Drum mode plays the snare lane's kit again: its hits show as before the excursion.
wait_for 15 columns_now
shot 05-back-to-drum detail detail.marks mode.drum
found="$(screen markers "$last_shot" $(on_screen detail.marks))"
check 5.drum "back in Drum mode the drum view shows the snare lane's hits again (markers at ${found:-no column})" \
  markers_match "$found" "$want"

# --- 6. the MIX page's defaults ---------------------------------------------------------------
show_page tab.mix || true
# The replacement's own sections are post-trigger; the drum view shows the current lane
# (the snare) beside the master. Its switches are dark when off and lit in the accent
# when on; the strip's lane name proves the strip is where the rows say.
click_editor mix.stage.post
post_shown() { import -window root "$work/poll.png" && [ "$(screen accent "$work/poll.png" $(on_screen mix.stage.post))" -gt 20 ]; }
wait_for 10 post_shown || { click_editor mix.stage.post; wait_for 10 post_shown; }
shot 06-mix mix.stage.post mix.snare.header mix.snare.eq mix.snare.shaper mix.snare.reverb mix.snare.synth
lit=""
for s in eq shaper reverb synth; do
  [ "$(accent_in mix.snare.$s)" -gt 0 ] && lit="$lit $s"
done
strip_drawn=0
[ "$(screen bright "$last_shot" $(on_screen mix.snare.header))" -gt 10 ] && post_shown && strip_drawn=1
# One switch clicked on and off again: it lights and goes dark, so the rows read real switches.
# A lost click is given once more, as for the tabs.
eq_lit() { import -window root "$work/poll.png" && [ "$(screen accent "$work/poll.png" $(on_screen mix.snare.eq))" -gt 10 ]; }
eq_dark() { import -window root "$work/poll.png" && [ "$(screen accent "$work/poll.png" $(on_screen mix.snare.eq))" -eq 0 ]; }
click_switch_until mix.snare.eq eq_lit && toggles=1 || toggles=0
shot 06-mix-eq-on mix.snare.eq
click_switch_until mix.snare.eq eq_dark || toggles=0
if [ "$strip_drawn" -eq 0 ]; then
  result 6.mix FAIL "the MIX page shows no POST-TRIGGER snare strip at the recorded rows"
elif [ -n "$lit" ]; then
  result 6.mix FAIL "the snare strip's post-trigger switches on by default:$lit (the replacement does not play dry)"
elif [ "$toggles" -eq 0 ]; then
  result 6.mix FAIL "the snare strip's EQ switch did not light on a click and go dark on the next"
else
  result 6.mix PASS "the snare strip plays the replacement dry: EQ, transient shaper, reverb and synth switches off (the EQ switch lights on a click and goes dark on the next); the drum view shows only the current lane, and the blend has no control on this page (step 9 hears the replacement dry)"
fi
show_page tab.trigger || true

# --- 7. play, stop, return to zero ------------------------------------------------------------
read -r dx dy dw dh <<<"$(on_screen detail)"
playhead_now() { import -window root "$work/poll.png" && screen playhead "$work/poll.png" "$dx" "$dy" "$dw" 24 | awk '{ print $1 }'; }
third="$(echo "$want" | awk '{ print $3 }')"
start_at="$(playhead_now)"
# Play toggles: a second click goes only when the playhead has not moved at all in 25 s (the
# first click was lost while the window was busy).
moved() { local p; p="$(playhead_now)"; [ -n "$p" ] && awk -v p="$p" -v s="${start_at:-0}" 'BEGIN { exit !(p > s + 2) }'; }
click_editor play
wait_for 25 moved || click_editor play
past_third() { local p; p="$(playhead_now)"; [ -n "$p" ] && awk -v p="$p" -v t="$third" 'BEGIN { exit !(p > t) }'; }
if wait_for 20 past_third; then
  shot 07-playing detail
  result 7.play PASS "the playhead passed the third hit's column ($third): at $(playhead_now)"
else
  shot 07-playing detail
  result 7.play FAIL "the playhead did not pass the third hit's column ($third) within 20 s (playhead at: $(playhead_now))"
fi
click_editor play
stopped_at="$(playhead_now)"
click_editor rtz
at_zero() { local p; p="$(playhead_now)"; [ -n "$p" ] && awk -v p="$p" -v x="$dx" 'BEGIN { exit !(p - x <= 2) }'; }
wait_for 10 at_zero
shot 07-returned detail
check 7.zero "Stop, then Return to zero: the playhead is at column 0 ($dx; it stopped at ${stopped_at:-?})" at_zero

# --- 8. export --------------------------------------------------------------------------------
# The chooser proposes "<fixture> (Kolvaren).wav" in the music folder, or at home when there is
# none, as in a home as fresh as this one. Taken as it is (Return):
proposed="$HOME/Snare Take (Kolvaren).wav"
ends_before="$(log_count 0x0A09)"
open_chooser export "Export the finished file"
if answer_chooser "Export the finished file" ""; then
  proposal_ended() { [ "$(log_count 0x0A09)" -gt "$ends_before" ] && [ "$(last_event 0x0A09 | cut -d' ' -f1)" = 0 ]; }
  wait_for 60 proposal_ended
  shot 08-proposed notice
  check 8.proposed "the proposed $(basename "$proposed") at home is written (event 0x0A09: $(last_event 0x0A09))" \
    test -s "$proposed"
  # A refusal's notice goes with its OK.
  if [ "$(screen bright "$last_shot" $(on_screen notice))" -gt 200 ]; then
    click_editor notice.ok
    wait_for 10 notice_gone
  fi
else
  shot 08-proposed notice
  result 8.proposed FAIL "no \"Export the finished file\" chooser, or it did not take its proposal"
fi
# Then into a fresh folder, the proposed name kept.
exported="$work/exports/Snare Take (Kolvaren).wav"
ends_before="$(log_count 0x0A09)"
open_chooser export "Export the finished file"
if answer_chooser "Export the finished file" "$exported"; then
  # Event 0x0A09: (1, -1, rate) when the export starts, (0, outcome, rate) when it ends.
  export_ended() { [ "$(log_count 0x0A09)" -gt "$ends_before" ] && [ "$(last_event 0x0A09 | cut -d' ' -f1)" = 0 ]; }
  wait_for 120 export_ended
  shot 08-exported
  export_ok() { export_ended && [ "$(last_event 0x0A09)" = "0 0 48000" ] && [ -s "$exported" ]; }
  check 8.export "the export ended well (event 0x0A09: $(last_event 0x0A09)) and wrote $(basename "$exported")" export_ok
else
  shot 08-exported
  result 8.export FAIL "no \"Export the finished file\" chooser, or it did not take the path"
fi

# --- 9. the export, read back by sox ----------------------------------------------------------
if [ -s "$exported" ]; then
  frame_list="$(IFS=,; echo "${frames[*]}")"
  python3 "$here/export_check.py" --export "$exported" --frames "$frame_list" --length "$fixture_frames" \
    --expect "$(basename "$snare_kit" .zem)" \
    --expect-sources "$(kit_sources "$snare_kit" "$drumkits/The Black Pearl 1.0")" \
    --other-sources "$(kit_sources "$kick_kit" "$drumkits/Audiophob")" \
    --fixture-sample "$fixture_source" > "$shots/09-export-check.txt" 2>&1
  sed 's/^/new-user:   /' "$shots/09-export-check.txt"
  for c in format replaced dry silence other; do
    line="$(grep "^RESULT $c " "$shots/09-export-check.txt")"
    verdict="$(echo "$line" | awk '{ print $3 }')"
    text="$(echo "$line" | cut -d' ' -f4-)"
    if [ "$c" = other ] && [ "$kick_on_lane" -eq 0 ]; then
      result 9.other SKIP "the kick kit is on no lane (5.kick), so it cannot add anything: $text ($verdict)"
    else
      result "9.$c" "${verdict:-FAIL}" "${text:-export_check.py gave no verdict}"
    fi
  done
  spectrogram="$shots/09-export.png"
  sox "$exported" -n remix 1 spectrogram -x 1200 -y 300 -t "$(basename "$exported")" -o "$spectrogram" 2>/dev/null
else
  result 9.export FAIL "no exported file to read back"
fi

# --- 10. the kick lane as the input lane ------------------------------------------------------
result 10.input SKIP "the drum view shows only the input lane and no control of the TRIGGER page selects another lane there (the lane overview shows in the Kit view only), so no lane can be given a kit that would make it the input lane"

# --- 11. Kit mode -----------------------------------------------------------------------------
markers_before="$(screen markers "$shots/07-returned.png" $(on_screen detail.marks) | wc -w)"
notices_before="$(kit_notices)"
click_until mode.kit mode_selected mode.kit
if models_installed; then
  wait_for 5 notice_up
  wait_for 60 pass_done
  shot 11-kit-mode mode.kit detail notice
  check 11.kit "KIT is selected again with its models installed: the kit pass is done and nothing said a model is missing (no event 0x0267 or 0x0265)" \
    eval '! noticed && pass_done'
else
  # The kit pass logs again that its model is not installed; its notice came on the first
  # entry (5.kitmode), a notice shown now goes with its OK.
  wait_for 20 noticed
  shot 11-kit-mode mode.kit detail notice
  check 11.kit "KIT is selected again and the kit pass says once more that its model is not installed (event 0x0267 or 0x0265)" noticed
  if notice_up; then
    click_editor notice.ok
    wait_for 10 notice_gone
  fi
fi
shot 11-kit-mode-lane detail
markers_after="$(screen markers "$last_shot" $(on_screen detail.kitmarks) | wc -w)"
check 11.nohits "no hit appears from nowhere in Kit mode ($markers_after markers, $markers_before before)" \
  test "$markers_after" -le "$markers_before"

# --- the application quits, and its settings file names JACK ----------------------------------
read -r cx cy _ _ <<<"${geo[close]}"
xdotool mousemove $(( wx + ww + cx )) $(( wy + cy )) click 1
wait_for 30 app_gone
settings_file="$XDG_CONFIG_HOME/QuilloryLabs/Kolvaren6/Kolvaren 6.settings"
names_jack() { grep -q 'deviceType=&quot;JACK&quot;' "$settings_file"; }
if (( jack_at_start )) && ! names_jack; then
  # JUCE keeps the device set-up only once the user changed it.
  result 2.settings SKIP "JACK was JUCE's own first choice (no ALSA device), so the pick changed nothing and the settings file keeps no device type"
else
  check 2.settings "the standalone settings file names JACK once the application quit" names_jack
fi

# Steps 4, 5 and 9 as people see them: scripts/update-screenshots.sh copies them into
# docs/screenshots.
mkdir -p "$build/screenshots"
for s in 04-hits 05-snare-kit 05-kick-kit 08-exported 09-export; do
  [ -f "$shots/$s.png" ] && cp "$shots/$s.png" "$build/screenshots/new-user-$s.png"
done

summary
exit "$failed"
