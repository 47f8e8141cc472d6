#!/usr/bin/env bash
# The ABI guard's own test: tests/check_abi.sh and tests/check_exports.sh
# against libraries that each make one change.
#
#   tests/abi/abi_guard_test.sh FIXTURE-DIR PROBE-LIBRARY PROBE-MAP BASELINE [OBJECT...]
#
# FIXTURE-DIR holds <variant>/libabifixture.so.1 (tests/abi/abi_fixture.cpp):
# base, and one variant each with a member added to the exported record, an
# export removed and an export added.  PROBE-LIBRARY is the library built
# from its own objects plus one function in a new minor version node
# (MEROHUBCLIENT_7.1, listed in PROBE-MAP); BASELINE the checked-in baseline;
# the OBJECTs those of the probe library.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
fixtures=${1:?usage: abi_guard_test.sh FIXTURE-DIR PROBE-LIBRARY PROBE-MAP BASELINE [OBJECT...]}
probe=${2:?}
probe_map=${3:?}
baseline=${4:?}
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect NAME STATUS TEXT COMMAND...: the command exits with STATUS and its
# output (both streams) holds TEXT.
expect() {
  local name=$1 want=$2 text=$3
  shift 3
  local out rc
  out=$("$@" 2>&1)
  rc=$?
  if [ "$rc" != "$want" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL: $name: exit $rc (expected $want), output without '$text':"
    printf '%s\n' "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok:   $name"
  fi
}

# ---- check_abi.sh against the fixture's baseline
"$top/scripts/abi-dump" "$fixtures/base/libabifixture.so.1" "$work/fixture.abi" || exit 1
while IFS='|' read -r variant want text; do
  expect "fixture $variant" "$want" "$text" "$top/tests/check_abi.sh" "$work/fixture.abi" "$fixtures/$variant/libabifixture.so.1"
done <<'CASES'
base|0|matches
extra_member|1|breaks the ABI
without_next|1|no longer exports 1 symbol(s)
with_added|1|does not hold:
CASES
expect "fixture extra_member names the record" 1 "struct FixtureEntry" \
  "$top/tests/check_abi.sh" "$work/fixture.abi" "$fixtures/extra_member/libabifixture.so.1"

# Without abidiff the check fails; it does not pass unchecked.
mkdir "$work/bin"
for tool in bash dirname basename sed awk grep sort comm paste nm c++filt cat mktemp; do
  ln -s "$(command -v "$tool")" "$work/bin/$tool"
done
expect "abidiff missing" 1 "abidiff not found" \
  env PATH="$work/bin" "$top/tests/check_abi.sh" "$work/fixture.abi" "$fixtures/base/libabifixture.so.1"

# ---- a function added in a minor version node (MEROHUBCLIENT_7.1)
expect "minor node: exports match its version script" 0 "in 2 version node(s)" \
  "$top/tests/check_exports.sh" --map "$probe_map" "$probe" "$@"
expect "minor node: the version script without it" 1 "exported but not listed in the version script: MEROHUBClientMinorVersionProbe(int)" \
  "$top/tests/check_exports.sh" "$probe"
expect "minor node: the old baseline" 1 "MEROHUBClientMinorVersionProbe(int)  (_Z30MEROHUBClientMinorVersionProbei@@MEROHUBCLIENT_7.1)" \
  "$top/tests/check_abi.sh" "$baseline" "$probe"
"$top/scripts/abi-dump" "$probe" "$work/probe.abi" || exit 1
expect "minor node: the refreshed baseline" 0 "matches" "$top/tests/check_abi.sh" "$work/probe.abi" "$probe"
expect "minor node: the baseline records the node" 0 "_Z30MEROHUBClientMinorVersionProbei@@MEROHUBCLIENT_7.1" \
  "$top/tests/abi_symbols.sh" "$work/probe.abi"

[ "$failures" = 0 ] && echo "abi_guard: all cases passed" || echo "abi_guard: $failures case(s) failed"
[ "$failures" = 0 ]
