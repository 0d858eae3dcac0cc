// Tape entries: one Oric tape file as held in memory, and its stored form in a K7 file.
//
// Stored entry, offsets from its first byte:
//    0-3  signature    16 16 16 24; nothing else is accepted; written back as held
//    4    header 0     not interpreted; written back as read
//    5    header 1     not interpreted; written back as read
//    6    file_type    00 BASIC, 40 data, 80 machine code; other values kept as read
//    7    auto_run     0 load only, anything else run after loading
//    8-9  end_hi/lo    address of the last data byte, high byte first
//   10-11 start_hi/lo  address of the first data byte, high byte first
//   12    header 8     not interpreted; written back as read
//   13    name         up to the first NUL, which ends it
//   then  data         end - start + 1 bytes (1 to 65,536)
// Entries follow one another with nothing between them; there is no file header or trailer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/new_file.h"
#include "platform/tape_file.h"

struct EntryHeader {
  uint8_t byte0;
  uint8_t byte1;
  uint8_t file_type;
  uint8_t auto_run;
  uint8_t end_hi;
  uint8_t end_lo;
  uint8_t start_hi;
  uint8_t start_lo;
  uint8_t byte8;
};
static_assert(sizeof(EntryHeader) == 9);

constexpr size_t max_name_length = 254;
constexpr uint8_t file_type_basic = 0x00;
constexpr uint8_t file_type_data = 0x40;
constexpr uint8_t file_type_code = 0x80;

// The four bytes that open every stored entry.
constexpr uint8_t tape_signature[4] = {0x16, 0x16, 0x16, 0x24};
// The auto_run value this program writes to make an entry run after loading.
constexpr uint8_t auto_run_on = 4;

// An entry's data is either its own, in owned_data, or lies in the bytes it was read
// from (a mapped K7 file), which then outlive it; an entry read for its header alone has
// none. Whatever an option changes (header, name, addresses, new data) is held in the
// entry itself.
struct TapeEntry {
  uint8_t signature[4] = {};
  EntryHeader header = {};
  char name[max_name_length + 1] = {};
  uint16_t start_address = 0;
  uint16_t end_address = 0;
  const uint8_t* data = nullptr;  // end_address - start_address + 1 bytes, or none
  std::unique_ptr<uint8_t[]> owned_data;
};

using EntryPointer = std::unique_ptr<TapeEntry>;

EntryPointer new_entry();  // null when memory is exhausted; zero signature, empty name, no data
std::unique_ptr<uint8_t[]> new_buffer(size_t size);  // uninitialised; null when memory is exhausted
void free_entry(EntryPointer& entry);                // releases entry and data; null is fine

// Gives entry a buffer of its own of size bytes as its data and returns it to be filled;
// null when memory is exhausted, and the entry then has no data.
uint8_t* own_new_data(TapeEntry& entry, size_t size);
// Copies data that entry only refers to into a buffer of its own, so that it no longer
// depends on the bytes it was read from; false when memory is exhausted (nothing changes).
bool own_data(TapeEntry& entry);

// end_address - start_address + 1 taken as a signed number: 0 or less means no data.
inline long entry_length(const TapeEntry& entry) {
  return long(entry.end_address) - long(entry.start_address) + 1;
}

// Cuts the offsets first..last (inclusive) to the entry's data, so that only its own
// bytes are ever read; false when nothing is left.
inline bool clip_to_data(const TapeEntry& entry, long& first, long& last) {
  if (last > entry_length(entry) - 1) last = entry_length(entry) - 1;
  if (first < 0) first = 0;
  return first <= last;
}

// How reading from a K7 file ended. A loader stops at anything but entry_read; only
// end_of_file means that nothing is left behind the entries read. The readers themselves
// are tape/'s own (tape/reading.h): the others read through a TapeSource (tape/source.h).
enum class ReadStatus {
  entry_read,    // one whole entry was read
  end_of_file,   // no byte was left where an entry would begin
  not_an_entry,  // the bytes there are no whole entry: the rest of the file begins there
  no_memory,     // the entry's data could not be had
  read_error,    // the stream failed, which is not its end
};

// What a reading of headers at offsets holds of its file between one header and the next:
// the block last read, which often holds the next headers too. A reading starts with a
// window of its own, as made, and lends it to each read_next_header of that file.
struct HeaderWindow {
  uint8_t bytes[1 << 16];
  uint64_t start = 0;  // the offset of bytes[0] in the file
  size_t size = 0;     // how many bytes it holds
  size_t next_read = 0;
};

// Bytes of a K7 file held as they are, such as what follows its last readable entry.
struct ByteBlock {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};

// The block's bytes appended unchanged; false: a short write.
bool write_block(std::FILE* stream, const ByteBlock& block);
// false: a short write, or end below start (signature, header and name are then written).
bool write_entry(std::FILE* stream, const TapeEntry& entry);
// write_entry made as one gathered write of signature, header, name and data straight to
// the file under stream, after what the stream holds: data that lies in a mapping goes
// from there to the file without a copy in between. false as for write_entry.
bool write_entry_gathered(std::FILE* stream, const TapeEntry& entry);
// write_entry by add_to_new_file: the entry's stored form added to file, to go out with the
// entries around it in one call. The pieces refer to the entry's fields and to its data
// where it lies, which must stay as they are until the file is flushed. false as for
// write_entry: for an entry without data its signature, header and name are added and the
// file is failed.
bool add_entry_to_file(NewFile& file, const TapeEntry& entry);
// The data bytes alone; false: a short write, or end below start.
bool write_entry_data(std::FILE* stream, const TapeEntry& entry);

// Sets both forms of the addresses: the 16-bit fields and the header bytes.
void set_addresses(TapeEntry& entry, uint16_t start, uint16_t end);
