#!/bin/sh
# docs/building.md as a reader uses it: every command of its code blocks (and of the
# README's first block) is one that make takes as written, target and variables alike,
# run as a dry run (make -n) so that nothing is built, installed or removed; and its
# Layout names every unit of each folder of src/ under that folder, and no unit that is
# not there.
# Usage: building_check.sh SOURCE_DIR
source_dir=$1
doc=$source_dir/docs/building.md
status=0
# The make that runs the tests lends its job server to its children: a make of the check's
# own starts afresh.
unset MAKEFLAGS MAKELEVEL MFLAGS

# The lines of the fenced blocks of a page, without comments and trailing blanks.
block_lines() {
  awk '/^```/ { inside = !inside; next } inside { sub(/ *#.*/, ""); sub(/ +$/, ""); if ($0 != "") print }' "$1"
}

commands=$( {
  block_lines "$doc"
  block_lines "$source_dir/README.md" | grep '^make '
} )
[ -n "$commands" ] || { echo "docs/building.md shows no command"; exit 1; }
while IFS= read -r command; do
  case $command in
  make\ *) ;;
  *)
    echo "docs/building.md shows a command that is not make's: $command"
    status=1
    continue
    ;;
  esac
  # shellcheck disable=SC2086 # the command's words, as the reader types them
  if ! out=$(cd "$source_dir" && make -n ${command#make } </dev/null 2>&1 >/dev/null); then
    echo "docs/building.md: $command fails as a dry run:"
    printf '%s\n' "$out"
    status=1
  fi
done <<EOF
$commands
EOF

# The Layout's bullet of each folder: from "- `src/DIR/`:" to the next bullet.
for dir in tape listing console platform driver cassette cassette_cli; do
  bullet=$(awk -v head="- \`src/$dir/\`:" '
    index($0, head) == 1 { on = 1; print; next }
    on && /^- / { exit }
    on { print }' "$doc")
  if [ -z "$bullet" ]; then
    echo "docs/building.md's Layout has no bullet for src/$dir/"
    status=1
    continue
  fi
  # A unit is a header of the folder; the headers that the twins of one unit share
  # (NAME_posix.h, NAME_windows.h) are that unit's.
  for header in "$source_dir/src/$dir"/*.h; do
    unit=$(basename "$header" .h)
    case $unit in *_posix | *_windows | *_web) continue ;; esac
    case $bullet in
    *"\`$unit\`"*) ;;
    *)
      echo "docs/building.md's Layout does not name src/$dir/$unit"
      status=1
      ;;
    esac
  done
  # What the bullet names as a unit, in parentheses, is a unit of the folder.
  for unit in $(printf '%s\n' "$bullet" | tr '\n' ' ' | grep -o '(`[a-z_]*`' | tr -d '(`'); do
    if [ ! -f "$source_dir/src/$dir/$unit.h" ]; then
      echo "docs/building.md's Layout names src/$dir/$unit, which is not there"
      status=1
    fi
  done
done
exit $status
