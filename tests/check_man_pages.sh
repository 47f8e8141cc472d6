#!/usr/bin/env bash
# Checks the manual pages of the tools: man renders them without a warning,
# and they name everything the tools' --help names (every command of
# merohubctl with its synopsis, every option of both), so that a new command
# or option cannot be left out of its page.
#
#   tests/check_man_pages.sh MAN-DIR MEROHUBCTL HUBSIM
set -uo pipefail

dir=${1:?usage: check_man_pages.sh MAN-DIR MEROHUBCTL HUBSIM}
ctl=${2:?}
sim=${3:?}
command -v man >/dev/null || { echo "check_man_pages: man not found (Debian package man-db; run scripts/setup)" >&2; exit 1; }
fail=0

# The page as text on lines wide enough that nothing is wrapped or hyphenated,
# runs of blanks made one.
rendered() { MANWIDTH=1000 LC_ALL=C.UTF-8 man -l -E UTF-8 "$1" 2>/dev/null | col -b | tr -s ' \t' '  '; }
# The help's words as the page must hold them.
squeeze() { tr -s ' \t' '  ' | sed 's/^ //; s/ $//'; }

for page in merohubctl hubsim; do
  file="$dir/$page.1"
  [ -f "$file" ] || { echo "check_man_pages: $file is missing" >&2; fail=1; continue; }
  warnings=$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l -Tutf8 -Z "$file" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "check_man_pages: $page.1 renders with warnings:" >&2
    printf '%s\n' "$warnings" >&2
    fail=1
  fi
done

text=$(rendered "$dir/merohubctl.1")
# Every command's synopsis line ("  credential get", two spaces in front).
while IFS= read -r synopsis; do
  grep -qF -- "$synopsis" <<<"$text" || { echo "check_man_pages: merohubctl.1 lacks the command: $synopsis" >&2; fail=1; }
done < <("$ctl" --help | grep -E '^  [a-z]' | squeeze)
# Every option of the tool itself.
for option in $("$ctl" --help | sed -n '/^Options of every command/,/^$/p' | grep -oE -- '(^| )-(-[a-z][a-z-]*|[a-z])' ); do
  grep -qF -- "$option" <<<"$text" || { echo "check_man_pages: merohubctl.1 lacks the option $option" >&2; fail=1; }
done

text=$(rendered "$dir/hubsim.1")
while IFS= read -r option; do
  grep -qF -- "$option" <<<"$text" || { echo "check_man_pages: hubsim.1 lacks the option: $option" >&2; fail=1; }
done < <("$sim" --help | sed -n 's/^  \(--[a-z-]*\( [A-Z]*\)\{0,1\}\).*/\1/p' | sed 's/ $//')

[ "$fail" = 0 ] && echo "check_man_pages: merohubctl.1 and hubsim.1 render cleanly and name every command and option"
exit "$fail"
