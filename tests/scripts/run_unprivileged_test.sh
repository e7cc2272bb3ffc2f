#!/usr/bin/env bash
# The unprivileged rerun from a clone in a private folder (mode 0700, as a home folder or
# mktemp -d gives): the suppression files the sanitizer options name sit inside it, where
# uid 65534 cannot read them, so the run must hand them over. The "program" is a script that
# reads every file its options name, as a sanitizer does at start, and fails when it cannot.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the rerun runs the cases as they are"
  exit 77
fi
runner="$(cd "$(dirname "$0")/../support" && pwd)/run-unprivileged.sh"
private="$(mktemp -d)"
trap 'rm -rf "$private"' EXIT
chmod 0700 "$private"
mkdir -p "$private/clone/.ci"
echo "race:juce::" > "$private/clone/.ci/tsan.supp"
echo "leak:_dl_map_object_deps" > "$private/clone/.ci/lsan.supp"
cat > "$private/clone/fake_tests" <<'PROGRAM'
#!/usr/bin/env bash
for value in "${TSAN_OPTIONS:-}" "${LSAN_OPTIONS:-}"; do
  file="$(tr ':' '\n' <<< "$value" | sed -n 's/^suppressions=//p')"
  [ -z "$file" ] && continue
  cat "$file" > /dev/null || { echo "failed to read suppressions file '$file'"; exit 3; }
done
echo "[  PASSED  ] 1 test."
PROGRAM
chmod 0755 "$private/clone/fake_tests"
export TSAN_OPTIONS="halt_on_error=1:suppressions=$private/clone/.ci/tsan.supp:print_suppressions=0"
export LSAN_OPTIONS="suppressions=$private/clone/.ci/lsan.supp:use_tls=0"
bash "$runner" "$private/clone/fake_tests" "Any.Case" 1
echo "PASS: the sanitizer options' files reached the unprivileged run"
