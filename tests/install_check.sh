#!/bin/sh
# Runs `make install` into a fresh staging folder and checks that a stripped binary, the
# compressed manual page, the bash completion and the copyright and changelog land where
# a user's PATH, MANPATH and shell look.
# Usage: install_check.sh SOURCE_DIR BUILD_DIR
source_dir="$1"
build="$2"
stage=$(mktemp -d) || exit 1
trap 'rm -rf "$stage"' EXIT
if ! out=$(make -s -C "$source_dir" install BUILD="$build" PREFIX=/usr/local DESTDIR="$stage" 2>&1); then
  printf '%s\n' "$out"
  echo "make install failed"
  exit 1
fi
prefix="$stage/usr/local"
status=0
for file in bin/bandix share/man/man1/bandix.1.gz share/bash-completion/completions/bandix \
  share/doc/bandix/copyright share/doc/bandix/changelog.gz; do
  if [ ! -f "$prefix/$file" ]; then
    echo "missing after install: $file"
    status=1
  fi
done
binary="$prefix/bin/bandix"
if [ -f "$binary" ]; then
  [ -x "$binary" ] || { echo "bin/bandix is not executable"; status=1; }
  if readelf -S "$binary" | grep -Eq '\.symtab|\.debug_'; then
    echo "bin/bandix is not stripped"
    status=1
  fi
fi
if [ -f "$prefix/share/man/man1/bandix.1.gz" ] &&
  ! gzip -dc "$prefix/share/man/man1/bandix.1.gz" | cmp -s - "$source_dir/man/bandix.1"; then
  echo "share/man/man1/bandix.1.gz is not the manual page"
  status=1
fi
exit $status
