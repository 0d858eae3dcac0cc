#!/bin/sh
# Runs what the Windows README.txt tells its reader to type, in cmd under the emulator, as
# the reader would: the zip unpacked into C:\Tools\bandix (the folder the README names)
# and that folder on PATH, as the README has the reader put it. Each cmd block of the
# README runs as a batch file, its loop variables written as a batch file writes them
# (%%f, as the README says), in order and in the same work folder: the first block makes
# the work folder, copies the example tape and views it, printing the lines shown under it
# (but for the blanks at the ends of the lines, which the README leaves out); each task
# listed, of both programs, then ends with status 0; the loop over *.tap views every
# tape of the folder.
# The folders the check makes in the emulator's C: drive go again at its end.
# Usage: windows_readme_check.sh DIST_DIR "EMULATOR WORDS"
dist=$1
emulator=$2
readme=$dist/README.txt
status=0

# shellcheck disable=SC2086 # the emulator's words are split on purpose
unix_path() { $emulator winepath -u "$1" </dev/null 2>/dev/null | tr -d '\r'; }
# shellcheck disable=SC2086
in_cmd() { $emulator cmd /c "$1" </dev/null 2>&1 | tr -d '\r'; }

drive_c=$(unix_path 'C:\')
profile=$(in_cmd 'echo %USERPROFILE%')
work=$(unix_path "$profile\\tapes")
# Every folder the check makes and removes lies within the emulator's own C: drive.
case $drive_c:$work in
/?*/c:/:"$drive_c"users/?*/tapes | /?*/drive_c/:"$drive_c"users/?*/tapes) ;;
*)
  echo "the emulator gives no C: drive of its own ($drive_c) or no user profile on it ($work)"
  exit 1
  ;;
esac
tools=${drive_c%/}/Tools
checks=${drive_c%/}/bandix-readme-check
cleanup() { rm -rf "$tools" "$checks" "$work"; }
trap cleanup EXIT
cleanup
mkdir -p "$tools/bandix" "$checks" && cp -R "$dist/." "$tools/bandix/" || exit 1

# The README's cmd blocks: a line "  cmd:" and the lines under it indented as its command.
tr -d '\r' <"$readme" | awk '
  /^  cmd:  / { block++; sub(/^  cmd: */, ""); print block "\t" $0; on = 1; next }
  on && /^               [^ ]/ { sub(/^ */, ""); print block "\t" $0; next }
  { on = 0 }' >"$checks/blocks"
[ "$(cut -f1 "$checks/blocks" | sort -u | wc -l)" -eq 2 ] ||
  { echo "README.txt: not two cmd blocks (the work folder, the loop):"; cat "$checks/blocks"; exit 1; }

# Runs the lines given on standard input as a batch file in cmd, started in the folder
# given, PATH holding the program's folder; prints what they printed. The first block
# starts on another drive (Z:, where the emulator maps the system's root), which only its
# cd /d leaves.
run_batch() {
  { echo '@echo off'; cat; } | sed 's/$/\r/' >"$checks/run.bat"
  # shellcheck disable=SC2086
  (cd "$1" && WINEPATH='C:\Tools\bandix' $emulator cmd /c 'C:\bandix-readme-check\run.bat' </dev/null 2>&1) |
    tr -d '\r' | sed 's/ *$//'
}
# A loop variable typed at the prompt (%f) is written %%f in a batch file.
block_lines() { awk -F '\t' -v n="$1" '$1 == n { print $2 }' "$checks/blocks" | sed 's/%\([a-z]\)\([^A-Za-z]\)/%%\1\2/g'; }

# The lines shown under the view, from the banner to the second rule, without their indent.
shown=$(tr -d '\r' <"$readme" | awk '
  /^  Bandix [0-9]/ { on = 1 }
  on { sub(/^  /, ""); print; if (/^-+$/ && ++rules == 2) exit }')
printed=$(block_lines 1 | run_batch "$checks")
lines=$(printf '%s\n' "$shown" | wc -l)
if [ "$(printf '%s\n' "$printed" | tail -n "$lines")" != "$shown" ]; then
  echo "README.txt shows for its first cmd block:"
  printf '%s\n' "$shown"
  echo "but it prints:"
  printf '%s\n' "$printed"
  status=1
fi

tasks=$(tr -d '\r' <"$readme" |
  sed -n 's/^  \(\(bandix -\|bandix-cassette [a-z]\)[^ ]*\( [^ ][^ ]*\)*\)  .*/\1/p')
[ -n "$tasks" ] || { echo "README.txt lists no task"; exit 1; }
failed=$(printf '%s\n' "$tasks" |
  awk '{ print $0 " <NUL >NUL 2>&1"; print "if errorlevel 1 echo README.txt: " $0 " ends with status %errorlevel%" }' |
  run_batch "$work")
if [ -n "$failed" ]; then
  printf '%s\n' "$failed"
  status=1
fi

# The loop views each tape of the folder once, the tapes the tasks made among them.
viewed=$(block_lines 2 | run_batch "$work" | sed -n 's/^OricFile: //p' | LC_ALL=C sort | tr '\n' ' ')
tapes=$(cd "$work" && ls -- *.tap | LC_ALL=C sort | tr '\n' ' ')
if [ "$viewed" != "$tapes" ] || [ "$(printf '%s' "$tapes" | wc -w)" -lt 2 ]; then
  echo "README.txt's loop over *.tap viewed $viewed; the folder holds $tapes"
  status=1
fi
exit $status
