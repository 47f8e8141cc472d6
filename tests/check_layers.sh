#!/usr/bin/env bash
# Checks the layering of the sources (docs/code-map.md, "Which folder does
# what"): every #include in base/, wire/, src/, include/, platform/, hubsim/,
# tools/ and examples/ that names a file of the project names one of a folder
# that the including file's layer may use.  An include is looked up as the
# compiler would, beside the including file first, then in the folders some
# target puts on its include path, so "../../platform/fault.h" or a bare
# "fault.h" from the library is caught as well as "platform/fault.h" (which
# the build's include folders already refuse to compile).
#
#   tests/check_layers.sh [TOP]        checks the tree at TOP (default: this checkout)
#   tests/check_layers.sh --self-test  checks the checker on small trees of right and wrong includes
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The layer of a file, by its path relative to the top.
layer_of() {
  case "$1" in
    include/*) echo include ;;
    src/host/hub_log.h) echo library ;;  # the library's own logging helper, kept beside the host's calls
    src/host/*) echo host ;;
    src/*) echo library ;;
    base/*) echo base ;;
    wire/*) echo wire ;;
    platform/*) echo platform ;;
    hubsim/*) echo hubsim ;;
    tools/*) local rest=${1#tools/}; echo "tool:${rest%%/*}" ;;
    tests/* | bench/* | fuzz/*) echo tests ;;
    examples/*) echo examples ;;
    *) echo other ;;
  esac
}

# What each layer may use besides its own folder (the code map's table).
allowed_for() {
  case "$1" in
    include) echo "" ;;
    host) echo "" ;;
    library) echo "include host base wire" ;;
    base) echo "host" ;;
    wire) echo "" ;;
    platform) echo "host base wire" ;;
    hubsim) echo "base wire" ;;
    tool:*) echo "include host base" ;;
    examples) echo "include" ;;
    *) echo "" ;;
  esac
}

# The host's headers the base may use: the last error (failure.h) and the
# records it owns (host_ptr.h).
BASE_HOST_HEADERS="mlibc.h mero_cred.h"

# The folder a layer names in a message.
folder_of() {
  case "$1" in
    host) echo "src/host/" ;;
    library) echo "src/" ;;
    tool:*) echo "tools/${1#tool:}/" ;;
    *) echo "$1/" ;;
  esac
}

# $1 with "." and ".." taken out, into NORMAL (no program started: the
# check reads thousands of includes).
normalize() {
  local IFS=/ part
  local -a parts=()
  for part in $1; do
    case "$part" in
      '' | .) ;;
      ..) [ ${#parts[@]} -gt 0 ] && unset 'parts[${#parts[@]}-1]' ;;
      *) parts+=("$part") ;;
    esac
  done
  NORMAL="/${parts[*]}"
}

# The file an include names, as an absolute path into RESOLVED, or nothing for
# a header that is not the project's.  $1 the top, $2 the including file, $3
# the name, $4 quote or angle.
resolve() {
  local top=$1 file=$2 name=$3 kind=$4 root
  RESOLVED=""
  if [[ "$name" = /* ]]; then
    [ -f "$name" ] && normalize "$name" && RESOLVED=$NORMAL
    return 0
  fi
  if [ "$kind" = quote ] && [ -f "${file%/*}/$name" ]; then
    normalize "${file%/*}/$name"
    RESOLVED=$NORMAL
    return 0
  fi
  for root in "$top/src" "$top/include" "$top" "$top/platform" "$top/hubsim" "$top/tools/texts_gen" "$top/tests"; do
    if [ -f "$root/$name" ]; then
      normalize "$root/$name"
      RESOLVED=$NORMAL
      return 0
    fi
  done
}

# Checks every source of the tree at $1; prints each wrong include, fails when there is one.
check_tree() {
  local top fail=0 nFiles=0 nIncludes=0 file rel from to target targetRel line name kind allowed
  top=$(realpath -m "$1")
  while IFS= read -r file; do
    nFiles=$((nFiles + 1))
    rel=${file#"$top"/}
    from=$(layer_of "$rel")
    allowed=" $(allowed_for "$from") "
    while IFS=: read -r line name; do
      [ -n "$name" ] || continue
      kind=quote
      [[ "$name" = \<* ]] && kind=angle
      name=${name:1:${#name}-2}
      resolve "$top" "$file" "$name" "$kind"
      target=$RESOLVED
      [ -n "$target" ] || continue
      nIncludes=$((nIncludes + 1))
      if [[ "$target" != "$top"/* ]]; then
        echo "check_layers: $rel:$line includes \"$name\" from outside the tree ($target)" >&2
        fail=1
        continue
      fi
      targetRel=${target#"$top"/}
      to=$(layer_of "$targetRel")
      if [ "$to" != "$from" ] && [[ "$allowed" != *" $to "* ]]; then
        local may="" layer
        for layer in $(allowed_for "$from"); do may+=" $(folder_of "$layer")"; done
        echo "check_layers: $rel:$line includes \"$name\" ($targetRel), a file of $(folder_of "$to"):" \
             "this folder may use only $(folder_of "$from")${may}" >&2
        fail=1
      elif [ "$targetRel" = src/host/hub_log.h ] && [ "$from" != library ] && [ "$from" != host ]; then
        # The library's logging macro: the platform, the base and the tools log with base/failure.h.
        echo "check_layers: $rel:$line includes \"$name\": host/hub_log.h is the library's own (use base/failure.h)" >&2
        fail=1
      elif [ "$from" = base ] && [ "$to" = host ] && [[ " $BASE_HOST_HEADERS " != *" ${targetRel#src/host/} "* ]]; then
        echo "check_layers: $rel:$line includes \"$name\": the base uses of the host's declarations only" \
             "$BASE_HOST_HEADERS" >&2
        fail=1
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file" |
             sed -n 's/^\([0-9]*\):[[:space:]]*#[[:space:]]*include[[:space:]]*\([<"][^">]*[">]\).*/\1:\2/p')
  done < <(cd "$top" && find base wire src include platform hubsim tools examples \
                              \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -type f 2>/dev/null |
           sort | sed "s|^|$top/|")
  if [ "$nFiles" -eq 0 ]; then
    echo "check_layers: no sources under $top" >&2
    return 1
  fi
  [ "$fail" = 0 ] &&
    echo "check_layers: $nFiles files, $nIncludes includes of the project's files, each within its layer"
  return "$fail"
}

