#!/bin/sh
# bandix.exe started in a console made for it alone (as a double-click starts it; under
# wine, a program run on a terminal by itself) holds the window after the run until a key,
# and says so; started from cmd, which shares its console, it ends at once as before.
# Both run under a pseudo-terminal, whose input is held open and silent until the test
# types: a run that waited for nothing would end on its own.
# Usage: console_window_check.sh SCRIPT "EMULATOR WORDS" BANDIX_EXE DEMO_TAP
script=$1
emulator=$2
exe=$3
tape=$4
notice='Press a key to close this window.'
folder=$(mktemp -d) || exit 1
holder=
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$folder"' EXIT
cp "$exe" "$folder/bandix.exe" && cp "$tape" "$folder/demo.tap" || exit 1
cd "$folder" || exit 1
status=0

# Waits up to a minute for the process to end; 0 once it has, 1 if it is still running.
ended_within_a_minute() {
  tries=0
  while kill -0 "$1" 2>/dev/null; do
    tries=$((tries + 1))
    [ $tries -le 600 ] || return 1
    sleep 0.1
  done
}

# Runs COMMAND on a pseudo-terminal in the background, its keys from the fifo keys.
start_on_terminal() {
  rm -f keys out
  mkfifo keys
  "$script" -qec "$1" /dev/null <keys >out 2>&1 &
  run=$!
  # The fifo held open for writing, so that the terminal's input neither ends nor blocks
  # the start.
  sleep 3600 >keys &
  holder=$!
}

# Alone on its console: the notice comes, the run waits past it, and a key ends it.
start_on_terminal "$emulator ./bandix.exe -v demo.tap"
tries=0
until grep -q "$notice" out 2>/dev/null || ! kill -0 $run 2>/dev/null || [ $tries -gt 600 ]; do
  tries=$((tries + 1))
  sleep 0.1
done
if ! grep -q "$notice" out; then
  echo "alone on its console, bandix.exe never said that a key closes the window:"
  cat out
  status=1
elif ! kill -0 $run 2>/dev/null; then
  echo "alone on its console, bandix.exe ended without waiting for a key"
  status=1
else
  sleep 1
  if ! kill -0 $run 2>/dev/null; then
    echo "alone on its console, bandix.exe ended within a second of its notice, with no key"
    status=1
  fi
  printf x >keys
  if ! ended_within_a_minute $run; then
    echo "alone on its console, bandix.exe did not end after a key"
    kill $run
    status=1
  fi
fi
wait $run
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
holder=

# From cmd: the run ends by itself, with no notice, though its input stays open.
start_on_terminal "$emulator cmd /c bandix.exe -v demo.tap"
if ! ended_within_a_minute $run; then
  echo "started from cmd, bandix.exe waited for a key"
  kill $run
  status=1
fi
wait $run
run_status=$?
if grep -q "$notice" out; then
  echo "started from cmd, bandix.exe said that a key closes the window"
  status=1
fi
if [ $run_status -ne 0 ] || ! grep -q '001: DEMO' out; then
  echo "started from cmd, bandix.exe -v demo.tap ended with status $run_status:"
  cat out
  status=1
fi
exit $status
