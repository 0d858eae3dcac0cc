#!/bin/sh
# A manual page as the Windows zip gives it: plain ASCII text in the page's Windows form
# (its register windows), unhyphenated so that a search finds every word, with CR LF line
# ends. A character that ASCII lacks is spelt as its plain form (the micro sign as u, as
# in "us"); one that groff still cannot render, or any other warning, fails the text rather
# than leave a gap in it.
# Usage: manual_text.sh PAGE OUT
page=$1
out=$2
[ -f "$page" ] || { echo "$page: no such manual page" >&2; exit 1; }
{
  printf '.char \\(mc u\n'
  cat "$page"
} | groff -t -man -Tascii -rHY=0 -rwindows=1 -ww -P-cbou 2>"$out.warnings" | sed 's/$/\r/' >"$out"
if [ -s "$out.warnings" ]; then
  echo "$page does not render as ASCII text:" >&2
  cat "$out.warnings" >&2
  rm -f "$out" "$out.warnings"
  exit 1
fi
rm -f "$out.warnings"
