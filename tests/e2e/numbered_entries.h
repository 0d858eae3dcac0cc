// Small numbered entries for the end-to-end tests of rewrites: entry n is named "En",
// holds three bytes of a pattern of its own and starts at $0500 + n, so that every
// entry of a tape, and its summary line, can be told apart; and the scratch folder that
// holds the tape to be rewritten.
#pragma once

#include <cstdio>
#include <string>

#include "support/harness.h"

inline Bytes entry(int n, uint8_t autorun = 0) {
  return stored_entry("E" + std::to_string(n), 0x80, autorun, uint16_t(0x0500 + n), pattern(3, n));
}

// Entries first to last, back to back.
inline Bytes entries(int first, int last) {
  Bytes tape;
  for (int n = first; n <= last; ++n) tape = tape + entry(n);
  return tape;
}

// A fresh scratch folder holding bytes under name.
inline std::string dir_with(const Bytes& bytes, const std::string& name = "game.tap") {
  std::string dir = make_temp_dir();
  write_file(dir + "/" + name, bytes);
  return dir;
}

// The summary line of entry n shown under number index.
inline std::string line_of(int index, int n, const char* autoword = "NOT") {
  char text[100];
  std::snprintf(text, sizeof text, "%03d: E%-34d - COD %s - $%04X $%04X ($0003=3)\n", index, n,
                autoword, 0x0500 + n, 0x0502 + n);
  return text;
}
