#!/usr/bin/env bash
# with-xvfb.sh <width>x<height> <program> [args ...]
# Runs a program on a virtual X display of its own. Display tests run side by side, also
# from several build folders at once, so each takes the first free display number from a
# start of its own: Xvfb refuses a number whose lock another server holds, and the next
# number is tried.
set -euo pipefail

screen="$1"
shift

xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

start=$(( 200 + ($$ % 400) ))
for (( n = start; n < start + 64; n++ )); do
  [ -e "/tmp/.X${n}-lock" ] && continue
  Xvfb ":$n" -screen 0 "${screen}x24" -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  # Up once a client can connect; gone when the number was taken after all.
  for (( i = 0; i < 100; i++ )); do
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
    # The number is ours only when the lock names our server: another test's server may have
    # taken it first, and then a client would connect to that one.
    if [ "$(tr -d ' \n' < "/tmp/.X${n}-lock" 2>/dev/null)" = "$xvfb_pid" ] && xdpyinfo -display ":$n" >/dev/null 2>&1; then
      export DISPLAY=":$n"
      status=0
      "$@" || status=$?
      exit "$status"
    fi
    sleep 0.05
  done
  cleanup
  xvfb_pid=""
done
echo "with-xvfb.sh: no virtual display could be started" >&2
exit 1
