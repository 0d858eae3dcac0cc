#!/bin/sh
# Installs the build into a fresh staging folder and checks that the binary and the
# manual page land where a user's PATH and MANPATH look.
# Usage: install_check.sh BUILD_DIR [CMAKE]
build="$1"
cmake="${2:-cmake}"
stage=$(mktemp -d) || exit 1
trap 'rm -rf "$stage"' EXIT
if ! out=$(DESTDIR="$stage" "$cmake" --install "$build" --prefix /usr/local 2>&1); then
  printf '%s\n' "$out"
  echo "cmake --install failed"
  exit 1
fi
status=0
for file in usr/local/bin/bandix usr/local/share/man/man1/bandix.1; do
  if [ ! -f "$stage/$file" ]; then
    echo "missing after install: $file"
    status=1
  fi
done
if [ -f "$stage/usr/local/bin/bandix" ] && [ ! -x "$stage/usr/local/bin/bandix" ]; then
  echo "usr/local/bin/bandix is not executable"
  status=1
fi
exit $status
