#!/usr/bin/env bash
# Checks that the shared library has exactly the ABI of the checked-in
# baseline (libabigail):
#   - it exports exactly the symbols the baseline holds, each in the same
#     version node: a removed export breaks callers, and an added one must
#     come with a refreshed baseline in the same commit, so that the baseline
#     records the types it uses from then on;
#   - no type that an exported function or variable uses changed (abidiff).
#
#   tests/check_abi.sh BASELINE.abi PATH/TO/libmerohubclient.so.7
#
# After a deliberate compatible change, write a new baseline with
# scripts/abi-baseline and commit it with the change.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
baseline=${1:?usage: check_abi.sh BASELINE LIBRARY}
lib=${2:?usage: check_abi.sh BASELINE LIBRARY}
command -v abidiff >/dev/null || { echo "check_abi: abidiff not found (Debian package abigail-tools; run scripts/setup)" >&2; exit 1; }
[ -f "$baseline" ] || { echo "check_abi: no baseline $baseline (write one with scripts/abi-baseline)" >&2; exit 1; }
[ -f "$lib" ] || { echo "check_abi: $lib not found" >&2; exit 1; }
name=$(basename "$lib")
fail=0

# The symbols, as "MANGLED@@NODE", on both sides.
old=$("$here/abi_symbols.sh" "$baseline") || exit 1
new=$("$here/abi_symbols.sh" "$lib") || exit 1
[ -n "$old" ] || { echo "check_abi: $baseline holds no exported symbol" >&2; exit 1; }
only_old=$(LC_ALL=C comm -23 <(printf '%s\n' "$old") <(printf '%s\n' "$new"))
only_new=$(LC_ALL=C comm -13 <(printf '%s\n' "$old") <(printf '%s\n' "$new"))
# A symbol on both sides under another node moved; the rest were removed or added.
bases() { sed -n 's/@.*//p; /@/!p' | LC_ALL=C sort -u; }
moved=$(LC_ALL=C comm -12 <(printf '%s\n' "$only_old" | bases) <(printf '%s\n' "$only_new" | bases) | sed '/^$/d')
# The lines of $1 whose symbol did not move.
unmoved() { printf '%s\n' "$1" | MOVED="$moved" awk 'BEGIN { n = split(ENVIRON["MOVED"], m, "\n"); for (i = 1; i <= n; i++) skip[m[i]] = 1 }
                                                 $0 != "" { s = $0; sub(/@.*/, "", s); if (!(s in skip)) print }'; }
removed=$(unmoved "$only_old")
added=$(unmoved "$only_new")
# The version nodes under which symbol $1 stands in the lines $2.
nodes_of() { printf '%s\n' "$2" | awk -v s="$1" 'index($0, s "@") == 1 { sub(/^[^@]*@@?/, ""); print }' | paste -sd,; }
shown() { while IFS= read -r symbol; do [ -n "$symbol" ] && printf '  %s  (%s)\n' "$(printf '%s\n' "${symbol%%@*}" | c++filt)" "$symbol"; done; }

if [ -n "$removed" ]; then
  echo "check_abi: $name no longer exports $(grep -c . <<<"$removed") symbol(s) of $baseline:" >&2
  shown <<<"$removed" >&2
  echo "check_abi: a removed export breaks the programs that use it: it needs a new SONAME, not a new baseline" >&2
  fail=1
fi
if [ -n "$moved" ]; then
  echo "check_abi: $name exports symbol(s) under another version node than $baseline holds:" >&2
  while IFS= read -r symbol; do
    printf '  %s: %s in the baseline, %s now\n' "$(printf '%s\n' "$symbol" | c++filt)" \
      "$(nodes_of "$symbol" "$only_old")" "$(nodes_of "$symbol" "$only_new")" >&2
  done <<<"$moved"
  echo "check_abi: programs linked against the old node no longer find the symbol: keep it in its node" >&2
  fail=1
fi
if [ -n "$added" ]; then
  echo "check_abi: $name exports $(grep -c . <<<"$added") symbol(s) that $baseline does not hold:" >&2
  shown <<<"$added" >&2
  echo "check_abi: an added export comes with a refreshed baseline in the same commit: run scripts/abi-baseline and commit $(basename "$baseline") with the change" >&2
  fail=1
fi

# abidiff's status bits: 1 error, 2 usage, 4 ABI change, 8 incompatible change.
# Added names are reported above; any change left touches what callers use.
report=$(abidiff --no-added-syms "$baseline" "$lib" 2>&1)
rc=$?
if [ $((rc & 3)) -ne 0 ]; then
  echo "check_abi: abidiff failed (status $rc):" >&2
  printf '%s\n' "$report" >&2
  exit 1
fi
if [ $((rc & 12)) -ne 0 ]; then
  echo "check_abi: $name breaks the ABI of $baseline:" >&2
  printf '%s\n' "$report" >&2
  echo "check_abi: a deliberate break needs a new SONAME; a deliberate compatible change a new baseline (scripts/abi-baseline)" >&2
  fail=1
fi
if [ "$fail" = 0 ]; then
  echo "check_abi: $name matches $baseline ($(grep -c . <<<"$new") exported symbols)"
fi
exit "$fail"
