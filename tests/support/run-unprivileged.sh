#!/usr/bin/env bash
# run-unprivileged.sh <test program> <gtest filter> <number of cases>
# Runs the cases that skip as root (permission checks root bypasses) as the user nobody.
# The program is copied into a folder that user can read, since the build folder may sit
# under root's home; the test main then makes its HOME, XDG folders and TMPDIR below the
# writable root given here. Fails unless every selected case ran and passed: a case that
# skipped, or a filter that matched fewer cases, is a failure too.
set -euo pipefail

program="$1"
filter="$2"
expected="$3"

if [ "$(id -u)" -ne 0 ]; then
  # Not root: the cases run unprivileged as they are.
  exec "$program" --gtest_filter="$filter"
fi

user_id=65534
work="$(mktemp -d /tmp/kv6-unprivileged-XXXXXX)"
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
cp "$program" "$work/"
mkdir "$work/root"
chown "$user_id:$user_id" "$work/root"

# The sanitizers' options may name suppression files inside the checkout, which that user
# cannot read when the clone sits in a private folder: each goes beside the program, and the
# option names the copy.
for var in ASAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS UBSAN_OPTIONS; do
  value="${!var:-}"
  [ -n "$value" ] || continue
  rewritten=""
  IFS=':' read -r -a options <<< "$value"
  for option in "${options[@]}"; do
    if [[ "$option" == suppressions=* ]]; then
      copy="$work/${var%_OPTIONS}-$(basename "${option#suppressions=}")"
      cp "${option#suppressions=}" "$copy"
      option="suppressions=$copy"
    fi
    rewritten="${rewritten:+$rewritten:}$option"
  done
  export "$var=$rewritten"
done

status=0
output="$(cd "$work" && setpriv --reuid="$user_id" --regid="$user_id" --clear-groups \
  env HOME="$work/root" TMPDIR="$work/root" KV6_TEST_ROOT="$work/root" \
  "$work/$(basename "$program")" --gtest_filter="$filter" 2>&1)" || status=$?
printf '%s\n' "$output"

if [ "$status" -ne 0 ]; then
  exit "$status"
fi
if printf '%s\n' "$output" | grep -q '^\[  SKIPPED \]'; then
  echo "run-unprivileged: a case skipped although it ran as uid $user_id" >&2
  exit 1
fi
if ! printf '%s\n' "$output" | grep -qE "^\[  PASSED  \] $expected tests?\.$"; then
  echo "run-unprivileged: expected $expected passing cases for filter '$filter'" >&2
  exit 1
fi
