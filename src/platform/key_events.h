// Key events as the Windows console reports them, and the key codes they stand for: the
// same codes a POSIX terminal's bytes are decoded into. Plain data and a pure function,
// built on every system so that the translation is tested everywhere.
#pragma once

#include <cstdint>

#include "platform/console_input.h"

// The fields of a console key event that the translation looks at.
struct KeyEvent {
  bool key_down = true;
  uint16_t virtual_key = 0;
  uint16_t character = 0;  // UTF-16 code unit, 0 for a key that gives none
};

// Virtual key numbers of the Windows console.
constexpr uint16_t virtual_key_backspace = 0x08;
constexpr uint16_t virtual_key_tab = 0x09;
constexpr uint16_t virtual_key_return = 0x0D;
constexpr uint16_t virtual_key_shift = 0x10;
constexpr uint16_t virtual_key_control = 0x11;
constexpr uint16_t virtual_key_menu = 0x12;  // Alt
constexpr uint16_t virtual_key_pause = 0x13;
constexpr uint16_t virtual_key_capital = 0x14;  // Caps Lock
constexpr uint16_t virtual_key_escape = 0x1B;
constexpr uint16_t virtual_key_end = 0x23;
constexpr uint16_t virtual_key_home = 0x24;
constexpr uint16_t virtual_key_left = 0x25;
constexpr uint16_t virtual_key_up = 0x26;
constexpr uint16_t virtual_key_right = 0x27;
constexpr uint16_t virtual_key_down = 0x28;
constexpr uint16_t virtual_key_delete = 0x2E;
constexpr uint16_t virtual_key_left_windows = 0x5B;
constexpr uint16_t virtual_key_right_windows = 0x5C;
constexpr uint16_t virtual_key_apps = 0x5D;
constexpr uint16_t virtual_key_numlock = 0x90;
constexpr uint16_t virtual_key_scroll = 0x91;
constexpr uint16_t virtual_key_left_shift = 0xA0;  // 0xA0 to 0xA5: left and right Shift,
constexpr uint16_t virtual_key_right_menu = 0xA5;  // Ctrl and Alt

// The codes of one key event, written to codes: how many (0 for an event that is no key:
// a release, a modifier alone). A character is its code (127 as Backspace, 8, and 10 as
// Return, 13), one above 127 its UTF-8 bytes; Home, End, the cursor keys and Delete are 0
// and the scan code of the key table; Escape, Return, Backspace and Tab without a character
// (as some consoles send them) are their codes all the same; any other key without a
// character is 0 and 0, as an unknown terminal sequence is.
int codes_of_key_event(const KeyEvent& event, int codes[max_key_codes]);
