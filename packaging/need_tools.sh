#!/bin/sh
# What a make target needs, checked before it builds anything: each command (or file) with
# the Debian package that brings it. When any is missing, one line names the target and
# every package to install, and the status is 1.
# Usage: need_tools.sh TARGET NEED...   (NEED: COMMAND:PACKAGE, or /FILE:PACKAGE)
target=$1
shift
missing=
for need; do
  what=${need%%:*}
  package=${need#*:}
  case $what in
  /*) [ -e "$what" ] && continue ;;
  *) command -v "$what" >/dev/null 2>&1 && continue ;;
  esac
  case " $missing " in
  *" $package "*) ;;
  *) missing=${missing:+$missing }$package ;;
  esac
done
[ -z "$missing" ] && exit 0
echo "make $target: install these Debian packages first: $missing (sudo apt-get install $missing)" >&2
exit 1
