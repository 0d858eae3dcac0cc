#!/bin/sh
# Checks the Windows zip as a Windows user meets it: exactly its seven files; the texts in
# plain ASCII with CR LF line ends, the README of this version, the manual in its Windows
# form; the example tape as it is
# in the sources; bandix.exe without debugging information and with the version resource
# of this version.
# Usage: windows_zip_check.sh SOURCE_DIR ZIP VERSION
source_dir=$1
zip=$2
version=$3
status=0
fail() {
  echo "$zip: $*"
  status=1
}

listed=$(unzip -Z1 "$zip" | LC_ALL=C sort | tr '\n' ' ')
[ "$listed" = "LICENSE.txt README.txt bandix-cassette.exe bandix-cassette.txt bandix.exe bandix.txt examples/demo.tap " ] ||
  fail "holds $listed"

unpacked=$(mktemp -d) || exit 1
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$zip" -d "$unpacked" || exit 1
for text in LICENSE.txt README.txt bandix.txt bandix-cassette.txt; do
  file="$unpacked/$text"
  [ -s "$file" ] || { fail "$text is empty"; continue; }
  # Every line ends in CR LF, and no byte lies outside ASCII.
  if LC_ALL=C grep -q "$(printf '[^\r]$')" "$file" || [ "$(tail -c 1 "$file" | od -An -c | tr -d ' ')" != '\n' ]; then
    fail "$text has a line that does not end in CR LF"
  fi
  if LC_ALL=C grep -q "$(printf '[^\t\r -~]')" "$file"; then
    fail "$text holds bytes beyond ASCII: $(LC_ALL=C grep -n "$(printf '[^\t\r -~]')" "$file" | head -n 3)"
  fi
done
grep -q "^  Bandix $version - tape images of the Oric computers" "$unpacked/README.txt" ||
  fail "README.txt does not show version $version"
grep -q 'make \|sudo\|apt-get\|export PATH\|man bandix' "$unpacked/README.txt" &&
  fail "README.txt tells of commands that Windows has not"
grep -q "provided that this notice stays with it" "$unpacked/LICENSE.txt" ||
  fail "LICENSE.txt is not the licence"
# Unhyphenated: a word split over two lines would be missed by a search.
for manual in bandix.txt bandix-cassette.txt; do
  LC_ALL=C grep -q "$(printf '[a-z]-\r$')" "$unpacked/$manual" &&
    fail "$manual hyphenates: $(LC_ALL=C grep -n "$(printf '[a-z]-\r$')" "$unpacked/$manual" | head -n 3)"
done
grep -q "EXIT STATUS" "$unpacked/bandix.txt" || fail "bandix.txt is not the manual"
# The manual as a Windows user reads it: nothing of the other systems' own (their
# commands, signals, special files, permission bits, environment), and cmd's loop for
# many tapes.
unix_only='cat a\.tap|/dev/|SIG[A-Z]|FIFO|cmp\(1\)|od\(1\)|TMPDIR|TERM |permission bits|mapped into memory|On a terminal'
LC_ALL=C grep -Eq "$unix_only" "$unpacked/bandix.txt" &&
  fail "bandix.txt tells of what Windows has not: $(LC_ALL=C grep -En "$unix_only" "$unpacked/bandix.txt" | head -n 3)"
grep -q 'for %f in (\*\.tap) do bandix -v "%f"' "$unpacked/bandix.txt" ||
  fail "bandix.txt gives no cmd loop over many tapes"
cmp -s "$unpacked/examples/demo.tap" "$source_dir/examples/demo.tap" ||
  fail "examples/demo.tap is not the example tape"

grep -q "bandix-cassette" "$unpacked/bandix-cassette.txt" || fail "bandix-cassette.txt is not its manual"
for program in bandix bandix-cassette; do
  exe="$unpacked/$program.exe"
  if x86_64-w64-mingw32-objdump -h "$exe" | grep -q '\.debug_'; then
    fail "$program.exe keeps its debugging information"
  fi
  if [ -n "$(x86_64-w64-mingw32-nm "$exe" 2>/dev/null | head -n 1)" ]; then
    fail "$program.exe keeps its symbols"
  fi
done
exe="$unpacked/bandix.exe"
# The version resource's strings, in UTF-16 as Windows stores them: each name followed
# by its value.
resource=$(strings -el "$exe" | tr '\n' '|')
for pair in "ProductName|Bandix|" "ProductVersion|$version|" "FileVersion|$version|" \
  "FileDescription|Bandix - tape images of the Oric computers|"; do
  case $resource in
  *"|$pair"*) ;;
  *) fail "bandix.exe's version resource lacks $pair" ;;
  esac
done
# The icon's images, as the icon file holds them, are in the resources of both programs.
for program in "$exe" "$(dirname "$exe")/bandix-cassette.exe"; do
  if ! python3 - "$source_dir/src/platform/bandix.ico" "$program" <<'PYTHON'
import struct, sys
icon = open(sys.argv[1], "rb").read()
exe = open(sys.argv[2], "rb").read()
count = struct.unpack_from("<H", icon, 4)[0]
for n in range(count):
    size, offset = struct.unpack_from("<II", icon, 6 + 16 * n + 8)
    if icon[offset:offset + size] not in exe:
        sys.exit(1)
PYTHON
  then
    fail "$(basename "$program") lacks its icon"
  fi
done
exit $status
