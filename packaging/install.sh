#!/bin/sh
# `make install` and `make uninstall`. What the install puts under PREFIX (within DESTDIR)
# is the list below; the install finds what it would put by installing into a scratch
# folder first, refuses to go on when that is not the list (the uninstall would leave a
# file), and checks before it starts that it may write every folder it writes to. The
# uninstall needs no build: it removes the files of the list that are there and says
# which, or that none was.
# Usage: install.sh install BUILD_DIR PREFIX [DESTDIR]
#        install.sh uninstall "" PREFIX [DESTDIR]
set -u
action=$1
build=$2
prefix=$3
destdir=${4-}
# A prefix given as ~/... by a shell that left the tilde alone is the home folder's.
case $prefix in
/*) ;;
"~"/*) prefix=$HOME/${prefix#"~"/} ;;
*) prefix=$(pwd)/$prefix ;;
esac
prefix=${prefix%/}

# Every file the install puts, one path a line, as it is within DESTDIR.
files=$(for file in bin/bandix bin/bandix-cassette share/man/man1/bandix.1.gz \
  share/man/man1/bandix-cassette.1.gz share/bash-completion/completions/bandix \
  share/bash-completion/completions/bandix-cassette share/doc/bandix/copyright \
  share/doc/bandix/changelog.gz; do printf '%s/%s\n' "$prefix" "$file"; done | LC_ALL=C sort)

# The nearest folder of path that is there: the one a new file or folder is made in.
existing_folder() {
  folder=$1
  while [ ! -d "$folder" ]; do folder=$(dirname "$folder"); done
  printf '%s\n' "$folder"
}

case $action in
install)
  stage=$(mktemp -d) || exit 1
  trap 'rm -rf "$stage"' EXIT
  if ! out=$(DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" --strip 2>&1); then
    printf '%s\n' "$out" >&2
    exit 1
  fi
  staged=$(cd "$stage" && find . ! -type d | sed 's|^\.||' | LC_ALL=C sort)
  if [ "$staged" != "$files" ]; then
    echo "install.sh: the install puts these files, which the uninstall would not all remove:" >&2
    printf '%s\n' "$staged" >&2
    exit 1
  fi
  while IFS= read -r file; do
    target=$destdir$file
    folder=$(existing_folder "$(dirname "$target")")
    if [ ! -w "$folder" ] || { [ -e "$target" ] && [ ! -w "$target" ]; }; then
      echo "make install: no permission to write in $folder: run sudo make install, or make install PREFIX=\$HOME/.local to install in your home folder" >&2
      exit 1
    fi
  done <<EOF
$files
EOF
  DESTDIR="$destdir" cmake --install "$build" --prefix "$prefix" --strip
  ;;
uninstall)
  status=0
  removed=0
  while IFS= read -r file; do
    target=$destdir$file
    if [ -e "$target" ] || [ -L "$target" ]; then
      if rm -f "$target"; then
        echo "-- Removed: $target"
        removed=$((removed + 1))
      else
        status=1
      fi
    fi
  done <<EOF
$files
EOF
  [ $removed -gt 0 ] || [ $status -ne 0 ] ||
    echo "-- Nothing to remove: no file of the install is under $destdir$prefix"
  # The program's own documentation folder goes too, once empty.
  rmdir "$destdir$(printf '%s\n' "$files" | sed -n 's|/bandix/[^/]*$|/bandix|p' | head -n 1)" 2>/dev/null
  exit $status
  ;;
*)
  echo "install.sh: install or uninstall, not $action" >&2
  exit 2
  ;;
esac
