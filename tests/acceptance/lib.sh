# Helpers of the acceptance scripts (new-user.sh, whole-song.sh), sourced after each has set
#   tag    the prefix of its lines ("new-user")
#   here   this folder; work, shots: its work and screenshot folders; log: the plug-in log
#   kits   the user's starter-kit folder
# It reads known-failures.txt for the script's checks, geometry.txt for where to click and look,
# and sets an EXIT trap that ends the processes listed in pids (last first).

# --- bookkeeping ------------------------------------------------------------------------------

declare -A known=() intermittent=()
while read -r id why; do
  if [ -z "$id" ] || [ "${id:0:1}" = "#" ]; then continue; fi
  if [ "${id:0:1}" = "~" ]; then intermittent[${id:1}]=1; id="${id:1}"; fi
  known[$id]="$why"
done < "${known_failures:-$here/known-failures.txt}"
results=()
failed=0
last_shot=""

# result <check> PASS|FAIL|SKIP <text>
result() {
  local id="$1" verdict="$2" text="$3" shown="$2"
  if [ -n "${known[$id]+x}" ]; then
    case "$verdict" in
      FAIL) shown="KNOWN FAILURE" ;;
      PASS) if [ -z "${intermittent[$id]+x}" ]; then shown="UNEXPECTED PASS"; failed=1; fi ;;
    esac
  elif [ "$verdict" = FAIL ]; then
    failed=1
  fi
  results+=("$(printf '%-10s %-16s %s' "$id" "$shown" "$text")")
  echo "$tag: [${SECONDS}s] $id $shown: $text"
  if [ "$shown" = FAIL ] || [ "$shown" = "KNOWN FAILURE" ]; then
    [ -n "$last_shot" ] && echo "$tag:   last screenshot: $last_shot"
    [ -n "${known[$id]+x}" ] && echo "$tag:   known: ${known[$id]}"
  fi
  # A verdict read from a file (no_diagnosis set) says all there is: the window is not asked.
  if [ -z "${no_diagnosis:-}" ] && { [ "$shown" = FAIL ] || { [ "$shown" = "KNOWN FAILURE" ] && [ -n "${intermittent[$id]+x}" ]; }; }; then
    diagnose
  fi
}
# What the application was doing when a check failed: its threads (state, kernel wait, CPU
# ticks, then the ticks spent in the next second), its JACK ports and the log's last lines.
# A build folder of CI is gone after the run, so this goes to the test's output.
app_pid() {
  local p c
  for p in ${app:-} $(pgrep -d ' ' -P "${app:-0}" 2>/dev/null) $(for c in $(pgrep -P "${app:-0}" 2>/dev/null); do pgrep -P "$c"; done); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = "Kolvaren 6" ] && { echo "$p"; return 0; }
  done
  return 1
}
thread_ticks() {  # thread_ticks <pid>: "<tid> <state> <ticks> <name>" per thread
  local t
  for t in /proc/"$1"/task/*; do
    awk -v n="$(cat "$t/comm" 2>/dev/null)" -v w="$(cat "$t/wchan" 2>/dev/null)" \
      'BEGIN { gsub(/ /, "_", n); if (w == "") w = "-" } { sub(/^.*\) /, ""); print FILENAME, $1, $12 + $13, w, n }' "$t/stat" 2>/dev/null | sed 's|^/proc/[0-9]*/task/||; s|/stat||'
  done
}
diagnose() {
  local pid before after
  pid="$(app_pid)" || { echo "$tag:   diagnosis: the application is not running"; return; }
  before="$(thread_ticks "$pid")"
  sleep 1
  after="$(thread_ticks "$pid")"
  echo "$tag:   diagnosis: threads of $pid (tid state ticks ticks-in-1s wchan name):"
  join <(echo "$before" | sort) <(echo "$after" | sort) | awk -v t="$tag" '{ printf "%s:     %s %s %s %d %s %s\n", t, $1, $6, $7, $7 - $3, $8, $9 }'
  echo "$tag:   JACK ports of the application: $(jack_lsp 2>/dev/null | grep -c '^Kolvaren 6:')"
  echo "$tag:   visible windows:"
  local w
  for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    echo "$tag:     $(xdotool getwindowgeometry --shell "$w" 2>/dev/null | tr '\n' ' ')name=$(xdotool getwindowname "$w" 2>/dev/null)"
  done
  # Every block logs a capture record and a render count while the log is on: the lines
  # that tell what happened are the others.
  echo "$tag:   the last plug-in log lines (without the per-block 0x0161 and 0x0150):"
  grep -a -v -e ' D 0x0161 ' -e ' D 0x0150 ' "$log" 2>/dev/null | tail -n 15 | tr -d '\r' | sed "s/^/$tag:     /"
}
check() {  # check <id> <text> <command ...>: PASS when the command succeeds
  local id="$1" text="$2"
  shift 2
  if "$@"; then result "$id" PASS "$text"; else result "$id" FAIL "$text"; fi
}

