#!/usr/bin/env bash
# scripts/in-box's command line: a wrong one is answered with what is wrong
# and the usage (exit 2), never a bash error; the command runs in the
# caller's folder, wherever that is, seen read-only.
#
#   tests/check_in_box.sh BUILD-DIR
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
inbox="$here/../scripts/in-box"
build=${1:?usage: check_in_box.sh BUILD-DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# expect NAME STATUS FIRST-LINE ARGS...: in-box exits with STATUS and the first
# line of its output (both streams) is FIRST-LINE.
expect() {
  local name=$1 want=$2 first=$3 out rc
  shift 3
  out=$(cd "$work" && MEROHUB_BUILD_DIR=$build "$inbox" "$@" 2>&1)
  rc=$?
  if [ "$rc" != "$want" ] || [ "$(head -1 <<<"$out")" != "$first" ] || grep -q 'line [0-9]*:' <<<"$out"; then
    echo "FAIL: $name: exit $rc (expected $want):"; sed 's/^/    /' <<<"$out"; fail=1
  elif [ "$want" = 2 ] && ! grep -q '^  scripts/in-box \[--hostname NAME\]' <<<"$out"; then
    echo "FAIL: $name: no usage:"; sed 's/^/    /' <<<"$out"; fail=1
  else
    echo "ok:   $name"
  fi
}

expect "unknown option" 2 "in-box: unknown option --frob" --frob -- true
expect "option without its value" 2 "in-box: --hostname needs a value" --hostname
expect "bad --net" 2 "in-box: --net takes host or own, not wide" --net wide -- true
expect "no command" 2 "in-box: no command given" --hostname nas1
echo "made outside" > "$work/file"
expect "the caller's folder" 0 "$work made outside" -- sh -c 'echo "$(pwd) $(cat file)"; ! touch file 2>/dev/null'
exit "$fail"
