// The console of the page: the program's standard input is the page's keyboard, whose key
// events arrive already coded, as a Windows console gives them. Waiting for a key gives
// the page back its events; the run goes on when the page hands the next key over.
#include <emscripten.h>
#include <sys/stat.h>

#include "platform/console_input.h"
#include "platform/key_events.h"

namespace {

// The page's next key as virtual key * 65536 + character, or -1 when the page has ended
// the input. The page defines Module.nextKey, a function that gives a promise of it.
EM_ASYNC_JS(int, wait_for_page_key, (), {
  const key = await Module["nextKey"]();
  return key;
});

// The page's process starts with the mask a shell gives: Emscripten's own masks every
// permission bit, so that a new K7 file, given what a new file gets, could not even be
// read back by the page. The console's unit is linked into every run, so it sets it.
[[gnu::constructor]] void give_shell_mask() {
  umask(022);
}

}  // namespace

bool input_is_terminal(int fd) {
  return fd == 0;
}

bool terminal_gives_keys() {
  return true;
}

// The page has no line editing or echo to turn off.
bool enter_raw_input(int) {
  return true;
}

void restore_terminal() {}

void suspend_raw_input() {}

void resume_raw_input() {}

// Every key arrives whole through read_console_key; bytes are never asked of the page.
int read_input_byte(int, int) {
  return input_ended;
}

int read_console_key(int, int codes[max_key_codes]) {
  for (;;) {
    int key = wait_for_page_key();
    if (key < 0) return input_ended;
    KeyEvent event;
    event.virtual_key = uint16_t(key >> 16);
    event.character = uint16_t(key & 0xFFFF);
    int count = codes_of_key_event(event, codes);
    if (count > 0) return count;
  }
}
