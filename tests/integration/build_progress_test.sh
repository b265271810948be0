#!/usr/bin/env bash
# scripts/build-progress, fed the lines of a Ninja build as scripts/bootstrap runs it: a
# line each tenth of the steps, CMake's own checks and chatter left out, a compiler's
# words passed on. Usage: build_progress_test.sh SOURCE_DIR
set -u
progress=$1/scripts/build-progress
failures=0
fail() { echo "build_progress_test: $*" >&2; failures=$((failures + 1)); }

status=$("$progress" --status)
step() {  # step N TOTAL TEXT: the line Ninja prints for a step
  local line=${status/\%f/$1}
  echo "${line/\%t/$2}$3"
}
{
  step 1 2 "Re-checking globbed directories..."
  echo "-- Configuring done"
  for n in $(seq 0 20); do step "$n" 20 "Building CXX object a$n.o"; done
  echo "warning: a compiler's word"
  echo "ninja: no work to do."
} >"${TMPDIR:-/tmp}/build_progress_input.$$"
got=$("$progress" twsupport <"${TMPDIR:-/tmp}/build_progress_input.$$" 2>&1 >/dev/null)
rm -f "${TMPDIR:-/tmp}/build_progress_input.$$"

wanted="bootstrap: building twsupport: 1 of 20
bootstrap: building twsupport: 2 of 20
bootstrap: building twsupport: 4 of 20
bootstrap: building twsupport: 6 of 20
bootstrap: building twsupport: 8 of 20
bootstrap: building twsupport: 10 of 20
bootstrap: building twsupport: 12 of 20
bootstrap: building twsupport: 14 of 20
bootstrap: building twsupport: 16 of 20
bootstrap: building twsupport: 18 of 20
bootstrap: building twsupport: 20 of 20
warning: a compiler's word"
[[ $got == "$wanted" ]] || fail "unexpected lines:
$(diff <(echo "$wanted") <(echo "$got"))"

# Nothing to do: nothing said.
got=$(echo "ninja: no work to do." | "$progress" twsupport 2>&1)
[[ -z $got ]] || fail "said '$got' with nothing to do"

exit $((failures > 0))