# need_tools <command:package> ...: stops with the Debian package to install when a command is missing.
need_tools() {
  local t
  for t in "$@"; do
    command -v "${t%%:*}" >/dev/null 2>&1 && continue
    echo "$tag: ${t%%:*} is missing: install the Debian package ${t##*:} (scripts/setup.sh does)" >&2
    exit 1
  done
}
# own_home: $work afresh, with a home of its own (HOME, the XDG folders, TMPDIR) in it and the
# diagnostic log opted in (the "kolvaren" folder on the Desktop), which $log then names.
own_home() {
  rm -rf "$work"
  mkdir -p "$shots" "$work/home/Desktop/kolvaren" "$work/tmp" "$work/run"
  chmod 700 "$work/run"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
  export XDG_STATE_HOME="$work/home/.local/state" XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run"
  export TMPDIR="$work/tmp"
  unset WAYLAND_DISPLAY
  log="$HOME/Desktop/kolvaren/kolvaren.log"
}

pids=()
cleanup() {
  local p
  for (( i = ${#pids[@]} - 1; i >= 0; i-- )); do
    p="${pids[$i]}"
    kill "$p" 2>/dev/null && wait "$p" 2>/dev/null
  done
}
trap cleanup EXIT

# A stopped run prints where it got to: the last screenshot and the log's last lines.
give_up() {
  echo "$tag: $1" >&2
  [ -n "$last_shot" ] && echo "$tag: last screenshot: $last_shot" >&2
  if [ -f "$log" ]; then
    echo "$tag: the plug-in log's last 40 lines ($log):" >&2
    tail -n 40 "$log" >&2
  fi
  summary
  exit 1
}

# wait_for <seconds> <command ...>: polls the command every 0.1 s until it succeeds.
wait_for() {
  local limit="$1"
  shift
  local deadline=$(( $(date +%s%N) / 1000000 + ${limit%.*} * 1000 ))
  [[ "$limit" == *.* ]] && deadline=$(( deadline + ${limit#*.} * 100 ))
  while (( $(date +%s%N) / 1000000 < deadline )); do
    if "$@"; then return 0; fi
    # Most conditions take a screenshot and read it with python: polled faster, they would
    # take the core the application needs on a small machine.
    sleep 0.25
  done
  "$@"
}

# --- the screen -------------------------------------------------------------------------------

declare -A geo=()
while read -r kind name x y w h; do
  [ -z "$kind" ] || [ "${kind:0:1}" = "#" ] || geo[$name]="$x $y $w $h"
done < "$here/geometry.txt"

# The window's placement, read with xdotool; the editor fills it below JUCE's title bar.
win=""; wx=0; wy=0; ww=0; wh=0; ex=0; ey=0; ew=0; eh=0
read_window() {
  win="$(xdotool search --onlyvisible --name '^Kolvaren 6$' 2>/dev/null | head -n 1)"
  [ -n "$win" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$win" | sed -n 's/^\(X\|Y\|WIDTH\|HEIGHT\)=/g_\1=/p')"
  wx=$g_X; wy=$g_Y; ww=$g_WIDTH; wh=$g_HEIGHT
  local border
  read -r border _ <<<"${geo[border]}"
  ew=$(( ww - 2 * border ))
  eh=$(( (ew * 920 + 740) / 1480 ))
  ex=$(( wx + border ))
  ey=$(( wy + wh - border - eh ))
}
# A rectangle of the editor's 1480 x 920 layout on the screen: "x y w h".
on_screen() {
  local x y w h
  read -r x y w h <<<"${geo[$1]}"
  echo "$(( ex + (x * ew + 740) / 1480 )) $(( ey + (y * ew + 740) / 1480 )) $(( (w * ew + 740) / 1480 )) $(( (h * ew + 740) / 1480 ))"
}
click_editor() {  # click_editor <name>: the centre of the layout rectangle
  local x y w h
  read -r x y w h <<<"$(on_screen "$1")"
  xdotool mousemove $(( x + w / 2 )) $(( y + h / 2 )) click 1
}
window_of() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
no_window() { [ -z "$(window_of "$1")" ]; }
has_window() { [ -n "$(window_of "$1")" ]; }
click_in() {  # click_in <window> <dialog row>: a point relative to the window (negative y: from its bottom)
  local x y _w _h d_X= d_Y= d_WIDTH= d_HEIGHT= shape
  read -r x y _w _h <<<"${geo[$2]}"
  # A window that has gone has no geometry: then nothing is clicked (no stale place).
  shape="$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)" || return 1
  eval "$(echo "$shape" | sed -n 's/^\(X\|Y\|WIDTH\|HEIGHT\)=/d_\1=/p')"
  [ -n "$d_X" ] && [ -n "$d_Y" ] || return 1
  (( y < 0 )) && y=$(( d_HEIGHT + y ))
  xdotool mousemove $(( d_X + x )) $(( d_Y + y )) click 1
}

# shot <name> [<rect name> ...]: the whole screen, and beside it the windows and rectangles.
shot() {
  local name="$1"
  shift
  last_shot="$shots/$name.png"
  import -window root "$last_shot"
  {
    echo "# $name: screen 1600x1000; window and editor in screen pixels; rectangles: layout -> screen"
    echo "window $wx $wy $ww $wh"
    echo "editor $ex $ey $ew $eh scale $ew/1480"
    local r
    for r in "$@"; do echo "$r ${geo[$r]} -> $(on_screen "$r")"; done
    local w
    for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
      echo "x11 $(xdotool getwindowgeometry --shell "$w" | tr '\n' ' ') name=$(xdotool getwindowname "$w")"
    done
  } > "$shots/$name.geometry.txt"
}
screen() { python3 "$here/screen.py" "$@"; }
# Pixels of the accent colour in a layout rectangle of the last screenshot.
accent_in() { screen accent "$last_shot" $(on_screen "$1"); }
export_enabled() {
  import -window root "$work/poll.png" && [ "$(screen bright "$work/poll.png" $(on_screen export))" -gt 50 ]
}
# The log's event lines of one code ("0x0708"), without the line ends JUCE writes (CR LF).
log_lines() { grep -a -- " D $1 " "$log" 2>/dev/null | tr -d '\r'; }
log_has() { [ -n "$(log_lines "$1")" ]; }
notice_gone() { import -window root "$work/poll.png" && [ "$(screen accent "$work/poll.png" $(on_screen notice.ok))" -eq 0 ]; }
log_count() { log_lines "$1" | wc -l; }
last_event() { log_lines "$1" | tail -n 1 | sed "s/^.* D $1 //"; }

# answer_chooser <title> <path>: JUCE's own file chooser. The full path goes into its file
# box; the first Return takes the browser to the file's folder, the next one opens it. An empty
# path keeps the chooser's proposal.
answer_chooser() {
  local title="$1" path="$2" dialog
  wait_for 10 has_window "$title" || return 1
  dialog="$(window_of "$title")"
  click_in "$dialog" chooser.file
  if [ -n "$path" ]; then
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 1 -- "$path"
  fi
  xdotool key Return
  wait_for 2 no_window "$title" && return 0
  # A loaded machine may map the chooser before it takes the keyboard: give it the focus
  # again, unless it has closed meanwhile (then the Return would go to the editor).
  xdotool windowfocus --sync "$dialog" 2>/dev/null && has_window "$title" && xdotool key Return
  wait_for 10 no_window "$title"
}

# open_chooser <editor row> <title>: a click that opens a chooser. A click that lands while
# the window is still busy with the last dialog can be lost: one more when none came.
# A chooser that comes after the second click is still taken (and said): left open unseen,
# its modal state would swallow every later click.
open_chooser() {
  local start=$SECONDS
  click_editor "$1"
  wait_for 10 has_window "$2" && return 0
  click_editor "$1"
  wait_for 40 has_window "$2" || return 1
  (( SECONDS - start <= 20 )) || echo "$tag: \"$2\" came $(( SECONDS - start )) s after the first click"
}

# pick <dialog row>: a click on an item of the open popup menu (window "menu"). JUCE's menus
# ignore a click in their first 250 ms, so the click is repeated while the menu stays open.
pick() {
  local menu i
  for (( i = 0; i < 20; i++ )); do
    menu="$(window_of menu)"
    [ -n "$menu" ] || return 0
    click_in "$menu" "$1"
    wait_for 0.5 no_window menu && return 0
  done
  return 1
}

summary() {
  echo "== $tag path: $(( SECONDS / 60 )) min $(( SECONDS % 60 )) s; screenshots and geometry in $shots"
  local r
  for r in "${results[@]}"; do echo "  $r"; done
}

kit_sources() {  # the samples a starter kit is built from, as its SOURCES.txt lists them
  local zem="$1"
  awk -F '\t' -v k="$(basename "$zem")" -v d="$2" '$1 == k { s = ""; for (i = 2; i <= NF; i += 2) s = s (s == "" ? "" : ",") d "/" $i; print s }' \
    "$(dirname "$zem")/SOURCES.txt"
}

# --- clicks that take effect, modes and notices --------------------------------------------
# A click that lands while the window is busy can be lost: one whose effect does not come
# is made once more. click_until <rect> <condition ...>
click_until() {
  local rect="$1"
  shift
  click_editor "$rect"
  wait_for 10 "$@" || { click_editor "$rect"; wait_for 10 "$@"; }
}
# The same for a switch, which a second click would turn back: the first click gets 25 s,
# as a window stalled under load takes both queued clicks at once.
click_switch_until() {
  local rect="$1"
  shift
  click_editor "$rect"
  wait_for 25 "$@" || { click_editor "$rect"; wait_for 25 "$@"; }
}
mode_selected() { import -window root "$work/poll.png" && [ "$(screen accent "$work/poll.png" $(on_screen "$1"))" -gt 100 ]; }
# The Kit pass says that its model is not installed, once per entry into Kit mode.
kit_notices() { echo $(( $(log_count 0x0267) + $(log_count 0x0265) )); }
# Kit mode's separator where the application reads it (scripts/run.sh installs the project's).
models_installed() { [ -s "$XDG_DATA_HOME/QuilloryLabs/Kolvaren6/Models/stems.model" ]; }
notice_up() { import -window root "$work/poll.png" && [ "$(screen bright "$work/poll.png" $(on_screen notice))" -gt 200 ]; }

# --- JACK and the display ---------------------------------------------------------------------
# start_display_and_jack: a JACK server of this script's own on the dummy backend (48000 Hz,
# period 256, or $jack_period) and a virtual display (1600 x 1000 x 24).
display_up() { [ -s "$work/display" ]; }
jack_up() { jack_lsp >/dev/null 2>&1; }
start_jack() {
  jackd -n "$JACK_DEFAULT_SERVER" -r -d dummy -r 48000 -p "${jack_period:-256}" >> "$work/jackd.log" 2>&1 &
  jack_pid=$!
  pids+=($jack_pid)
}
start_display_and_jack() {
  export JACK_DEFAULT_SERVER="kv6-$tag-$$" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
  start_jack
  exec 9> "$work/display"
  Xvfb -displayfd 9 -screen 0 1600x1000x24 -nolisten tcp -noreset > "$work/xvfb.log" 2>&1 &
  pids+=($!)
  exec 9>&-
  wait_for 20 display_up || give_up "Xvfb did not start (package xvfb): $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n 1 "$work/display")"
  # On a loaded two-core machine a server has been seen to sit after its banner for over 20 s:
  # it gets a longer wait, then one fresh start.
  if ! wait_for 40 jack_up; then
    echo "$tag: jackd did not answer within 40 s; starting it once more" >&2
    kill "$jack_pid" 2>/dev/null; wait "$jack_pid" 2>/dev/null
    start_jack
    wait_for 40 jack_up || give_up "jackd -d dummy did not start (package jackd2): $(tail -n 5 "$work/jackd.log")"
  fi
}

# start_app: scripts/run.sh as the README says, until the editor is laid out and painted. The
# build folder is the one CTest runs in, configured as it is. The plug-in log of an earlier
# run of the application is moved aside (kolvaren.log.1, ...), so the waits read this run's.
app_running() { kill -0 "$app" 2>/dev/null; }
app_gone() { ! app_running; }
window_or_gone() { ! app_running || read_window; }
laid_out() { log_has 0x0740; }
painted() { import -window root "$work/poll.png" && [ "$(screen accent "$work/poll.png" $(on_screen tab.trigger))" -gt 0 ]; }
app_starts=0
start_app() {
  local bench
  app_starts=$(( app_starts + 1 ))
  if [ -f "$log" ]; then mv "$log" "$log.$(( app_starts - 1 ))"; fi
  bench="$(sed -n 's/^KV6_BUILD_BENCH:BOOL=//p' "$build/CMakeCache.txt")"
  KV6_BUILD_DIR="$build" KV6_JOBS="${KV6_JOBS:-2}" KV6_BUILD_BENCH="${bench:-ON}" \
    bash "$repo/scripts/run.sh" > "$work/run.log" 2>&1 &
  app=$!
  pids+=($app)
  wait_for 180 window_or_gone
  app_running && read_window || give_up "no window within the time limit; run.sh said: $(tail -n 20 "$work/run.log")"
  wait_for 20 laid_out
  wait_for 20 painted
  read_window
}
# A tab's page is shown once its tab is underlined. A click that lands while the window is busy
# can be lost, so a page that did not come is clicked once more.
tab_shown() { import -window root "$work/poll.png" && [ "$(screen accent "$work/poll.png" $(on_screen "$1"))" -gt 20 ]; }
show_page() { click_editor "$1"; wait_for 10 tab_shown "$1" || { click_editor "$1"; wait_for 10 tab_shown "$1"; }; }

# pick_jack <check> <shot>: Options > Audio/MIDI Settings, the device type JACK, as the README
# says; the check passes once the application plays on this script's server. Without a sound
# card JUCE opens JACK by itself (jack_at_start=1): the pick then changes nothing.
on_jack() { jack_lsp 2>/dev/null | grep -q '^Kolvaren 6:out_1$'; }
# The application's audio blocks (event 0x0161, its second field counts them) go on: a client
# JACK has given up on keeps its ports listed for a while after its callbacks stopped.
audio_blocks() { last_event 0x0161 | awk '{ print $2 }'; }
blocks_past() { local now; now="$(audio_blocks)"; [ "${now:-0}" -gt "$1" ]; }
audio_moving() { local before; before="$(audio_blocks)"; wait_for 5 blocks_past "${before:-0}"; }
plays_on_jack() { on_jack && audio_moving; }
settings_closed() { no_window 'Audio/MIDI Settings'; }
jack_at_start=0
pick_jack_once() {
  local name="$1" ox oy ow oh settings
  jack_at_start=0
  # Under load JUCE can still be opening its own first device when the window shows: once
  # its blocks move it has, and only then does JACK's port say whether it chose JACK itself
  # (a pick of the type already playing saves no device set-up).
  audio_moving || true
  on_jack && jack_at_start=1
  read -r ox oy ow oh <<<"${geo[options]}"
  xdotool mousemove $(( wx + ox + ow / 2 )) $(( wy + oy + oh / 2 )) click 1
  wait_for 10 has_window menu && pick menu.first
  wait_for 10 has_window 'Audio/MIDI Settings' || { shot "$name"; return 2; }
  settings="$(window_of 'Audio/MIDI Settings')"
  click_in "$settings" settings.type
  wait_for 10 has_window menu && pick typelist.jack && wait_for 20 plays_on_jack
  shot "$name"
  plays_on_jack
  local playing=$?
  xdotool key Escape
  wait_for 10 settings_closed
  return $playing
}
# On a loaded machine the dummy server has been seen to drop the application as a client that
# "was not finished" within its first seconds (JUCE then closes the device, and nothing opens
# it again), or to refuse JUCE's probing client ("Cannot create new client", after a broken
# notification pipe), so that no JACK device is offered: once, the application is closed and
# started again, and the pick repeated.
pick_jack() {
  local id="$1" name="$2" rc cx cy note=""
  pick_jack_once "$name"; rc=$?
  if (( rc == 1 )) && grep -q -e 'was not finished' -e 'Cannot create new client' "$work/jackd.log"; then
    echo "$tag: JACK dropped or refused the application's client ($(grep -c -e 'was not finished' -e 'Cannot create new client' "$work/jackd.log") lines in jackd.log); it is started again" >&2
    read -r cx cy _ _ <<<"${geo[close]}"
    xdotool mousemove $(( wx + ww + cx )) $(( wy + cy )) click 1
    wait_for 60 app_gone
    start_app
    pick_jack_once "$name"; rc=$?
    note=" (after JACK dropped or refused the first start's client, started again)"
  fi
  case $rc in
    0) result "$id" PASS "Audio/MIDI Settings: the device type JACK plays on this script's server$( (( jack_at_start )) && echo " (JUCE had opened it by itself)")$note" ;;
    2) result "$id" FAIL "no \"Audio/MIDI Settings\" window from Options" ;;
    *) result "$id" FAIL "Audio/MIDI Settings: the application plays on no JACK port of this script's server, or its audio blocks stopped$note" ;;
  esac
}
