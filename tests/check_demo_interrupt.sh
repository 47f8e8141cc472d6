#!/usr/bin/env bash
# Ctrl-C ends "scripts/demo --stay" and leaves no temporary folder: once
# while it walks through its steps, once while hubsim stays for a person.
#
#   tests/check_demo_interrupt.sh BUILD-DIR
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
build=${1:?usage: check_demo_interrupt.sh BUILD-DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# interrupt MARK: starts the demo as a terminal would (its own process group,
# SIGINT at its default), sends SIGINT to the group once MARK is in its output.
interrupt() {
  local mark=$1 tmp="$work/tmp-$RANDOM" out="$work/out" pid i
  mkdir "$tmp"
  TMPDIR=$tmp MEROHUB_BUILD_DIR=$build setsid perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die "exec: $!"' \
    "$top/scripts/demo" --no-setup --stay >"$out" 2>&1 &
  pid=$!
  for i in $(seq 1 1200); do
    grep -qF -- "$mark" "$out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -qF -- "$mark" "$out"; then
    echo "FAIL: the demo never printed '$mark':"; tail -20 "$out" | sed 's/^/    /'
    kill -KILL -- "-$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    fail=1; return
  fi
  kill -INT -- "-$pid"
  for i in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the demo did not end on Ctrl-C at '$mark'"
    kill -KILL -- "-$pid" 2>/dev/null; fail=1
  fi
  wait "$pid" 2>/dev/null
  if [ -n "$(ls -A "$tmp")" ]; then
    echo "FAIL: Ctrl-C at '$mark' left $(ls -A "$tmp")"; fail=1
  else
    echo "ok:   Ctrl-C at '$mark' left nothing"
  fi
}

interrupt "==== 2."
interrupt "dashboard at http://"
exit "$fail"
