#include "tape/entry.h"

#include <cstring>
#include <new>

namespace {

bool write_bytes(std::FILE* stream, const void* bytes, size_t count) {
  return std::fwrite(bytes, 1, count, stream) == count;
}

}  // namespace

EntryPointer new_entry() {
  return EntryPointer(new (std::nothrow) TapeEntry());
}

std::unique_ptr<uint8_t[]> new_buffer(size_t size) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

void free_entry(EntryPointer& entry) {
  entry.reset();
}

bool read_entry(std::FILE* stream, TapeEntry& entry) {
  if (std::fread(entry.signature, 1, 4, stream) != 4) return false;
  if (std::memcmp(entry.signature, tape_signature, 4) != 0) return false;
  if (std::fread(&entry.header, 1, sizeof entry.header, stream) != sizeof entry.header) {
    return false;
  }
  size_t kept = 0;
  for (;;) {
    int c = std::getc(stream);
    if (c == EOF) {
      entry.name[kept] = '\0';
      return false;
    }
    if (c == 0) break;
    if (kept < max_name_length) entry.name[kept++] = char(c);
  }
  entry.name[kept] = '\0';
  entry.start_address = uint16_t(entry.header.start_hi << 8 | entry.header.start_lo);
  entry.end_address = uint16_t(entry.header.end_hi << 8 | entry.header.end_lo);
  long length = entry_length(entry);
  if (length <= 0) return false;
  entry.data = new_buffer(size_t(length));
  if (!entry.data) return false;
  return std::fread(entry.data.get(), 1, size_t(length), stream) == size_t(length);
}

bool write_entry(std::FILE* stream, const TapeEntry& entry) {
  if (!write_bytes(stream, entry.signature, 4)) return false;
  if (!write_bytes(stream, &entry.header, sizeof entry.header)) return false;
  if (!write_bytes(stream, entry.name, std::strlen(entry.name) + 1)) return false;
  return write_entry_data(stream, entry);
}

bool write_entry_data(std::FILE* stream, const TapeEntry& entry) {
  long length = entry_length(entry);
  if (length <= 0 || !entry.data) return false;
  return write_bytes(stream, entry.data.get(), size_t(length));
}

void set_addresses(TapeEntry& entry, uint16_t start, uint16_t end) {
  entry.start_address = start;
  entry.end_address = end;
  entry.header.start_hi = uint8_t(start >> 8);
  entry.header.start_lo = uint8_t(start & 0xFF);
  entry.header.end_hi = uint8_t(end >> 8);
  entry.header.end_lo = uint8_t(end & 0xFF);
}
