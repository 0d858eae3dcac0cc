#include "tape/entry.h"

#include <sys/stat.h>

#include <cstring>
#include <new>
#include <utility>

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
  uint64_t offset = 0;
  return read_next_entry(stream, entry, offset) == ReadStatus::entry_read;
}

ReadStatus read_next_entry(std::FILE* stream, TapeEntry& entry, uint64_t& offset) {
  // A read that falls short is either the end of the file or a failure of the stream,
  // and only the stream's error flag tells them apart.
  auto short_read = [stream] {
    return std::ferror(stream) ? ReadStatus::read_error : ReadStatus::not_an_entry;
  };
  size_t got = std::fread(entry.signature, 1, 4, stream);
  if (got == 0 && !std::ferror(stream)) return ReadStatus::end_of_file;
  if (got != 4) return short_read();
  if (std::memcmp(entry.signature, tape_signature, 4) != 0) return ReadStatus::not_an_entry;
  if (std::fread(&entry.header, 1, sizeof entry.header, stream) != sizeof entry.header) {
    return short_read();
  }
  uint64_t name_bytes = 0;
  size_t kept = 0;
  for (;;) {
    int c = std::getc(stream);
    if (c == EOF) {
      entry.name[kept] = '\0';
      return short_read();
    }
    ++name_bytes;
    if (c == 0) break;
    if (kept < max_name_length) entry.name[kept++] = char(c);
  }
  entry.name[kept] = '\0';
  entry.start_address = uint16_t(entry.header.start_hi << 8 | entry.header.start_lo);
  entry.end_address = uint16_t(entry.header.end_hi << 8 | entry.header.end_lo);
  long length = entry_length(entry);
  if (length <= 0) return ReadStatus::not_an_entry;
  entry.data = new_buffer(size_t(length));
  if (!entry.data) return ReadStatus::no_memory;
  if (std::fread(entry.data.get(), 1, size_t(length), stream) != size_t(length)) {
    return short_read();
  }
  offset += 4 + sizeof entry.header + name_bytes + uint64_t(length);
  return ReadStatus::entry_read;
}

ReadStatus read_to_end(std::FILE* stream, ByteBlock& block) {
  block.bytes.reset();
  block.size = 0;
  // A regular file says how much is left, so its rest is read into one buffer at once;
  // other streams grow the buffer as they go.
  size_t capacity = 1 << 16;
  struct stat info;
  off_t position = ftello(stream);
  if (fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode) && position >= 0 &&
      info.st_size > position) {
    capacity = size_t(info.st_size - position) + 1;
  }
  for (;;) {
    if (!block.bytes || block.size == capacity) {
      if (block.bytes) capacity *= 2;
      std::unique_ptr<uint8_t[]> larger = new_buffer(capacity);
      if (!larger) {
        block.bytes.reset();
        block.size = 0;
        return ReadStatus::no_memory;
      }
      if (block.size > 0) std::memcpy(larger.get(), block.bytes.get(), block.size);
      block.bytes = std::move(larger);
    }
    size_t got = std::fread(block.bytes.get() + block.size, 1, capacity - block.size, stream);
    block.size += got;
    if (got == 0) return std::ferror(stream) ? ReadStatus::read_error : ReadStatus::end_of_file;
  }
}

ReadStatus read_rest(std::FILE* stream, uint64_t offset, ByteBlock& block) {
  if (fseeko(stream, off_t(offset), SEEK_SET) != 0) return ReadStatus::read_error;
  return read_to_end(stream, block);
}

bool write_block(std::FILE* stream, const ByteBlock& block) {
  return block.size == 0 || write_bytes(stream, block.bytes.get(), block.size);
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
