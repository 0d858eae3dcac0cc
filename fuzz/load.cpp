// Loading a K7 file from arbitrary bytes: entries are read until one fails, from a stream
// and from the bytes in memory alike, and each entry read writes back as the very bytes it
// came from. Reading the headers alone, from a stream and from a file read at offsets, takes
// the same entries but for their data and stops in the same place for the same reason.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "check.h"
#include "tape/entry.h"
#include "tape/reading.h"

namespace {

struct Written {
  char* bytes = nullptr;
  size_t size = 0;
};

// The stored form as write_entry gives it, or as write_entry_data gives it.
Written write_back(const TapeEntry& entry, bool data_only) {
  Written out;
  std::FILE* stream = open_memstream(&out.bytes, &out.size);
  FUZZ_CHECK(stream != nullptr);
  bool ok = data_only ? write_entry_data(stream, entry) : write_entry(stream, entry);
  FUZZ_CHECK(ok);
  FUZZ_CHECK(std::fclose(stream) == 0);
  return out;
}

// The entry at offsets first to last (exclusive) of input, as read_entry took it.
void check_round_trip(const uint8_t* input, long first, long last, const TapeEntry& entry) {
  long length = entry_length(entry);
  FUZZ_CHECK(length >= 1 && length <= 65536);
  FUZZ_CHECK(entry.data != nullptr);
  size_t name_length = std::strlen(entry.name);
  FUZZ_CHECK(name_length <= max_name_length);
  const uint8_t* stored = input + first;
  size_t stored_size = size_t(last - first);

  Written whole = write_back(entry, false);
  size_t head = 13 + name_length;    // signature, header and the name as kept
  size_t tail = 1 + size_t(length);  // the name's NUL and the data
  FUZZ_CHECK(whole.size == head + tail);
  if (name_length < max_name_length) {
    FUZZ_CHECK(stored_size == whole.size);
    FUZZ_CHECK(std::memcmp(whole.bytes, stored, whole.size) == 0);
  } else {
    // A name cut at 254 characters: what was dropped lies between the kept name and its
    // NUL, and holds no NUL itself.
    FUZZ_CHECK(stored_size >= whole.size);
    FUZZ_CHECK(std::memcmp(whole.bytes, stored, head) == 0);
    FUZZ_CHECK(std::memcmp(whole.bytes + head, stored + stored_size - tail, tail) == 0);
    FUZZ_CHECK(std::memchr(stored + head, 0, stored_size - whole.size) == nullptr);
  }
  std::free(whole.bytes);

  Written data = write_back(entry, true);
  FUZZ_CHECK(data.size == size_t(length));
  FUZZ_CHECK(std::memcmp(data.bytes, stored + stored_size - size_t(length), data.size) == 0);
  std::free(data.bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  std::FILE* stream = fmemopen(copy.data(), copy.size(), "rb");
  FUZZ_CHECK(stream != nullptr);
  long first = 0;
  // Every entry read takes at least 15 bytes, so a reader that keeps succeeding on the
  // same bytes is caught here rather than running on.
  // The same bytes held in memory, as a mapped K7 file gives them, read alongside: both
  // ways take the same entries and stop in the same place for the same reason.
  TapeBytes tape{copy.data(), copy.size()};
  std::FILE* header_stream = fmemopen(copy.data(), copy.size(), "rb");
  FUZZ_CHECK(header_stream != nullptr);
  std::FILE* on_disk = std::tmpfile();
  FUZZ_CHECK(on_disk != nullptr);
  FUZZ_CHECK(std::fwrite(data, 1, size, on_disk) == size && std::fflush(on_disk) == 0);
  SystemHandle file = handle_of_stream(on_disk);
  FUZZ_CHECK(file != no_handle);
  uint64_t stream_offset = 0;
  uint64_t memory_offset = 0;
  uint64_t header_stream_offset = 0;
  uint64_t file_offset = 0;
  HeaderWindow window;
  for (size_t count = 0;; ++count) {
    FUZZ_CHECK(count <= size / 15);
    EntryPointer entry = new_entry();
    EntryPointer in_memory = new_entry();
    FUZZ_CHECK(entry != nullptr && in_memory != nullptr);
    ReadStatus status = read_next_entry(stream, *entry, stream_offset);
    ReadStatus memory_status = read_next_entry(tape, *in_memory, memory_offset);
    FUZZ_CHECK(status == memory_status);
    FUZZ_CHECK(stream_offset == memory_offset);
    for (bool from_file : {false, true}) {
      TapeEntry header;
      ReadStatus header_status =
          from_file ? read_next_header(file, size, window, header, file_offset)
                    : read_next_header(header_stream, header, header_stream_offset);
      FUZZ_CHECK(header_status == status);
      FUZZ_CHECK((from_file ? file_offset : header_stream_offset) == stream_offset);
      FUZZ_CHECK(header.data == nullptr && !header.owned_data);
      if (status != ReadStatus::entry_read) continue;
      FUZZ_CHECK(std::memcmp(header.signature, entry->signature, 4) == 0);
      FUZZ_CHECK(std::memcmp(&header.header, &entry->header, sizeof header.header) == 0);
      FUZZ_CHECK(std::strcmp(header.name, entry->name) == 0);
      FUZZ_CHECK(header.start_address == entry->start_address);
      FUZZ_CHECK(header.end_address == entry->end_address);
    }
    bool read = status == ReadStatus::entry_read;
    long last = std::ftell(stream);
    FUZZ_CHECK(last >= first && last <= long(size));
    if (!read) {
      // What a failed read keeps is released like any entry.
      FUZZ_CHECK(std::memchr(entry->name, 0, sizeof entry->name) != nullptr);
      free_entry(entry);
      break;
    }
    FUZZ_CHECK(stream_offset == uint64_t(last));
    FUZZ_CHECK(std::memcmp(&entry->header, &in_memory->header, sizeof entry->header) == 0);
    FUZZ_CHECK(std::strcmp(entry->name, in_memory->name) == 0);
    FUZZ_CHECK(in_memory->data == copy.data() + last - entry_length(*entry));
    check_round_trip(copy.data(), first, last, *entry);
    check_round_trip(copy.data(), first, last, *in_memory);
    free_entry(entry);
    first = last;
  }
  std::fclose(stream);
  std::fclose(header_stream);
  close_handle(file);
  std::fclose(on_disk);
  return 0;
}
