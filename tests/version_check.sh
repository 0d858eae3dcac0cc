#!/bin/sh
# The version is set once, in CMakeLists.txt; the texts that must name it as well (the
# manual's title line, the newest entry of the package's changelog, the Windows manifest)
# name the same one.
# Usage: version_check.sh SOURCE_DIR
source_dir=$1
version=$(sed -n 's/^project(bandix VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$version" ] || { echo "CMakeLists.txt sets no version"; exit 1; }
status=0
check() {
  if ! grep -qF "$2" "$source_dir/$1"; then
    echo "$1 does not name version $version as: $2"
    status=1
  fi
}
[ "$(sed -n 's/^\.TH BANDIX 1 "[^"]*" "bandix \([0-9.]*\)".*/\1/p' "$source_dir/man/bandix.1")" = "$version" ] ||
  { echo "man/bandix.1's title line does not name version $version"; status=1; }
[ "$(head -n 1 "$source_dir/packaging/changelog")" = "bandix ($version) unstable; urgency=medium" ] ||
  { echo "packaging/changelog's newest entry is not version $version"; status=1; }
check src/platform/bandix.manifest "<assemblyIdentity type=\"win32\" name=\"Bandix\" version=\"$version.0\"/>"
exit $status
