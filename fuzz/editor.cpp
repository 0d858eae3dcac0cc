// The header editor driven by arbitrary keys on an arbitrary entry. The input's first
// bytes make the entry: flags, summary number, start address, span and name length, then
// the name; the rest are the keys. Whatever is typed, the data and its length stay, and
// the addresses never reach past $FFFF.
#include "console/editor.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "check.h"
#include "support/tape_builder.h"
#include "tape/entry.h"
#include "tape/summary.h"

namespace {

constexpr size_t layout_size = 7;

bool header_agrees(const TapeEntry& e) {
  return e.header.start_hi == e.start_address >> 8 &&
         e.header.start_lo == (e.start_address & 0xFF) && e.header.end_hi == e.end_address >> 8 &&
         e.header.end_lo == (e.end_address & 0xFF);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The editor draws on the stderr stream; sent to /dev/null, it costs nothing, while
  // descriptor 2 stays the fuzzer's own for its reports.
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink != nullptr) stderr = sink;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < layout_size) return 0;
  bool without_data = (data[0] & 1) != 0;
  int index = data[1] % 999 + 1;
  long start = data[2] << 8 | data[3];
  long span = data[4] << 8 | data[5];
  if (start + span > 0xFFFF) span = 0xFFFF - start;
  size_t name_length = data[6];
  if (name_length > max_name_length) name_length = max_name_length;
  if (name_length > size - layout_size) name_length = size - layout_size;
  const uint8_t* name = data + layout_size;
  const uint8_t* keys = name + name_length;
  size_t key_count = size - layout_size - name_length;

  std::string name_text(name, name + name_length);
  for (char& c : name_text) c = c == 0 ? '?' : c;
  Bytes filling;
  if (without_data) {
    // Only the wrapping of an empty file makes one: its end lies one below its start.
    span = -1;
    if (start == 0) start = 1;
  } else {
    filling.resize(size_t(span + 1));
    for (long i = 0; i <= span; ++i) filling[size_t(i)] = uint8_t(i * 7 + 3);
  }
  EntryHeader header = entry_header(data[2], data[3], uint16_t(start), uint16_t(start + span));
  header.byte0 = data[0];
  header.byte1 = data[1];
  header.byte8 = data[6];
  TapeEntry entry = entry_from(header, name_text, filling.data(), filling.size());
  EntryHeader header_before = entry.header;
  char name_before[sizeof entry.name];
  std::memcpy(name_before, entry.name, sizeof name_before);
  const uint8_t* data_before = entry.data;
  uint16_t start_before = entry.start_address, end_before = entry.end_address;

  ConsoleState state;
  state.keys.fd = input_file(keys, key_count);
  // Exactly the summary's size, so a write past it is caught.
  std::unique_ptr<uint8_t[]> line = new_buffer(summary_size);
  FUZZ_CHECK(line != nullptr);
  edit_header(state, reinterpret_cast<char*>(line.get()), index, entry);
  close(state.keys.fd);

  // The data and its length never change, and nothing moves beyond $FFFF.
  FUZZ_CHECK(entry.data == data_before);
  FUZZ_CHECK(long(entry.end_address) - long(entry.start_address) == span);
  if (without_data) {
    FUZZ_CHECK(entry.start_address == start_before && entry.end_address == end_before);
  } else {
    FUZZ_CHECK(long(entry.start_address) + span <= 0xFFFF);
    for (long i = 0; i <= span; ++i) FUZZ_CHECK(entry.data[size_t(i)] == uint8_t(i * 7 + 3));
  }
  FUZZ_CHECK(header_agrees(entry));
  FUZZ_CHECK(
      entry.header.byte0 == header_before.byte0 && entry.header.byte1 == header_before.byte1 &&
      entry.header.file_type == header_before.file_type &&
      entry.header.auto_run == header_before.auto_run && entry.header.byte8 == header_before.byte8);
  FUZZ_CHECK(std::memcmp(entry.signature, tape_signature, sizeof tape_signature) == 0);

  // The name stays a NUL-terminated text of at most 254 characters.
  const void* end_of_name = std::memchr(entry.name, 0, sizeof entry.name);
  FUZZ_CHECK(end_of_name != nullptr);
  // Only Return takes the field as the name; a pipe gives Return for CR and LF alone.
  bool may_return = std::memchr(keys, '\r', key_count) != nullptr ||
                    std::memchr(keys, '\n', key_count) != nullptr;
  if (std::strcmp(entry.name, name_before) != 0) {
    FUZZ_CHECK(may_return);
    size_t length = std::strlen(entry.name);
    FUZZ_CHECK(length <= size_t(summary_name_width));
    if (length > 0) {
      unsigned char last = static_cast<unsigned char>(entry.name[length - 1]);
      FUZZ_CHECK(last > 0x20 && last < 0x80);
    }
  }
  return 0;
}
