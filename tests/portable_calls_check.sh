#!/bin/sh
# The generic POSIX build calls nothing that only Linux has, nor poll, which does not wake
# for a terminal on some systems, and reads nothing of /proc: its libraries name none of
# those calls, and hold no /proc path.
#   sh portable_calls_check.sh BUILD_DIR
build=${1:-build-portable}
libraries=$(ls "$build"/libbandix_*.a 2>/dev/null)
if [ -z "$libraries" ]; then
  echo "No libraries of the program in $build"
  exit 1
fi
linux_only='sync_file_range|renameat2|pipe2|dup3|accept4|poll|ppoll|epoll_[a-z_]+|inotify_[a-z_]+|signalfd|eventfd|memfd_create|statx|splice|copy_file_range|sendfile|fallocate|getrandom|gettid|prctl|syscall'
found=$(nm -u $libraries | awk '{print $NF}' | grep -Ex "($linux_only)(@.*)?" | sort -u)
status=0
if [ -n "$found" ]; then
  echo "Calls that the generic POSIX build leaves out:"
  echo "$found"
  status=1
fi
if strings $libraries | grep -q '/proc/'; then
  echo "A /proc path in the program"
  status=1
fi
[ $status -eq 0 ] && echo "No call that only Linux has, and no poll."
exit $status
