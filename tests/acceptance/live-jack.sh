#!/usr/bin/env bash
# A drummer playing through the standalone application in LIVE mode: a snare close-mic take
# (ten strokes, soft to hard, 5.5 s) played into its JACK input while its output is recorded
# in the same JACK cycles, then read back stroke by stroke. The application runs on a virtual
# display (Xvfb) and a JACK server of this script's own (dummy backend, 48000 Hz, period 1024,
# or $KV6_LIVE_PERIOD: LIVE's timing is the same at every period, and at 128 a loaded two-core
# machine makes so many xruns that few strokes can be read), with settings that name LIVE
# mode, the snare kit on the snare lane and JACK with its input unmuted (kv6-live-take make).
#
#   tests/acceptance/live-jack.sh BUILD_DIR
#
# Checks: live.replaced  every stroke comes back replaced;
#         live.whole     each replacement's first sounding frames are its sample's own first
#                        frames (within a tenth of its peak): no step into the sound;
#         live.on-time   each replacement's attack lies the latency LIVE reports after the
#                        input's, within 0.5 ms.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: live-jack.sh BUILD_DIR}" && pwd)"
work="$build/acceptance/live-jack"
shots="$work/shots"
tool="$build/bin/kv6-live-take"
tag=live-jack
no_diagnosis=1  # the check's own lines say what went wrong; there are no clicks to diagnose
source "$here/lib.sh"

need_tools Xvfb:xvfb jackd:jackd2 jack_lsp:jackd2
[ -x "$tool" ] && [ -x "$build/bin/Kolvaren 6" ] || { echo "$tag: $tool or the application is not built" >&2; exit 1; }
# The log says what latency the application reports.
own_home
mkdir -p "$work/fixture"

"$tool" make "$work/fixture" > "$work/make.log" 2>&1 || give_up "kv6-live-take make failed: $(tail -n 5 "$work/make.log")"

jack_period=${KV6_LIVE_PERIOD:-1024}
start_display_and_jack

ports_up() { jack_lsp 2>/dev/null | grep -q '^Kolvaren 6:in_1$' && jack_lsp 2>/dev/null | grep -q '^Kolvaren 6:out_1$'; }
start_live_app() {
  "$build/bin/Kolvaren 6" > "$work/app.log" 2>&1 &
  app=$!
  pids+=($app)
  wait_for 120 ports_up
}
# On a loaded machine the dummy server has been seen to drop a client that "was not finished"
# in its first seconds (lib.sh's pick_jack): the application is started once more then. A
# stroke near an xrun is not read (what was recorded there may be spoilt); with more than two
# such strokes the take is played once more.
played=1
for attempt in 1 2; do
  start_live_app || { echo "$tag: the application's JACK ports did not come (attempt $attempt): $(tail -n 5 "$work/app.log")" >&2; }
  if ports_up && "$tool" play "$work/fixture" > "$work/play.log" 2>&1; then played=0; break; fi
  echo "$tag: the take did not play through (attempt $attempt): $(tail -n 3 "$work/play.log")" >&2
  kill "$app" 2>/dev/null; wait "$app" 2>/dev/null
  wait_for 20 bash -c "! jack_lsp 2>/dev/null | grep -q '^Kolvaren 6:'"
done
(( played == 0 )) || give_up "the take never played through the application: $(tail -n 3 "$work/play.log"); jackd: $(tail -n 3 "$work/jackd.log")"
# The latency the application reported last (event 0x0102, its first field).
reported="$(last_event 0x0102 | awk '{ print $1 }')"
[ -n "$reported" ] || echo "$tag: the log holds no reported latency: the check takes the one kv6-live-take make saw" >&2
read_result() { read -r _ _ strokes _ reads _ replaced _ steps _ late _ worst _ latency < <(grep '^RESULT' "$work/check.log"); }
"$tool" check "$work/fixture" ${reported:+"$reported"} > "$work/check.log" 2>&1
read_result
if [ -n "${strokes:-}" ] && (( strokes - reads > 2 )); then
  echo "$tag: $(( strokes - reads )) strokes lay near xruns: the take is played once more" >&2
  "$tool" play "$work/fixture" > "$work/play.log" 2>&1 && "$tool" check "$work/fixture" ${reported:+"$reported"} > "$work/check.log" 2>&1
  read_result
fi
echo "$tag: $(cat "$work/play.log")"
sed "s/^/$tag:   /" "$work/check.log"
read -r xruns unrecorded < "$work/fixture/xruns.txt"
note=""
(( xruns > 0 || unrecorded > 0 )) && note=" ($xruns xruns, $unrecorded frames not recorded; $(( strokes - reads )) strokes near them not read)"
if [ -z "${strokes:-}" ]; then
  result live.replaced FAIL "kv6-live-take check read nothing: $(tail -n 3 "$work/check.log")"
else
  (( reads >= strokes - 2 && replaced == reads )) && v=PASS || v=FAIL
  result live.replaced "$v" "$replaced of $reads strokes read came back replaced$note"
  (( steps == 0 && reads > 0 )) && v=PASS || v=FAIL
  result live.whole "$v" "$(( replaced - steps )) of $replaced replacements start from their sample's own first frames"
  (( late == 0 && reads > 0 )) && v=PASS || v=FAIL
  result live.on-time "$v" "$(( replaced - late )) of $replaced attacks within 0.5 ms of the input's plus the $latency samples LIVE reports (worst $worst ms)"
fi
summary
exit $failed
