// What every listing builds its text from: the two hexadecimal digits of each byte value,
// and a block that gathers the text in memory and hands it to the stream in large writes
// (a listing of a 64 KiB entry is thousands of lines; a library call per line, let alone
// per byte, would cost more than building them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tape/entry.h"

struct HexDigits {
  char pair[256][2];  // upper-case, high digit first
};

constexpr HexDigits make_hex_digits() {
  constexpr char digits[] = "0123456789ABCDEF";
  HexDigits hex = {};
  for (int value = 0; value < 256; ++value) {
    hex.pair[value][0] = digits[value >> 4];
    hex.pair[value][1] = digits[value & 0x0F];
  }
  return hex;
}

inline constexpr HexDigits hex_digits = make_hex_digits();

// Writes the two digits of value at out.
inline void put_hex_byte(char* out, uint8_t value) {
  std::memcpy(out, hex_digits.pair[value], 2);
}

// Writes "$XXXX" at out: an address of 16 bits never needs a fifth digit.
inline void put_address(char* out, unsigned address) {
  out[0] = '$';
  put_hex_byte(out + 1, uint8_t(address >> 8));
  put_hex_byte(out + 3, uint8_t(address));
}

// The room the listing files of a run gather their text in: a whole dump listing of the
// largest entry (about 308 KiB) goes to its file in one write, and the system takes large
// writes at a lower cost per byte than small ones.
constexpr size_t listing_room_size = size_t(1) << 19;

// A room whose pages cost little to make: a block on the stack for a range written on its
// own, and the part of the listing room that the first listing of a run uses. Memory the
// process has not used before costs more to make than the writes a larger room saves for
// one listing; the listings after the first find the room's pages made.
constexpr size_t small_room_size = size_t(1) << 16;

// The least room a block may have: the longest piece that is ever asked for at once.
constexpr size_t least_room_size = 128;

// Text on its way to stream, gathered in room of size bytes (at least least_room_size)
// that the caller lends; used counts what it holds.
struct TextBlock {
  std::FILE* stream = nullptr;
  char* text = nullptr;
  size_t size = 0;
  size_t used = 0;
};

// Writes out what block holds and empties it. Write errors are left to the stream.
void flush_block(TextBlock& block);

// Where the next room bytes (room at most block.size) go; what is held is written out
// first when they would not fit. The caller adds what it wrote to used.
inline char* block_room(TextBlock& block, size_t room) {
  if (block.used + room > block.size) flush_block(block);
  return block.text + block.used;
}

// Appends length bytes of text, of any length.
void put_text(TextBlock& block, const char* text, size_t length);

// Appends a NUL-terminated text.
inline void put_text(TextBlock& block, const char* text) {
  put_text(block, text, std::strlen(text));
}

// Appends the heading every listing opens with: the entry's summary line under number
// index, and an empty line.
void put_heading(TextBlock& block, int index, const TapeEntry& entry);
