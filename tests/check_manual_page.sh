#!/bin/sh
# Renders the manual page with one of its renderers and fails on anything it warns of:
#   check_manual_page.sh groff|mandoc|man TOOL PAGE
# groff renders it with its table preprocessor and every warning; mandoc lints it at the warning
# level; man, as a user runs it, must lay out the table of statement codes because the page's own
# first line asks for the table preprocessor.
set -eu
renderer=$1 tool=$2 page=$3
case $renderer in
  groff)
    warnings=$("$tool" -t -man -ww -z "$page" 2>&1) || { echo "$warnings"; exit 1; }
    ;;
  mandoc)
    warnings=$("$tool" -Tlint -Wwarning "$page" 2>&1) || { echo "$warnings"; exit 1; }
    ;;
  man)
    [ "$(head -n 1 "$page")" = "'\\\" t" ] || { echo "$page: the first line asks for no tbl"; exit 1; }
    shown=$(MANWIDTH=100 MAN_KEEP_FORMATTING='' "$tool" -l "$page" 2>&1)
    warnings=
    printf '%s\n' "$shown" | grep -Eq '^ +0000000E +writing out the transcript at the end$' ||
      warnings="the table of statement codes is not laid out as a table:
$shown"
    ;;
  *)
    echo "no such renderer as $renderer"
    exit 2
    ;;
esac
[ -z "$warnings" ] || { echo "$warnings"; exit 1; }
