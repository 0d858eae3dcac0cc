#!/bin/sh
# Runs `make install` into a fresh staging folder and checks that both programs stripped,
# their compressed manual pages, the bash completion and the copyright and changelog land where
# a user's PATH, MANPATH and shell look, and nothing else; that `make uninstall`, with
# no build, removes them all and only them and says so, or says that nothing was there; and that an install into a folder the user may not write stops
# at once with one line that says what to do.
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
for file in bin/bandix bin/bandix-cassette share/man/man1/bandix.1.gz \
  share/man/man1/bandix-cassette.1.gz share/bash-completion/completions/bandix \
  share/bash-completion/completions/bandix-cassette share/doc/bandix/copyright \
  share/doc/bandix/changelog.gz; do
  if [ ! -f "$prefix/$file" ]; then
    echo "missing after install: $file"
    status=1
  fi
done
for program in bandix bandix-cassette; do
  binary="$prefix/bin/$program"
  if [ -f "$binary" ]; then
    [ -x "$binary" ] || { echo "bin/$program is not executable"; status=1; }
    if readelf -S "$binary" | grep -Eq '\.symtab|\.debug_'; then
      echo "bin/$program is not stripped"
      status=1
    fi
  fi
  page="$prefix/share/man/man1/$program.1.gz"
  if [ -f "$page" ] && ! gzip -dc "$page" | cmp -s - "$source_dir/man/$program.1"; then
    echo "share/man/man1/$program.1.gz is not the manual page of $program"
    status=1
  fi
done
# What only the Debian package holds (its checker's overrides) is not installed here.
installed=$(cd "$stage" && find . ! -type d | LC_ALL=C sort | tr '\n' ' ')
expected="./usr/local/bin/bandix ./usr/local/bin/bandix-cassette \
./usr/local/share/bash-completion/completions/bandix \
./usr/local/share/bash-completion/completions/bandix-cassette \
./usr/local/share/doc/bandix/changelog.gz ./usr/local/share/doc/bandix/copyright \
./usr/local/share/man/man1/bandix-cassette.1.gz ./usr/local/share/man/man1/bandix.1.gz "
if [ "$installed" != "$expected" ]; then
  echo "installed: $installed"
  status=1
fi

# A file of someone else's beside the program's stays. The uninstall needs no build (its
# folder named here is none), and names each file it removes.
touch "$prefix/bin/other"
if ! out=$(make -s -C "$source_dir" uninstall BUILD="$stage/no-build" PREFIX=/usr/local DESTDIR="$stage" 2>&1); then
  printf '%s\n' "$out"
  echo "make uninstall failed"
  status=1
fi
want="-- Removed: $prefix/bin/bandix
-- Removed: $prefix/bin/bandix-cassette
-- Removed: $prefix/share/bash-completion/completions/bandix
-- Removed: $prefix/share/bash-completion/completions/bandix-cassette
-- Removed: $prefix/share/doc/bandix/changelog.gz
-- Removed: $prefix/share/doc/bandix/copyright
-- Removed: $prefix/share/man/man1/bandix-cassette.1.gz
-- Removed: $prefix/share/man/man1/bandix.1.gz"
if [ "$out" != "$want" ]; then
  echo "make uninstall said:"
  printf '%s\n' "$out"
  status=1
fi
[ ! -e "$stage/no-build" ] || { echo "make uninstall made a build folder"; status=1; }
# Once more, or with a PREFIX where nothing was installed: it says so.
out=$(make -s -C "$source_dir" uninstall BUILD="$stage/no-build" PREFIX=/usr/local DESTDIR="$stage" 2>&1)
if [ $? -ne 0 ] || [ "$out" != "-- Nothing to remove: no file of the install is under $prefix" ]; then
  echo "make uninstall where nothing is installed said:"
  printf '%s\n' "$out"
  status=1
fi
left=$(cd "$stage" && find . ! -type d -o -name bandix | LC_ALL=C sort | tr '\n' ' ')
if [ "$left" != "./usr/local/bin/other " ]; then
  echo "left after uninstall: $left"
  status=1
fi

# Root may write anywhere: the refusal is seen by other users only.
if [ "$(id -u)" -ne 0 ]; then
  locked="$stage/locked"
  mkdir "$locked" && chmod 555 "$locked"
  out=$(make -s -C "$source_dir" install BUILD="$build" PREFIX=/usr/local DESTDIR="$locked" 2>&1 >/dev/null)
  install_status=$?
  chmod 755 "$locked"
  want="make install: no permission to write in $locked: run sudo make install, or make install PREFIX=\$HOME/.local to install in your home folder"
  if [ $install_status -eq 0 ] || [ "$(printf '%s\n' "$out" | grep -v '^make.*: \*\*\*')" != "$want" ]; then
    echo "make install into a folder without permission (status $install_status) said:"
    printf '%s\n' "$out"
    status=1
  fi
fi
exit $status
