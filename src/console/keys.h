// Single-key input: one key at a time without echo or line editing. On a terminal the
// read is raw; a pipe or file is read byte by byte. Terminal key sequences arrive as a
// zero followed by a scan code.
#pragma once

#include "platform/console_input.h"

constexpr int key_end_of_input = -1;  // end of input or a read error; never a key code

struct KeyReader {
  int fd = 0;
  int terminal = -1;  // -1 not yet known, 0 a pipe or file, 1 a terminal
  int queue[8] = {};  // codes decoded but not yet given out, oldest first
  int queue_count = 0;
  int held_byte = -1;   // a byte read after ESC that begins the next key, or -1
  bool at_end = false;  // input has ended; every later read gives key_end_of_input
};

// Waits for one key: a code 0 to 255 (after a 0, the next call gives the scan code), or
// key_end_of_input. Standard output is flushed first, so the lines above a prompt show.
int read_key(KeyReader& keys);
