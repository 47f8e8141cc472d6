#!/usr/bin/env bash
# Checks that the shared library exports only the library's own names and
# carries the SONAME libmerohubclient.so.7.
#
#   tests/check_exports.sh PATH/TO/libmerohubclient.so.7[.x.y] [OBJECT...]
#
# With the library's object files it also checks that every function the
# header marks for export (global, default visibility in the objects) is
# listed in the version script, and prints the line to add when one is not.
set -euo pipefail

lib=${1:?usage: check_exports.sh LIBRARY [OBJECT...]}
shift
[ -f "$lib" ] || { echo "check_exports: $lib not found" >&2; exit 1; }
fail=0

soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
if [ "$soname" != "libmerohubclient.so.7" ]; then
  echo "check_exports: SONAME is '$soname', not 'libmerohubclient.so.7'" >&2
  fail=1
fi

# The names the library may export (without their argument lists).
allowed() {
  case "$1" in
    MEROHUB*) [[ "$1" =~ ^MEROHUB[A-Za-z0-9_]*$ ]] ;;
    ShowBadge|SendNotification|MeroWebAPICred::~MeroWebAPICred) return 0 ;;
    ConvertLog|ParamGet|CheckSectionKey_tpl1|CheckSectionKey_tpl2|gMEROHUBClientLogLevelTable) return 0 ;;
    *) return 1 ;;
  esac
}

declare -A seen=()
# "ADDRESS TYPE NAME"; type A is the version node (MEROHUBCLIENT_7).
while read -r _ type mangled; do
  [ -n "${mangled:-}" ] || continue
  if [ "$type" = A ]; then
    [ "$mangled" = MEROHUBCLIENT_7 ] && continue
  fi
  name=$(printf '%s\n' "${mangled%%@*}" | c++filt)
  base=${name%%(*}
  base=${base%%\[abi:*}   # a function returning std::string carries an ABI tag
  if allowed "$base"; then
    seen[$base]=1
  else
    echo "check_exports: exports a name outside the library's set: $name ($mangled)" >&2
    fail=1
  fi
done < <(nm -D --defined-only "$lib")

for required in MEROHUBClientSendWebapi MEROHUBClientSendWebAPIWithCred MEROHUBReadAppCredentialAndSession \
                ShowBadge SendNotification MeroWebAPICred::~MeroWebAPICred \
                MEROHUBClientGetFile MEROHUBIdleTimeGet MEROHUBIdleTimeSet \
                gMEROHUBClientLogLevelTable MEROHUBClientLogLevelIntToStr MEROHUBClientLogLevelStrToInt \
                ConvertLog ParamGet CheckSectionKey_tpl1 CheckSectionKey_tpl2 MEROHUBClientLog; do
  if [ -z "${seen[$required]:-}" ]; then
    echo "check_exports: $required is not exported" >&2
    fail=1
  fi
done

# The version script names exactly what is exported: every name it lists is
# exported, and every exported name is listed there.
map="$(dirname "$0")/../cmake/merohubclient.map"
declare -A listed=()
while IFS= read -r name; do
  listed[$name]=1
done < <(sed -n 's/^[[:space:]]*"\(.*\)";[[:space:]]*$/\1/p' "$map")
declare -A exported=()
while IFS= read -r name; do
  exported[$name]=1
done < <(nm -DC --defined-only "$lib" | awk '$2 != "A" { $1 = ""; $2 = ""; sub(/^  /, ""); print }' | sed 's/@@*MEROHUBCLIENT_7$//')
for name in "${!listed[@]}"; do
  [ -n "${exported[$name]:-}" ] || { echo "check_exports: the version script lists a name that is not exported: $name" >&2; fail=1; }
done
for name in "${!exported[@]}"; do
  [ -n "${listed[$name]:-}" ] || { echo "check_exports: exported but not listed in the version script: $name" >&2; fail=1; }
done
if [ $# -gt 0 ]; then
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    if [ -z "${listed[$name]:-}" ]; then
      echo "check_exports: marked for export but missing from $(basename "$map"); add:  \"$name\";" >&2
      fail=1
    fi
  done < <(for object in "$@"; do readelf -sW "$object"; done |
           awk '$5 == "GLOBAL" && $6 == "DEFAULT" && $7 != "UND" && ($4 == "FUNC" || $4 == "OBJECT") { print $8 }' |
           c++filt | sort -u)
fi

if [ "$fail" = 0 ]; then
  echo "check_exports: $(basename "$lib"): SONAME $soname, ${#seen[@]} exported names, none outside the set"
fi
exit "$fail"
