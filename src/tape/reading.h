// The readers of stored entries, tape/'s own: the source (tape/source.h) reads through
// them, and every other unit reads through the source. One procedure, read_from in
// entry.cpp, reads an entry from a stream, from bytes held in memory and from a file at
// offsets alike.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/file_handle.h"
#include "tape/entry.h"

// false: end of file, wrong signature, end below start, no memory or a read error; the
// entry keeps what was read. A name beyond 254 characters is read and dropped past the 254th.
bool read_entry(std::FILE* stream, TapeEntry& entry);
// read_entry with the reason it stopped. offset counts the bytes of the entries read so
// far: it advances past an entry read and otherwise stays where the entry would begin.
ReadStatus read_next_entry(std::FILE* stream, TapeEntry& entry, uint64_t& offset);

// A K7 file's bytes held whole in memory, as a mapping of the file gives them.
struct TapeBytes {
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;
};

// read_next_entry from the bytes of tape at offset, by the same rules: one procedure reads
// both. The entry's data refers to those bytes and is valid as long as they are.
ReadStatus read_next_entry(const TapeBytes& tape, TapeEntry& entry, uint64_t& offset);

// read_next_entry that takes each entry's header and name alone: its data is passed over
// and never held (data stays null), with the same statuses and offsets otherwise.
ReadStatus read_next_header(std::FILE* stream, TapeEntry& entry, uint64_t& offset);
// read_next_header from the first size bytes of file, read at offsets through window: size
// is what the file held when the reading began. A block the window holds is not read again,
// and the next one is as long as the window when the entries are short, else a header's
// length: one read for each 64 KiB or for each header, whichever are fewer. A file that
// gives fewer bytes than it held has changed under the reading, which is then a
// read_error; one changed where the window holds it already is told by tape_file_changed.
ReadStatus read_next_header(SystemHandle file, uint64_t size, HeaderWindow& window,
                            TapeEntry& entry, uint64_t& offset);

// Everything from the stream's current position to its end: end_of_file when the block
// holds it all, no_memory or read_error when it does not.
ReadStatus read_to_end(std::FILE* stream, ByteBlock& block);
// read_to_end from offset, which the stream must be able to seek to (else read_error).
ReadStatus read_rest(std::FILE* stream, uint64_t offset, ByteBlock& block);
