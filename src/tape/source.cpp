#include "tape/source.h"

#include <cstring>
#include <new>

#include "platform/stream_offsets.h"
#include "tape/reading.h"

namespace {

// The print of a file's bytes, which tells whether they are still what was mapped once
// the file's stamps cannot tell: blocks of print_block bytes, each taken in four lanes of
// words. Each step ((state ^ word) * odd) is one to one in both the state and the word,
// so a file that differs from the one printed in a single word always has another print,
// and one that differs in more has the same print by chance alone.
constexpr size_t print_block = size_t(1) << 16;
constexpr uint64_t print_factor = 0x9E3779B97F4A7C15u;

uint64_t step(uint64_t state, uint64_t word) {
  return (state ^ word) * print_factor;
}

uint64_t block_print(const uint8_t* bytes, size_t size) {
  uint64_t lanes[4] = {1, 2, 3, 4};
  size_t at = 0;
  for (; at + 32 <= size; at += 32) {
    for (int lane = 0; lane < 4; ++lane) {
      uint64_t word;
      std::memcpy(&word, bytes + at + 8 * lane, 8);
      lanes[lane] = step(lanes[lane], word);
    }
  }
  for (; at < size; at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, bytes + at, size - at < 8 ? size - at : 8);
    lanes[0] = step(lanes[0], word);
  }
  uint64_t print = step(step(step(lanes[0], lanes[1]), lanes[2]), lanes[3]);
  return step(print, size);
}

// The blocks' prints folded in order, from their first.
uint64_t add_block(uint64_t print, const uint8_t* bytes, size_t size) {
  return step(print, block_print(bytes, size));
}

uint64_t print_of(const uint8_t* bytes, uint64_t size) {
  uint64_t print = 0;
  for (uint64_t at = 0; at < size; at += print_block) {
    size_t part = size - at < print_block ? size_t(size - at) : print_block;
    print = add_block(print, bytes + at, part);
  }
  return print;
}

// Reads the file open on file again, in blocks, and tells whether it still holds size
// bytes that have print. A read that fails counts as a change: nothing shows otherwise.
bool reads_as(SystemHandle file, uint64_t size, uint64_t print) {
  constexpr size_t room_blocks = 16;
  std::unique_ptr<uint8_t[]> room(new (std::nothrow) uint8_t[room_blocks * print_block]);
  uint8_t one_block[print_block];
  uint8_t* buffer = room ? room.get() : one_block;
  const size_t buffer_size = room ? room_blocks * print_block : print_block;
  uint64_t found = 0;
  uint64_t at = 0;
  for (;;) {
    size_t got = 0;
    if (!read_tape_file_at(file, at, buffer, buffer_size, got)) return false;
    for (size_t part = 0; part < got; part += print_block) {
      found = add_block(found, buffer + part, got - part < print_block ? got - part : print_block);
    }
    at += got;
    if (got < buffer_size) break;
  }
  return at == size && found == print;
}

// What the first block of a merge source holds: the longest entry with a name that is
// kept whole (a longer name is read on as a stream).
constexpr size_t first_block_size =
    sizeof tape_signature + sizeof(EntryHeader) + max_name_length + 1 + 65536;

// The first block of the file, read once; the first entry of a file longer than it that
// cannot be read from it is read as a stream instead, from the start.
ReadStatus read_first_block(TapeSource& source, TapeEntry& entry, uint64_t& offset) {
  if (!source.bytes_read) {
    source.bytes_read = true;
    const size_t size =
        source.identity.size < first_block_size ? size_t(source.identity.size) : first_block_size;
    source.bytes.bytes = new_buffer(size > 0 ? size : 1);
    if (!source.bytes.bytes) return ReadStatus::no_memory;
    size_t got = 0;
    if (!read_tape_file_at(source.file, 0, source.bytes.bytes.get(), size, got)) {
      return ReadStatus::read_error;
    }
    source.bytes.size = got;
  }
  const uint64_t begun = offset;
  ReadStatus status =
      read_next_entry(TapeBytes{source.bytes.bytes.get(), source.bytes.size}, entry, offset);
  if (status == ReadStatus::entry_read) return own_data(entry) ? status : ReadStatus::no_memory;
  if (status == ReadStatus::no_memory || source.bytes.size == source.identity.size) {
    return status;
  }
  std::FILE* stream = stream_of_handle(source.file);
  if (stream == nullptr) return ReadStatus::no_memory;
  source.stream = stream;
  source.way = SourceWay::stream;
  source.bytes = ByteBlock();
  offset = begun;
  if (!seek_stream(source.stream, begun)) return ReadStatus::read_error;
  return read_next_entry(source.stream, entry, offset);
}

