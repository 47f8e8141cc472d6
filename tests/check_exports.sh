#!/usr/bin/env bash
# Checks that the shared library exports only the library's own names,
# carries the SONAME libmerohubclient.so.7, and exports exactly what the
# version script lists, each name in the version node that lists it
# (MEROHUBCLIENT_7, and MEROHUBCLIENT_7.N for what a minor version added).
#
#   tests/check_exports.sh [--map VERSION-SCRIPT] PATH/TO/libmerohubclient.so.7[.x.y] [OBJECT...]
#
# The version script is cmake/merohubclient.map unless --map names another.
# With the library's object files it also checks that every function the
# header marks for export (global, default visibility in the objects) is
# listed in the version script, and prints the line to add when one is not.
set -euo pipefail

map="$(dirname "$0")/../cmake/merohubclient.map"
if [ "${1:-}" = "--map" ]; then
  map=${2:?usage: check_exports.sh [--map VERSION-SCRIPT] LIBRARY [OBJECT...]}
  shift 2
fi
lib=${1:?usage: check_exports.sh [--map VERSION-SCRIPT] LIBRARY [OBJECT...]}
shift
[ -f "$lib" ] || { echo "check_exports: $lib not found" >&2; exit 1; }
[ -f "$map" ] || { echo "check_exports: version script $map not found" >&2; exit 1; }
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

# The version script: "NODE {" opens a node, "}" (with the node it builds
# on) closes it, and every quoted name in between belongs to that node.
declare -A listed=()   # demangled name -> node
declare -A nodes=()
node=""
while IFS= read -r line; do
  if [[ "$line" =~ ^[[:space:]]*([A-Za-z0-9_.]+)[[:space:]]*\{ ]]; then
    node=${BASH_REMATCH[1]}
    nodes[$node]=1
  elif [[ "$line" =~ ^\}[[:space:]]*[A-Za-z0-9_.]*[[:space:]]*\;[[:space:]]*$ ]]; then
    node=""
  elif [[ -n "$node" && "$line" =~ ^[[:space:]]*\"(.*)\"\;[[:space:]]*$ ]]; then
    name=${BASH_REMATCH[1]}
    if [ -n "${listed[$name]:-}" ]; then
      echo "check_exports: the version script lists $name twice (${listed[$name]} and $node)" >&2
      fail=1
    fi
    listed[$name]=$node
  fi
done < "$map"
for node in "${!nodes[@]}"; do
  [[ "$node" =~ ^MEROHUBCLIENT_7(\.[0-9]+)?$ ]] || {
    echo "check_exports: version node $node is neither MEROHUBCLIENT_7 nor MEROHUBCLIENT_7.N" >&2; fail=1; }
done

# The library's dynamic symbols: "ADDRESS TYPE MANGLED[@@NODE]"; type A is a version node.
declare -A seen=()
declare -A exported=()  # demangled name -> node
mapfile -t rows < <(nm -D --defined-only "$lib" | awk 'NF >= 3 { print $2, $3 }')
mangled=()
for row in "${rows[@]}"; do
  type=${row%% *}
  symbol=${row#* }
  if [ "$type" = A ]; then
    [ -n "${nodes[$symbol]:-}" ] ||
      { echo "check_exports: the library defines version node $symbol, which $(basename "$map") does not" >&2; fail=1; }
    continue
  fi
  mangled+=("$symbol")
done
mapfile -t demangled < <(for symbol in "${mangled[@]}"; do printf '%s\n' "${symbol%%@*}"; done | c++filt)
for i in "${!mangled[@]}"; do
  symbol=${mangled[$i]}
  name=${demangled[$i]}
  version=""
  [[ "$symbol" == *@* ]] && version=${symbol##*@}
  base=${name%%(*}
  base=${base%%\[abi:*}   # a function returning std::string carries an ABI tag
  if allowed "$base"; then
    seen[$base]=1
  else
    echo "check_exports: exports a name outside the library's set: $name ($symbol)" >&2
    fail=1
  fi
  exported[$name]=$version
done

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

# The version script names exactly what is exported, each in its node.
for name in "${!listed[@]}"; do
  if [ -z "${exported[$name]+set}" ]; then
    echo "check_exports: the version script lists a name that is not exported: $name" >&2
    fail=1
  elif [ "${exported[$name]}" != "${listed[$name]}" ]; then
    echo "check_exports: $name is exported in version node '${exported[$name]}', the version script lists it in ${listed[$name]}" >&2
    fail=1
  fi
done
for name in "${!exported[@]}"; do
  [ -n "${listed[$name]:-}" ] || { echo "check_exports: exported but not listed in the version script: $name" >&2; fail=1; }
done
if [ $# -gt 0 ]; then
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    if [ -z "${listed[$name]:-}" ]; then
      echo "check_exports: marked for export but missing from $(basename "$map"); add to the node of the version that brings it:  \"$name\";" >&2
      fail=1
    fi
  done < <(for object in "$@"; do readelf -sW "$object"; done |
           awk '$5 == "GLOBAL" && $6 == "DEFAULT" && $7 != "UND" && ($4 == "FUNC" || $4 == "OBJECT") { print $8 }' |
           c++filt | sort -u)
fi

if [ "$fail" = 0 ]; then
  echo "check_exports: $(basename "$lib"): SONAME $soname, ${#exported[@]} exported names in ${#nodes[@]} version node(s), none outside the set"
fi
exit "$fail"
