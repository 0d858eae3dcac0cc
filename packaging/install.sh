#!/bin/sh
# `make install` and `make uninstall`: what the install puts under PREFIX (within DESTDIR)
# is found by installing into a scratch folder first, so that the uninstall removes
# exactly those files and nothing else, and the install checks before it starts that it
# may write every folder it writes to.
# Usage: install.sh install|uninstall BUILD_DIR PREFIX [DESTDIR]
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

stage=$(mktemp -d) || exit 1
trap 'rm -rf "$stage"' EXIT
if ! out=$(DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" --strip 2>&1); then
  printf '%s\n' "$out" >&2
  exit 1
fi
# One installed path a line, as it is within DESTDIR.
files=$(cd "$stage" && find . ! -type d | sed 's|^\.||' | LC_ALL=C sort)

# The nearest folder of path that is there: the one a new file or folder is made in.
existing_folder() {
  folder=$1
  while [ ! -d "$folder" ]; do folder=$(dirname "$folder"); done
  printf '%s\n' "$folder"
}

case $action in
install)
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
  while IFS= read -r file; do
    target=$destdir$file
    if [ -e "$target" ] || [ -L "$target" ]; then
      if rm -f "$target"; then echo "-- Removed: $target"; else status=1; fi
    fi
  done <<EOF
$files
EOF
  # The program's own documentation folder goes too, once empty.
  rmdir "$destdir$(printf '%s\n' "$files" | sed -n 's|/bandix/[^/]*$|/bandix|p' | head -n 1)" 2>/dev/null
  exit $status
  ;;
*)
  echo "install.sh: install or uninstall, not $action" >&2
  exit 2
  ;;
esac
