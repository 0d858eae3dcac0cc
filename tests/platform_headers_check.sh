#!/bin/sh
# No source outside src/platform/ includes a header of one system: what differs between
# systems is reached only through the platform layer's contracts. The standard C and C++
# headers are fine everywhere (<csignal>, <cerrno>, ...), their POSIX spellings that carry
# more than the standard (<signal.h>) are not.
#   sh platform_headers_check.sh SOURCE_DIR
src=${1:-.}/src

# Fails with the title and the lines of the sources outside src/platform/ that match pattern.
refuse_outside_platform() {
  found=$(grep -rnE "$1" "$src" --include='*.cpp' --include='*.h' | grep -v "^$src/platform/")
  if [ -n "$found" ]; then
    echo "$2"
    echo "$found"
    exit 1
  fi
}

headers='unistd\.h|fcntl\.h|sys/[a-z_/]+\.h|termios\.h|poll\.h|signal\.h|dirent\.h|pty\.h|pthread\.h|dlfcn\.h|netdb\.h|arpa/[a-z_]+\.h|netinet/[a-z_]+\.h|windows\.h|winbase\.h|winuser\.h|io\.h|direct\.h|process\.h|conio\.h|share\.h|winsock2?\.h|shlobj\.h|[a-z]+api\.h'
refuse_outside_platform "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($headers)>" \
  "Headers of one system outside src/platform/:"
# The C library's POSIX extensions come with <cstdio> on some systems, and with other
# meanings (a 32-bit off_t) or not at all on others: they too stay in src/platform/.
calls='ftello|fseeko|fileno|fdopen|popen|pclose|_fileno|_fdopen|_ftelli64|_fseeki64'
refuse_outside_platform "(^|[^A-Za-z0-9_.>])($calls)[[:space:]]*\(" \
  "Calls of one system's C library outside src/platform/:"
echo "No header or call of one system outside src/platform/."
