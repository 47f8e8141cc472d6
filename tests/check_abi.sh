#!/usr/bin/env bash
# Checks that the shared library keeps the ABI of the checked-in baseline
# (libabigail): functions and variables may be added; removing one, or
# changing a type that an exported function or variable uses, fails.
#
#   tests/check_abi.sh BASELINE.abi PATH/TO/libmerohubclient.so.7
#
# After a deliberate change, write a new baseline with scripts/abi-baseline.
set -uo pipefail

baseline=${1:?usage: check_abi.sh BASELINE LIBRARY}
lib=${2:?usage: check_abi.sh BASELINE LIBRARY}
command -v abidiff >/dev/null || { echo "check_abi: abidiff not found (Debian package abigail-tools)" >&2; exit 1; }
[ -f "$baseline" ] || { echo "check_abi: no baseline $baseline (write one with scripts/abi-baseline)" >&2; exit 1; }

# abidiff's status bits: 1 error, 2 usage, 4 ABI change, 8 incompatible change.
# Without the added names, any change that is left touches what callers use.
report=$(abidiff --no-added-syms "$baseline" "$lib" 2>&1)
rc=$?
if [ $((rc & 3)) -ne 0 ]; then
  echo "check_abi: abidiff failed (status $rc):" >&2
  printf '%s\n' "$report" >&2
  exit 1
fi
if [ $((rc & 12)) -ne 0 ]; then
  echo "check_abi: $(basename "$lib") breaks the ABI of $baseline:" >&2
  printf '%s\n' "$report" >&2
  echo "check_abi: a deliberate break needs a new SONAME; a deliberate compatible change a new baseline (scripts/abi-baseline)" >&2
  exit 1
fi
added=$(abidiff "$baseline" "$lib" 2>&1 | sed -n 's/^  \[A\] //p')
if [ -n "$added" ]; then
  echo "check_abi: compatible; added since the baseline (run scripts/abi-baseline to record them):"
  printf '  %s\n' "$added"
else
  echo "check_abi: $(basename "$lib") matches $baseline"
fi
exit 0
