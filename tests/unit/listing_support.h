// Helpers for the listing tests: entries built from bytes, and listings caught as text.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "listing/text_block.h"
#include "support/tape_builder.h"

// A machine-code entry named "TEST" holding data from start on; an empty data gives an
// entry whose end lies one below its start (start above 0).
inline TapeEntry entry_at(uint16_t start, const Bytes& data) {
  return entry_holding("TEST", file_type_code, 0, start, data);
}

// Everything write puts on the stream it is given: a temporary file, read back, as every
// system has one.
template <typename Write>
std::string output_of(Write write) {
  std::FILE* stream = std::tmpfile();
  if (stream == nullptr) std::abort();
  write(stream);
  std::string result;
  std::rewind(stream);
  char block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, stream)) > 0) result.append(block, got);
  std::fclose(stream);
  return result;
}

// Everything list puts in the block it is given, whose room is the least a block may have,
// so that the listing's text is written out many times over.
template <typename List>
std::string listing_of(List list) {
  std::vector<char> room(least_room_size);
  return output_of([&](std::FILE* stream) {
    TextBlock out = {.stream = stream, .text = room.data(), .size = room.size()};
    list(out);
  });
}