# The checker on small trees: one file with wrong or right includes in each,
# besides a file of each folder it may name.
self_test() {
  local work status=0 case file text expected got shared
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  local cases=(
    # expected|file|its includes, separated by ";"
    'ok|src/transport/unit.cpp|"host/mlibc.h";"base/x.h";"merohubclient.h";"wire/wire.h";"util/json_text.h"'
    'ok|src/transport/unit.cpp|<json/json.h>;<string>'
    'fail|src/transport/unit.cpp|"../../platform/fault.h"'
    'fail|src/transport/unit.cpp|"platform/fault.h"'
    'fail|src/transport/unit.cpp|"fault.h"'
    'ok|platform/part.cpp|"fault.h";"host/mlibc.h";"base/x.h";"wire/wire.h"'
    'fail|platform/part.cpp|"util/json_text.h"'
    'fail|platform/part.cpp|"host/hub_log.h"'
    'fail|platform/part.cpp|"support/fixture.h"'
    'ok|hubsim/sim.cpp|"sim.h";<wire/wire.h>;"base/x.h"'
    'fail|hubsim/sim.cpp|"host/mlibc.h"'
    'fail|hubsim/sim.cpp|"../src/util/json_text.h"'
    'ok|base/x.cpp|"base/x.h";"host/mlibc.h"'
    'fail|base/x.cpp|"wire/wire.h"'
    'fail|base/x.cpp|"host/mero_cgi.h"'
    'fail|wire/wire.cpp|"base/x.h"'
    'ok|tools/merohubctl/cmd.cpp|"merohubclient.h";"host/mlibc.h";"base/x.h"'
    'fail|tools/merohubctl/cmd.cpp|"fault.h"'
    'fail|include/merohubclient.h|"host/mlibc.h"'
    'ok|src/host/mero_cgi.h|"host/mlibc.h"'
    'fail|src/host/mero_cgi.h|"base/x.h"'
    'ok|src/host/hub_log.h|"base/x.h"'
  )
  for case in "${cases[@]}"; do
    IFS='|' read -r expected file text <<<"$case"
    local tree="$work/tree"
    rm -rf "$tree"
    mkdir -p "$tree"/{src/host,src/util,src/transport,base,wire,include,platform,hubsim,tools/merohubctl,tests/support}
    for shared in src/host/mlibc.h src/host/hub_log.h src/host/mero_cgi.h src/util/json_text.h base/x.h wire/wire.h \
                  include/merohubclient.h platform/fault.h hubsim/sim.h tests/support/fixture.h; do
      : >"$tree/$shared"
    done
    local names name
    IFS=';' read -ra names <<<"$text"
    for name in "${names[@]}"; do echo "#include $name"; done >"$tree/$file"
    if check_tree "$tree" >/dev/null 2>"$work/err"; then got=ok; else got=fail; fi
    if [ "$got" != "$expected" ]; then
      echo "check_layers self-test: $file with $(tr '\n' ' ' <"$tree/$file"): expected $expected, got $got" >&2
      cat "$work/err" >&2
      status=1
    fi
  done
  [ "$status" = 0 ] && echo "check_layers self-test: ${#cases[@]} trees, each judged as expected"
  return "$status"
}

if [ "${1:-}" = --self-test ]; then
  self_test
else
  check_tree "${1:-$here/..}"
fi
