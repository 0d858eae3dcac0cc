#include "tape/entry.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/gathered_write.h"
#include "platform/stream_offsets.h"
#include "tape/reading.h"

namespace {

bool write_bytes(std::FILE* stream, const void* bytes, size_t count) {
  return std::fwrite(bytes, 1, count, stream) == count;
}

// Where an entry's bytes come from: a stream, a whole file held in memory, or a file read
// at offsets through a window. The few steps below are all that differs between them;
// what an entry is, read_from decides.
struct Source {
  std::FILE* stream = nullptr;     // read from when bytes and file are null
  const uint8_t* bytes = nullptr;  // all size bytes
  SystemHandle file = no_handle;   // read size bytes of, block by block into window
  HeaderWindow* window = nullptr;
  uint64_t size = 0;
  uint64_t position = 0;
  bool skip_data = false;  // the data is passed over, never held
  bool failed = false;     // the file gave fewer bytes than it held
};

// A read for one header takes the signature, the header and the longest name that is kept,
// with its NUL; a longer name is read on where the window ends.
constexpr size_t header_read = 4 + sizeof(EntryHeader) + max_name_length + 1;
// Entries shorter than this are read a whole window at a time: a window then holds at least
// four of their headers, which one read costs less than four.
constexpr uint64_t short_entry = sizeof HeaderWindow::bytes / 4;

// The bytes at the source's position that can be had at once, and how many (avail); none
// at the end of the bytes, or when the file gives fewer than it held (failed then set).
const uint8_t* bytes_at(Source& source, size_t& avail) {
  uint64_t left = source.size - source.position;
  avail = 0;
  if (left == 0) return nullptr;
  if (source.bytes != nullptr) {
    avail = left < SIZE_MAX ? size_t(left) : SIZE_MAX;
    return source.bytes + source.position;
  }
  HeaderWindow& window = *source.window;
  const uint64_t window_end = window.start + window.size;
  if (source.position < window.start || source.position >= window_end) {
    // What goes on where the window ends (a long name, or the next of short entries) is
    // read a window at a time.
    size_t read = window.size > 0 && source.position == window_end ? sizeof window.bytes
                  : window.next_read > 0                           ? window.next_read
                                                                   : header_read;
    size_t want = left < read ? size_t(left) : read;
    size_t got = 0;
    if (!read_tape_file_at(source.file, source.position, window.bytes, want, got) || got < want) {
      source.failed = true;
      window.size = 0;
      return nullptr;
    }
    window.start = source.position;
    window.size = got;
  }
  size_t offset = size_t(source.position - window.start);
  avail = window.size - offset;
  return window.bytes + offset;
}

// Copies up to count bytes to out; how many there were.
size_t take(Source& source, void* out, size_t count) {
  if (source.stream != nullptr) return std::fread(out, 1, count, source.stream);
  size_t done = 0;
  while (done < count) {
    size_t avail = 0;
    const uint8_t* at = bytes_at(source, avail);
    if (avail == 0) break;
    size_t part = avail < count - done ? avail : count - done;
    std::memcpy(static_cast<uint8_t*>(out) + done, at, part);
    source.position += part;
    done += part;
  }
  return done;
}

// A read that falls short is either the end of the data or a failure of the stream or the
// file, and only the stream's error flag, or the file's falling short of its size, tells
// them apart; bytes in memory never fail.
ReadStatus short_read(const Source& source) {
  bool failed = source.failed || (source.stream != nullptr && std::ferror(source.stream));
  return failed ? ReadStatus::read_error : ReadStatus::not_an_entry;
}

// The name up to and including its NUL: the first max_name_length characters are kept,
// the others dropped. bytes counts all that was taken; false when the data ends first.
bool take_name(Source& source, char* name, uint64_t& bytes) {
  size_t kept = 0;
  bytes = 0;
  if (source.stream == nullptr) {
    for (;;) {
      size_t avail = 0;
      const uint8_t* at = bytes_at(source, avail);
      if (avail == 0) {
        name[kept] = '\0';
        return false;
      }
      const void* end = std::memchr(at, 0, avail);
      size_t length = end != nullptr ? size_t(static_cast<const uint8_t*>(end) - at) : avail;
      size_t keep = length < max_name_length - kept ? length : max_name_length - kept;
      std::memcpy(name + kept, at, keep);
      kept += keep;
      bytes += length;
      source.position += length;
      if (end != nullptr) {
        ++bytes;
        ++source.position;
        name[kept] = '\0';
        return true;
      }
    }
  }
  for (;;) {
    int c = std::getc(source.stream);
    if (c == EOF) {
      name[kept] = '\0';
      return false;
    }
    ++bytes;
    if (c == 0) break;
    if (kept < max_name_length) name[kept++] = char(c);
  }
  name[kept] = '\0';
  return true;
}

// A stream's length data bytes read and dropped; false when it ends or fails first.
bool pass_over(std::FILE* stream, size_t length) {
  uint8_t dropped[4096];
  while (length > 0) {
    size_t part = length < sizeof dropped ? length : sizeof dropped;
    if (std::fread(dropped, 1, part, stream) != part) return false;
    length -= part;
  }
  return true;
}

// The entry's length data bytes: passed over when the source skips data, else bytes in
// memory are referred to where they lie, and a stream's are read into a buffer of the
// entry's own.
ReadStatus take_data(Source& source, TapeEntry& entry, size_t length) {
  if (source.skip_data && source.stream != nullptr) {
    return pass_over(source.stream, length) ? ReadStatus::entry_read : short_read(source);
  }
  if (source.stream == nullptr) {
    if (source.size - source.position < length) return ReadStatus::not_an_entry;
    if (!source.skip_data) entry.data = source.bytes + source.position;
    source.position += length;
    return ReadStatus::entry_read;
  }
  uint8_t* buffer = own_new_data(entry, length);
  if (buffer == nullptr) return ReadStatus::no_memory;
  if (std::fread(buffer, 1, length, source.stream) != length) return short_read(source);
  return ReadStatus::entry_read;
}

ReadStatus read_from(Source& source, TapeEntry& entry, uint64_t& offset) {
  size_t got = take(source, entry.signature, 4);
  if (got == 0 && short_read(source) != ReadStatus::read_error) return ReadStatus::end_of_file;
  if (got != 4) return short_read(source);
  if (std::memcmp(entry.signature, tape_signature, 4) != 0) return ReadStatus::not_an_entry;
  if (take(source, &entry.header, sizeof entry.header) != sizeof entry.header) {
    return short_read(source);
  }
  uint64_t name_bytes = 0;
  if (!take_name(source, entry.name, name_bytes)) return short_read(source);
  entry.start_address = uint16_t(entry.header.start_hi << 8 | entry.header.start_lo);
  entry.end_address = uint16_t(entry.header.end_hi << 8 | entry.header.end_lo);
  long length = entry_length(entry);
  if (length <= 0) return ReadStatus::not_an_entry;
  ReadStatus status = take_data(source, entry, size_t(length));
  if (status != ReadStatus::entry_read) return status;
  offset += 4 + sizeof entry.header + name_bytes + uint64_t(length);
  return ReadStatus::entry_read;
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

uint8_t* own_new_data(TapeEntry& entry, size_t size) {
  entry.owned_data = new_buffer(size);
  entry.data = entry.owned_data.get();
  return entry.owned_data.get();
}

bool own_data(TapeEntry& entry) {
  long length = entry_length(entry);
  if (entry.data == nullptr || entry.data == entry.owned_data.get() || length <= 0) return true;
  std::unique_ptr<uint8_t[]> copy = new_buffer(size_t(length));
  if (!copy) return false;
  std::memcpy(copy.get(), entry.data, size_t(length));
  entry.owned_data = std::move(copy);
  entry.data = entry.owned_data.get();
  return true;
}

bool read_entry(std::FILE* stream, TapeEntry& entry) {
  uint64_t offset = 0;
  return read_next_entry(stream, entry, offset) == ReadStatus::entry_read;
}

ReadStatus read_next_entry(std::FILE* stream, TapeEntry& entry, uint64_t& offset) {
  Source source;
  source.stream = stream;
  return read_from(source, entry, offset);
}

ReadStatus read_next_entry(const TapeBytes& tape, TapeEntry& entry, uint64_t& offset) {
  Source source;
  source.bytes = tape.bytes;
  source.size = tape.size;
  source.position = offset <= tape.size ? offset : tape.size;
  return read_from(source, entry, offset);
}

ReadStatus read_next_header(std::FILE* stream, TapeEntry& entry, uint64_t& offset) {
  Source source;
  source.stream = stream;
  source.skip_data = true;
  return read_from(source, entry, offset);
}

ReadStatus read_next_header(SystemHandle file, uint64_t size, HeaderWindow& window,
                            TapeEntry& entry, uint64_t& offset) {
  Source source;
  source.file = file;
  source.window = &window;
  source.size = size;
  source.position = offset <= size ? offset : size;
  source.skip_data = true;
  const uint64_t begun = offset;
  ReadStatus status = read_from(source, entry, offset);
  if (status == ReadStatus::entry_read) {
    window.next_read = offset - begun < short_entry ? sizeof window.bytes : header_read;
  }
  return status;
}

ReadStatus read_to_end(std::FILE* stream, ByteBlock& block) {
  block.bytes.reset();
  block.size = 0;
  // A regular file says how much is left, so its rest is read into one buffer at once;
  // other streams grow the buffer as they go.
  size_t capacity = 1 << 16;
  FileIdentity identity;
  uint64_t position = 0;
  if (identify_stream_file(stream, identity) && identity.regular &&
      stream_offset(stream, position) && identity.size > position) {
    capacity = size_t(identity.size - position) + 1;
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
  if (!seek_stream(stream, offset)) return ReadStatus::read_error;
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

bool write_entry_gathered(std::FILE* stream, const TapeEntry& entry) {
  long length = entry_length(entry);
  if (!stream_has_file(stream) || length <= 0 || entry.data == nullptr)
    return write_entry(stream, entry);
  const WritePiece pieces[4] = {
      {entry.signature, sizeof entry.signature},
      {&entry.header, sizeof entry.header},
      {entry.name, std::strlen(entry.name) + 1},
      {entry.data, size_t(length)},
  };
  return write_gathered(stream, pieces, 4);
}

bool add_entry_to_file(NewFile& file, const TapeEntry& entry) {
  long length = entry_length(entry);
  bool whole = length > 0 && entry.data != nullptr;
  WritePiece pieces[4] = {
      {entry.signature, sizeof entry.signature},
      {&entry.header, sizeof entry.header},
      {entry.name, std::strlen(entry.name) + 1},
      {entry.data, whole ? size_t(length) : 0},
  };
  if (!add_to_new_file(file, pieces, whole ? 4 : 3)) return false;
  if (whole) return true;
  // What write_entry would have written goes out before the file counts as failed.
  flush_new_file(file);
  note_new_file_failed(file);
  return false;
}

bool write_entry_data(std::FILE* stream, const TapeEntry& entry) {
  long length = entry_length(entry);
  if (length <= 0 || entry.data == nullptr) return false;
  return write_bytes(stream, entry.data, size_t(length));
}

void set_addresses(TapeEntry& entry, uint16_t start, uint16_t end) {
  entry.start_address = start;
  entry.end_address = end;
  entry.header.start_hi = uint8_t(start >> 8);
  entry.header.start_lo = uint8_t(start & 0xFF);
  entry.header.end_hi = uint8_t(end >> 8);
  entry.header.end_lo = uint8_t(end & 0xFF);
}
