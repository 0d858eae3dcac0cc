#!/bin/sh
# Fails when the manual page draws any warning from groff. Usage: man_check.sh PAGE
# Exit 77 tells ctest the test was skipped, for a machine without groff.
page="$1"
if ! command -v groff >/dev/null 2>&1; then
  echo "groff is not installed; manual page not checked"
  exit 77
fi
[ -f "$page" ] || { echo "no manual page at $page"; exit 1; }
out=$(groff -man -ww -z "$page" 2>&1)
status=$?
if [ -n "$out" ] || [ $status -ne 0 ]; then
  printf '%s\n' "$out"
  echo "groff reported problems in $page (status $status)"
  exit 1
fi
