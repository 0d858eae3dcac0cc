#include "platform/key_events.h"

namespace {

constexpr int byte_line_feed = 10;  // Ctrl-Return
constexpr int byte_delete = 127;    // Ctrl-Backspace
constexpr int byte_tab = 9;

// Keys that only change what other keys give, or switch a light: pressed alone they are
// no key to answer a prompt with.
bool is_modifier(uint16_t virtual_key) {
  switch (virtual_key) {
    case virtual_key_shift:
    case virtual_key_control:
    case virtual_key_menu:
    case virtual_key_pause:
    case virtual_key_capital:
    case virtual_key_left_windows:
    case virtual_key_right_windows:
    case virtual_key_apps:
    case virtual_key_numlock:
    case virtual_key_scroll:
      return true;
    default:
      return virtual_key >= virtual_key_left_shift && virtual_key <= virtual_key_right_menu;
  }
}

// The character of a key that some consoles report by its virtual key alone; 0 for others.
int character_of_virtual_key(uint16_t virtual_key) {
  switch (virtual_key) {
    case virtual_key_escape:
      return key_escape;
    case virtual_key_return:
      return key_return;
    case virtual_key_backspace:
      return key_backspace;
    case virtual_key_tab:
      return byte_tab;
    default:
      return 0;
  }
}

int scan_of_virtual_key(uint16_t virtual_key) {
  switch (virtual_key) {
    case virtual_key_home:
      return scan_home;
    case virtual_key_end:
      return scan_end;
    case virtual_key_left:
      return scan_left;
    case virtual_key_up:
      return scan_up;
    case virtual_key_right:
      return scan_right;
    case virtual_key_down:
      return scan_down;
    case virtual_key_delete:
      return scan_delete;
    default:
      return 0;
  }
}

// A character as a UTF-8 terminal sends it. Half of a surrogate pair is no character of
// its own, and nothing the program reads lies outside the first plane: it gives no code.
int utf8_codes(uint16_t character, int codes[max_key_codes]) {
  if (character < 0x80) {
    codes[0] = character == byte_delete      ? key_backspace
               : character == byte_line_feed ? key_return
                                             : character;
    return 1;
  }
  if (character < 0x800) {
    codes[0] = 0xC0 | (character >> 6);
    codes[1] = 0x80 | (character & 0x3F);
    return 2;
  }
  if (character >= 0xD800 && character <= 0xDFFF) return 0;
  codes[0] = 0xE0 | (character >> 12);
  codes[1] = 0x80 | ((character >> 6) & 0x3F);
  codes[2] = 0x80 | (character & 0x3F);
  return 3;
}

}  // namespace

int codes_of_key_event(const KeyEvent& event, int codes[max_key_codes]) {
  // A character typed as Alt and its number on the keypad comes with the release of Alt.
  bool composed = !event.key_down && event.virtual_key == virtual_key_menu && event.character != 0;
  if (!event.key_down && !composed) return 0;
  if (event.character != 0) return utf8_codes(event.character, codes);
  if (is_modifier(event.virtual_key)) return 0;
  if (int character = character_of_virtual_key(event.virtual_key)) {
    codes[0] = character;
    return 1;
  }
  codes[0] = 0;
  codes[1] = scan_of_virtual_key(event.virtual_key);
  return 2;
}