// A regular file is read at offsets when it is viewed and held whole otherwise, unless it
// says it is empty: those of /proc say so and still give bytes, which only a stream reads.
void choose_way(TapeSource& source) {
  if (source.stream == nullptr) return;
  const bool rewrite = source.use == SourceUse::entries_and_rest;
  source.way = SourceWay::stream;
  SystemHandle file = handle_of_stream(source.stream);
  if (file == no_handle) return;
  // A view writes nothing that a change could spoil but is told of one while it reads:
  // the identity alone does for it.
  const bool stamped = source.use == SourceUse::headers ? identify_handle(file, source.identity)
                                                        : stamp_tape_file(file, source.identity);
  if (!stamped || !source.identity.regular) {
    close_handle(file);
    // What cannot seek is read whole for a rewrite, so that its rest can still be had.
    if (rewrite) source.way = SourceWay::read_whole;
    return;
  }
  if (source.identity.size == 0) {
    close_handle(file);
    return;
  }
  if (source.use == SourceUse::headers) {
    source.window.reset(new (std::nothrow) HeaderWindow);
    if (source.window) {
      source.file = file;
      source.way = SourceWay::headers_at_offsets;
      return;
    }
  } else if (hold_whole_tape_file(file, source.identity.size, source.whole)) {
    source.file = file;
    source.way = SourceWay::mapped;
    // Printed before any entry is read from the bytes, so that a change while they are
    // read shows too.
    if (stamps_within_grain(source.identity)) {
      source.read_again = true;
      source.print = print_of(source.whole.bytes, source.whole.size);
    }
    return;
  }
  close_handle(file);
}

ReadStatus read_at(TapeSource& source, TapeEntry& entry, uint64_t& offset) {
  switch (source.way) {
    case SourceWay::none:
      return ReadStatus::end_of_file;
    case SourceWay::mapped:
      return read_next_entry(TapeBytes{source.whole.bytes, source.whole.size}, entry, offset);
    case SourceWay::headers_at_offsets:
      return read_next_header(source.file, source.identity.size, *source.window, entry, offset);
    case SourceWay::first_block:
      return read_first_block(source, entry, offset);
    case SourceWay::read_whole:
      if (!source.bytes_read) {
        source.bytes_read = true;
        const ReadStatus status = read_to_end(source.stream, source.bytes);
        if (status != ReadStatus::end_of_file) return status;
      }
      return read_next_entry(TapeBytes{source.bytes.bytes.get(), source.bytes.size}, entry, offset);
    case SourceWay::stream:
      return source.use == SourceUse::headers ? read_next_header(source.stream, entry, offset)
                                              : read_next_entry(source.stream, entry, offset);
  }
  return ReadStatus::read_error;
}

// Whether the file read at offsets, or held, changed while the entries were read from it,
// as its stamps tell: bytes to be read again are read at the end, once.
bool changed_while_read(const TapeSource& source) {
  if (source.way == SourceWay::headers_at_offsets && source.file != no_handle) {
    return tape_file_changed(source.file, source.identity);
  }
  if (source.way != SourceWay::mapped || source.whole.bytes == nullptr) return false;
  return whole_tape_page_lost() || tape_file_changed(source.file, source.identity);
}

// What follows the last entry read: a copy of the bytes read whole, or the stream read on
// from there.
ReadStatus take_rest(TapeSource& source) {
  if (source.way == SourceWay::read_whole) {
    const size_t size =
        source.offset < source.bytes.size ? source.bytes.size - size_t(source.offset) : 0;
    source.rest.bytes = new_buffer(size > 0 ? size : 1);
    if (!source.rest.bytes) return ReadStatus::no_memory;
    if (size > 0) {
      std::memcpy(source.rest.bytes.get(), source.bytes.bytes.get() + source.offset, size);
    }
    source.rest.size = size;
    return ReadStatus::end_of_file;
  }
  if (source.stream == nullptr) return ReadStatus::read_error;
  return read_rest(source.stream, source.offset, source.rest);
}

}  // namespace

