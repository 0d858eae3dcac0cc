// Helpers for the listing tests: entries built from bytes, and listings caught as text.
#pragma once

#ifdef _WIN32
#include <process.h>
#endif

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

#ifdef _WIN32
// A file of this process's own in the temporary folder, removed when closed: the runtime's
// tmpfile gives every process the same names, and the tests run side by side.
inline std::FILE* scratch_stream() {
  static unsigned count = 0;
  const char* folder = std::getenv("TEMP");
  std::string name = std::string(folder != nullptr ? folder : ".") + "\\bandix-listing-" +
                     std::to_string(_getpid()) + "-" + std::to_string(count++);
  return std::fopen(name.c_str(), "w+bD");
}

// Everything write puts on the stream it is given.
template <typename Write>
std::string output_of(Write write) {
  std::FILE* stream = scratch_stream();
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
#else
// Everything write puts on the stream it is given.
template <typename Write>
std::string output_of(Write write) {
  char* text = nullptr;
  size_t length = 0;
  std::FILE* stream = open_memstream(&text, &length);
  write(stream);
  std::fclose(stream);
  std::string result(text, length);
  std::free(text);
  return result;
}
#endif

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
