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

struct TapeEntry {
  uint8_t signature[4] = {};
  EntryHeader header = {};
  char name[max_name_length + 1] = {};
  uint16_t start_address = 0;
  uint16_t end_address = 0;
  std::unique_ptr<uint8_t[]> data;
};

using EntryPointer = std::unique_ptr<TapeEntry>;

EntryPointer new_entry();  // null when memory is exhausted; zero signature, empty name, no data
std::unique_ptr<uint8_t[]> new_buffer(size_t size);  // uninitialised; null when memory is exhausted
void free_entry(EntryPointer& entry);                // releases entry and data; null is fine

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

// false: end of file, wrong signature, end below start, or no memory; the entry keeps
// what was read. A name beyond 254 characters is read and dropped past the 254th.
bool read_entry(std::FILE* stream, TapeEntry& entry);
// false: a short write, or end below start (signature, header and name are then written).
bool write_entry(std::FILE* stream, const TapeEntry& entry);
// The data bytes alone; false: a short write, or end below start.
bool write_entry_data(std::FILE* stream, const TapeEntry& entry);

// Sets both forms of the addresses: the 16-bit fields and the header bytes.
void set_addresses(TapeEntry& entry, uint16_t start, uint16_t end);
