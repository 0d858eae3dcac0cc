#!/bin/sh
# Runs what the Windows README.txt tells its reader to type, with bandix.exe under the
# emulator, in a copy of the unpacked zip: the view of the example tape prints the lines
# shown under it (but for the blanks at the ends of the lines, which the README leaves
# out), and each of the tasks it lists, run in order in a folder holding a copy of the
# example tape, ends with status 0.
# Usage: windows_readme_check.sh DIST_DIR "EMULATOR WORDS"
dist=$1
emulator=$2
folder=$(mktemp -d) || exit 1
trap 'rm -rf "$folder"' EXIT
cp -R "$dist/." "$folder/"
cd "$folder" || exit 1
readme=README.txt
status=0

# The lines shown under the view, from the banner to the second rule, without their indent.
shown=$(tr -d '\r' <"$readme" | awk '
  /^  Bandix [0-9]/ { on = 1 }
  on { sub(/^  /, ""); print; if (/^-+$/ && ++rules == 2) exit }')
# shellcheck disable=SC2086 # the emulator's words are split on purpose
printed=$($emulator ./bandix.exe -v 'examples\demo.tap' </dev/null 2>&1 | sed 's/ *$//')
if [ "$printed" != "$shown" ]; then
  echo "README.txt shows for bandix -v examples\\demo.tap:"
  printf '%s\n' "$shown"
  echo "but it prints:"
  printf '%s\n' "$printed"
  status=1
fi

cp examples/demo.tap demo.tap
tasks=$(tr -d '\r' <"$readme" | sed -n 's/^  \(bandix -[^ ]*\( [^ ][^ ]*\)*\)  .*/\1/p')
[ -n "$tasks" ] || { echo "README.txt lists no task"; exit 1; }
while IFS= read -r task; do
  # shellcheck disable=SC2086
  $emulator ./bandix.exe ${task#bandix } </dev/null >/dev/null 2>&1
  got=$?
  if [ $got -ne 0 ]; then
    echo "README.txt: $task ends with status $got"
    status=1
  fi
done <<EOF
$tasks
EOF
exit $status
