#!/bin/sh
# Renders the manual page and fails on any warning groff gives.
#   check_manual_page.sh GROFF PAGE
warnings=$("$1" -t -man -ww -z "$2" 2>&1) || { echo "$warnings"; exit 1; }
[ -z "$warnings" ] || { echo "$warnings"; exit 1; }
