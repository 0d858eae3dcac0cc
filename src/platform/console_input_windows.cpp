#include <io.h>
#include <windows.h>

#include "platform/console_input.h"
#include "platform/key_events.h"

namespace {

// The console mode in force before the current raw read, for restore_terminal.
HANDLE saved_console = INVALID_HANDLE_VALUE;
DWORD saved_mode = 0;
volatile LONG raw_active = 0;

// A key held down arrives as one event with a repeat count: the count left to give out.
KeyEvent held_event;
int held_repeats = 0;

// A console that turns Ctrl-C into a control event even with processed input off (some
// do) would end the run while a prompt waits for a key. While raw, this handler runs
// before the ending one and hands the key back to the input as the key event it is; at
// any other time the event goes on to the ending handler and its clean-ups.
BOOL WINAPI on_control_while_raw(DWORD event) {
  if (event != CTRL_C_EVENT || raw_active == 0) return FALSE;
  INPUT_RECORD record = {};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = TRUE;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = 'C';
  record.Event.KeyEvent.uChar.UnicodeChar = 3;
  record.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
  DWORD written = 0;
  WriteConsoleInputW(saved_console, &record, 1, &written);
  return TRUE;
}

HANDLE handle_of(int fd) {
  intptr_t handle = _get_osfhandle(fd);
  return handle == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
}

}  // namespace

bool input_is_terminal(int fd) {
  DWORD mode;
  HANDLE console = handle_of(fd);
  return console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode) != 0;
}

bool terminal_gives_keys() {
  return true;
}

// Ctrl-C must arrive as a key, and the cursor keys as key events rather than as the
// sequences a terminal would send, so processed, line, echo and terminal input are off.
bool enter_raw_input(int fd) {
  HANDLE console = handle_of(fd);
  DWORD mode;
  if (console == INVALID_HANDLE_VALUE || GetConsoleMode(console, &mode) == 0) return false;
  saved_console = console;
  saved_mode = mode;
  // Put in place once, after the ending handler, so that it is asked first.
  static bool handler_installed = false;
  if (!handler_installed)
    handler_installed = SetConsoleCtrlHandler(on_control_while_raw, TRUE) != 0;
  InterlockedExchange(&raw_active, 1);
  DWORD raw = mode & ~DWORD(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                            ENABLE_VIRTUAL_TERMINAL_INPUT);
  if (SetConsoleMode(console, raw) == 0) {
    restore_terminal();
    return false;
  }
  return true;
}

// Also called from the console's control handler, which runs on a thread of its own: the
// flag is taken in one step, so the mode is put back once.
void restore_terminal() {
  if (InterlockedExchange(&raw_active, 0) == 0) return;
  SetConsoleMode(saved_console, saved_mode);
}

// A console process is never stopped and continued.
void suspend_raw_input() {}

void resume_raw_input() {}

int read_input_byte(int fd, int wait_ms) {
  HANDLE input = handle_of(fd);
  if (input == INVALID_HANDLE_VALUE) return input_ended;
  if (wait_ms >= 0 && GetFileType(input) == FILE_TYPE_CHAR &&
      WaitForSingleObject(input, DWORD(wait_ms)) == WAIT_TIMEOUT) {
    return input_timed_out;
  }
  unsigned char byte;
  DWORD got = 0;
  // A pipe whose writer has gone reports a broken pipe: the end of its input.
  if (ReadFile(input, &byte, 1, &got, nullptr) == 0 || got != 1) return input_ended;
  return byte;
}

int read_console_key(int fd, int codes[max_key_codes]) {
  HANDLE console = handle_of(fd);
  for (;;) {
    if (held_repeats > 0) {
      --held_repeats;
      int count = codes_of_key_event(held_event, codes);
      if (count > 0) return count;
      continue;
    }
    INPUT_RECORD record;
    DWORD got = 0;
    if (ReadConsoleInputW(console, &record, 1, &got) == 0 || got != 1) return input_ended;
    if (record.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    held_event.key_down = key.bKeyDown != 0;
    held_event.virtual_key = key.wVirtualKeyCode;
    held_event.character = key.uChar.UnicodeChar;
    held_repeats = key.wRepeatCount > 0 ? key.wRepeatCount : 1;
  }
}
