#!/bin/sh
# The builds of the program give the same bytes: each runs the listings (LD, LA, LB, LBD),
# the extraction (E) and the auto-run flag set in place (A) on the same tapes, in a folder
# of its own, and every file written and every standard output must be byte for byte the
# first build's.
#   sh same_bytes_check.sh SOURCE_DIR WORK_DIR 'NAME COMMAND...' ...
# Each build is a name and the command that runs it (an emulator and the program).
set -u
src=$1
work=$2
shift 2
tapes="$src/examples/demo.tap $src/tests/fixtures/basic/alltokens.tap $src/tests/fixtures/cc65/prog.tap"
rm -rf "$work"
mkdir -p "$work"
first=
status=0
for build in "$@"; do
  name=${build%% *}
  command=${build#* }
  for tape in $tapes; do
    base=$(basename "$tape" .tap)
    for option in -ld -la -lb -lbd -e -a; do
      dir=$work/$name/$base$option
      mkdir -p "$dir"
      cp "$tape" "$dir/tape.tap"
      # The runs print nothing that depends on the build; their status is kept with the files.
      (cd "$dir" && $command "$option" tape.tap </dev/null >stdout 2>stderr; echo $? >status)
    done
  done
  if [ -z "$first" ]; then
    first=$name
    echo "$name: the bytes every other build must give"
  elif ! diff -r "$work/$first" "$work/$name" >"$work/$name.diff"; then
    echo "$name writes other bytes than $first:"
    head -20 "$work/$name.diff"
    status=1
  else
    echo "$name writes the bytes of $first"
  fi
done
exit $status
