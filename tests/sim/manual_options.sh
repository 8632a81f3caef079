#!/bin/sh
# Every option that `tabletmap-sim --help` lists is described in its manual
# page. Usage: manual_options.sh PROGRAM MANUAL_PAGE
set -eu
program=$1
page=$2
# The page writes each dash of an option as \-.
text=$(sed 's/\\-/-/g' "$page")
missing=0
for option in $("$program" --help | grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u); do
  if ! printf '%s\n' "$text" | grep -qF -- "$option"; then
    echo "$page: no $option" >&2
    missing=1
  fi
done
exit "$missing"
