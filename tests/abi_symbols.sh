#!/usr/bin/env bash
# Prints the exported symbols of a shared library, or of an ABI baseline
# written by scripts/abi-dump, one a line as "MANGLED@@NODE" (the default
# version of the symbol) or "MANGLED@NODE", sorted; a symbol without a
# version node is printed bare.
#
#   tests/abi_symbols.sh LIBRARY|BASELINE.abi
set -euo pipefail

file=${1:?usage: abi_symbols.sh LIBRARY|BASELINE.abi}
[ -f "$file" ] || { echo "abi_symbols: $file not found" >&2; exit 1; }

case "$file" in
  *.abi)
    # <elf-symbol name='N' version='V' is-default-version='yes' ... is-defined='yes'/>
    grep -o "<elf-symbol [^>]*>" "$file" | awk '
      {
        name = ""; version = ""; dflt = ""; defined = "yes"
        while (match($0, /[a-z-]+='\''[^'\'']*'\''/)) {
          pair = substr($0, RSTART, RLENGTH)
          $0 = substr($0, RSTART + RLENGTH)
          key = pair; sub(/=.*/, "", key)
          value = pair; sub(/^[^=]*='\''/, "", value); sub(/'\''$/, "", value)
          if (key == "name") name = value
          else if (key == "version") version = value
          else if (key == "is-default-version") dflt = value
          else if (key == "is-defined") defined = value
        }
        if (name == "" || defined != "yes") next
        if (version == "") print name
        else print name (dflt == "yes" ? "@@" : "@") version
      }' | LC_ALL=C sort -u
    ;;
  *)
    # "ADDRESS TYPE NAME[@@NODE]"; type A is a version node, not a symbol.
    nm -D --defined-only "$file" | awk '$2 != "A" && NF >= 3 { print $3 }' | LC_ALL=C sort -u
    ;;
esac