SourceOpening open_source_file(TapeSource& source, const std::string& path, SourceUse use) {
  close_tape_source(source);
  FileIdentity identity;
  SystemHandle file = open_and_identify(path, identity);
  if (file == no_handle) {
    return open_lacked_handles() ? SourceOpening::out_of_handles : SourceOpening::not_opened;
  }
  // A folder opens but holds no entry to read.
  if (identity.folder) {
    close_handle(file);
    return SourceOpening::not_opened;
  }
  // Those of /proc say they are empty and still give bytes, which only a stream reads.
  if (use == SourceUse::first_entry && identity.regular && identity.size > 0) {
    source.use = use;
    source.identity = identity;
    source.file = file;
    source.way = SourceWay::first_block;
    return SourceOpening::opened;
  }
  std::FILE* stream = stream_of_handle(file);
  if (stream == nullptr) {
    close_handle(file);
    return SourceOpening::not_opened;
  }
  if (use == SourceUse::first_entry) {
    source.use = use;
    source.stream = stream;
    source.way = SourceWay::stream;
  } else {
    open_tape_source(source, stream, use);
  }
  return SourceOpening::opened;
}

void open_tape_source(TapeSource& source, std::FILE* stream, SourceUse use) {
  close_tape_source(source);
  source.stream = stream;
  source.use = use;
  choose_way(source);
}

ReadStatus read_source_entry(TapeSource& source, TapeEntry& entry) {
  return read_at(source, entry, source.offset);
}

ReadStatus probe_source_entry(TapeSource& source, TapeEntry& entry) {
  uint64_t offset = source.offset;
  return read_at(source, entry, offset);
}

ReadStatus end_source_reading(TapeSource& source, ReadStatus status, int entry_count) {
  if (status != ReadStatus::no_memory && changed_while_read(source)) {
    status = ReadStatus::read_error;
  }
  if (source.way == SourceWay::headers_at_offsets) {
    close_handle(source.file);
    source.window.reset();
  }
  if (status == ReadStatus::no_memory || status == ReadStatus::read_error) return status;
  source.has_rest = entry_count > 0 && status != ReadStatus::end_of_file;
  if (source.has_rest && source.use == SourceUse::entries_and_rest) {
    const ReadStatus taken = take_rest(source);
    if (taken == ReadStatus::no_memory || taken == ReadStatus::read_error) return taken;
  }
  return status;
}

ReadStatus wrap_source_file(TapeSource& source, TapeEntry& entry) {
  std::FILE* stream = source.stream;
  FileIdentity identity;
  if (stream == nullptr || !identify_stream_file(stream, identity) || !identity.regular ||
      identity.size < 1 || identity.size > 0xFFFF || std::fseek(stream, 0, SEEK_SET) != 0) {
    return ReadStatus::not_an_entry;
  }
  const uint16_t size = uint16_t(identity.size);
  entry.header = EntryHeader{};
  entry.header.file_type = file_type_code;
  std::memcpy(entry.signature, tape_signature, 4);
  entry.name[0] = '\0';
  set_addresses(entry, 1, size);
  uint8_t* data = own_new_data(entry, size);
  if (data == nullptr) return ReadStatus::no_memory;
  if (std::fread(data, 1, size, stream) != size) return ReadStatus::not_an_entry;
  return ReadStatus::entry_read;
}

void close_source_stream(TapeSource& source) {
  if (source.stream != nullptr) std::fclose(source.stream);
  source.stream = nullptr;
}

bool source_has_rest(const TapeSource& source) {
  return source.has_rest;
}

bool write_source_rest(const TapeSource& source, NewFile& file) {
  if (source.rest.size == 0) return true;
  WritePiece rest = {source.rest.bytes.get(), source.rest.size};
  return write_new_file(file, &rest, 1);
}

bool tape_source_changed(const TapeSource& source, bool whole_file) {
  if (source.way != SourceWay::mapped || source.whole.bytes == nullptr) return false;
  if (whole_tape_page_lost()) return true;
  if (!whole_file) return false;
  if (tape_file_changed(source.file, source.identity)) return true;
  if (!source.read_again) return false;
  // Where the mapping follows the file, the file is read again through it, without a copy;
  // a page it lost since reads as zeros and is told.
  if (whole_tape_follows_file) {
    return print_of(source.whole.bytes, source.whole.size) != source.print ||
           whole_tape_page_lost();
  }
  return !reads_as(source.file, source.identity.size, source.print);
}

bool is_source_file(const TapeSource& source, const char* path) {
  return source.way == SourceWay::mapped && source.whole.bytes != nullptr &&
         path_names_tape_file(path, source.identity);
}

void release_source_bytes(TapeSource& source) {
  release_whole_tape_file(source.whole);
  if (source.way == SourceWay::mapped) close_handle(source.file);
}

void close_tape_source(TapeSource& source) {
  close_source_stream(source);
  release_source_bytes(source);
  close_handle(source.file);
  source = TapeSource();
}
