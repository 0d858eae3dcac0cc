#!/usr/bin/env bash
# Checks the bash completion of bandix, or of bandix-cassette: what it offers for a line
# typed up to its end. The program is the one the file is named after, as bash-completion
# finds it.
# Usage: completion_check.sh COMPLETION_FILE
source "$1" || exit 1
program=$(basename "$1")
function=$(complete -p "$program" 2>/dev/null | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
[[ -n $function ]] || { echo "$1 completes nothing for $program"; exit 1; }
folder=$(mktemp -d) || exit 1
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
touch demo.tap demo.txt other.tap
mkdir disks

status=0
# Each case: the typed line, then what is offered, sorted, in one line.
while IFS='|' read -r line expected; do
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  "$function"
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' ')
  if [[ $got != "$expected" ]]; then
    echo "for '$line': expected '$expected', got '$got'"
    status=1
  fi
done < <(grep "^$program " <<'CASES'
bandix -l|-la -lb -lbd -ld
bandix -L|-LA -LB -LBD -LD
bandix -v|-v -vm
bandix -VM|-VM
bandix -e|-e -ec -ed -en
bandix -x|
bandix |-a -ca -cb -cbd -cd -e -ec -ed -en -hf -la -lb -lbd -ld -mr -na -v -vm
bandix -v:1:3-5|
bandix -v demo.t|demo.tap demo.txt
bandix -v:1:3-5 o|other.tap
bandix -mr demo.tap other.tap d|demo.tap demo.txt disks
bandix-cassette |--help --version read write
bandix-cassette w|write
bandix-cassette write --s|--slow --stop-bits
bandix-cassette read --|--channel --force --help --map --quiet
bandix-cassette write demo.t|demo.tap demo.txt
bandix-cassette read o|other.tap
CASES
)
exit $status
