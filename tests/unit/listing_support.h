// Helpers for the listing tests: entries built from bytes, and listings caught as text.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/harness.h"
#include "tape/entry.h"

// A machine-code entry named "TEST" holding data from start on; an empty data gives an
// entry whose end lies one below its start (start above 0).
inline TapeEntry entry_at(uint16_t start, const Bytes& data) {
  TapeEntry entry;
  std::memcpy(entry.signature, "\x16\x16\x16\x24", 4);
  std::strcpy(entry.name, "TEST");
  entry.header.file_type = file_type_code;
  if (data.empty()) {
    set_addresses(entry, start, uint16_t(start - 1));
    return entry;
  }
  set_addresses(entry, start, uint16_t(start + data.size() - 1));
  entry.data = new_buffer(data.size());
  std::memcpy(entry.data.get(), data.data(), data.size());
  return entry;
}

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
