#!/bin/sh
# Checks what `make release` made: exactly the artefacts of the release, each named with
# its version; SHA256SUMS listing every one of them and nothing else, and matching them;
# each Debian package of its architecture and version, holding both programs with their
# manual pages and completions; the Windows zip holding both programs with their manuals;
# the source tarball of that version.
# Usage: release_check.sh RELEASE_DIR VERSION NATIVE_ARCH [web]
release=$1
version=$2
native=$3
web=${4-}
status=0
fail() {
  echo "$release: $*"
  status=1
}
sh "$(dirname "$0")/version_check.sh" "$(dirname "$0")/.." || status=1
cd "$release" || exit 1

archs=$(printf '%s\n' "$native" arm64 armel armhf i386 | LC_ALL=C sort -u)
expected=$( {
  for arch in $archs; do echo "bandix_${version}_$arch.deb"; done
  echo "bandix-$version-windows-x86_64.zip"
  echo "bandix-$version.tar.gz"
  [ "$web" = web ] && echo "bandix-$version-web.zip"
  echo SHA256SUMS
} | LC_ALL=C sort | tr '\n' ' ')
made=$(ls | LC_ALL=C sort | tr '\n' ' ')
[ "$made" = "$expected" ] || fail "holds $made, not $expected"

listed=$(sed 's/^[0-9a-f]\{64\} [ *]//' SHA256SUMS | LC_ALL=C sort | tr '\n' ' ')
unlisted=$(for file in $made; do [ "$file" = SHA256SUMS ] || echo "$file"; done | LC_ALL=C sort | tr '\n' ' ')
[ "$listed" = "$unlisted" ] || fail "SHA256SUMS lists $listed, not $unlisted"
sha256sum --quiet -c SHA256SUMS || fail "a checksum does not match"

for arch in $archs; do
  deb="bandix_${version}_$arch.deb"
  [ -f "$deb" ] || continue
  [ "$(dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ')" = \
    "Package: bandix Version: $version Architecture: $arch " ] ||
    fail "$deb says $(dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ')"
  packaged=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
  for path in ./usr/bin/bandix ./usr/bin/bandix-cassette ./usr/share/man/man1/bandix.1.gz \
    ./usr/share/man/man1/bandix-cassette.1.gz ./usr/share/bash-completion/completions/bandix \
    ./usr/share/bash-completion/completions/bandix-cassette; do
    printf '%s\n' "$packaged" | grep -qxF "$path" || fail "$deb lacks $path"
  done
done

zip="bandix-$version-windows-x86_64.zip"
if [ -f "$zip" ]; then
  zipped=$(unzip -Z1 "$zip" | LC_ALL=C sort | tr '\n' ' ')
  for file in bandix.exe bandix.txt bandix-cassette.exe bandix-cassette.txt; do
    case " $zipped" in
    *" $file "*) ;;
    *) fail "$zip lacks $file" ;;
    esac
  done
fi

tarball="bandix-$version.tar.gz"
if [ -f "$tarball" ]; then
  tar -xzOf "$tarball" "bandix-$version/CMakeLists.txt" 2>/dev/null |
    grep -q "^project(bandix VERSION $version " ||
    fail "$tarball does not hold the sources of version $version"
fi
exit $status
