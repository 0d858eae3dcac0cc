#!/bin/sh
# `make package`, `make web` and `make release` on a machine that lacks their tools: each
# names, in one line, the Debian packages to install, ends with a failure, and has built
# nothing. The machine is played by a PATH that holds only the shell and make (and the
# few commands the Makefile itself asks), over a folder that links the sources' Makefile,
# and an environment of nothing else: the CLANG=1 or ARCH of the build that runs the check
# would otherwise choose other tools.
# Usage: make_tools_check.sh SOURCE_DIR
source_dir=$1
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin" "$scratch/tree"
for command in sh make grep cut nproc; do
  ln -s "$(command -v "$command")" "$scratch/bin/$command" || exit 1
done
for part in Makefile CMakeLists.txt packaging web; do
  ln -s "$source_dir/$part" "$scratch/tree/$part" || exit 1
done
unset MAKEFLAGS MAKELEVEL MFLAGS
status=0

# The one line that make TARGET prints on standard error, but for make's own, in an
# environment of nothing but that PATH (no CLANG=1 or ARCH of the make that runs the tests).
said() {
  (cd "$scratch/tree" && env -i PATH="$scratch/bin" make -s "$1" </dev/null 2>&1 >/dev/null) |
    grep -v '^make: \*\*\*'
}

for case in \
  "package|make package: install these Debian packages first: cmake gzip dpkg-dev file g++ (sudo apt-get install cmake gzip dpkg-dev file g++)" \
  "web|make web: install these Debian packages first: cmake emscripten nodejs npm (sudo apt-get install cmake emscripten nodejs npm)"; do
  target=${case%%|*}
  want=${case#*|}
  got=$(said "$target")
  if [ "$got" != "$want" ]; then
    echo "make $target without its tools said:"
    printf '%s\n' "$got"
    echo "and not:"
    printf '%s\n' "$want"
    status=1
  fi
done

# The release names the tools of every artefact at once.
got=$(said release)
case $got in
"make release: install these Debian packages first: "*) ;;
*) echo "make release without its tools said: $got"; status=1 ;;
esac
[ "$(printf '%s\n' "$got" | wc -l)" -eq 1 ] || { echo "make release said more than one line"; status=1; }
# Each cross compiler but the one of this machine's own architecture, which builds natively.
cross=$(printf '%s\n' arm64:g++-aarch64-linux-gnu armhf:g++-arm-linux-gnueabihf \
  armel:g++-arm-linux-gnueabi i386:g++-i686-linux-gnu |
  grep -v "^$(dpkg --print-architecture 2>/dev/null):" | cut -d: -f2)
for package in git coreutils cmake gzip dpkg-dev file g++ $cross g++-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64 groff-base emscripten nodejs npm; do
  case " ${got%% (*} " in
  *" $package "*) ;;
  *) echo "make release without its tools does not name $package"; status=1 ;;
  esac
done

made=$(cd "$scratch/tree" && ls -A | LC_ALL=C sort | tr '\n' ' ')
if [ "$made" != "CMakeLists.txt Makefile packaging web " ]; then
  echo "the targets made something before they stopped: $made"
  status=1
fi
exit $status
