// A K7 file as a run reads it, as one record from its opening to its letting go: how its
// bytes are had, the entries whose data refers into them, the rest behind the last entry
// that can be read, whether the file has changed since, and the letting go before its name
// is written over. The run reads its K7 file and each merge source through one.
//
// How the bytes are had follows from what the file is and what the run needs of it:
//   mapped              a regular file whose entries are read with their data, which then
//                       lies in the mapping (read into one buffer where nothing maps)
//   headers at offsets  a regular file viewed: each header and name read where it lies,
//                       through a window that holds the block last read
//   first block         a regular file whose first entry alone is read (a merge source):
//                       the bytes an entry can take read in one call, and its data copied
//                       into a buffer of its own
//   read whole          anything else that a rewrite reads (a pipe, a FIFO, a device), so
//                       that what follows its entries can still be had; the entries' data
//                       lies in those bytes
//   stream              anything else, and a regular file that cannot be held: read as it
//                       comes, each entry's data into a buffer of its own
//
// Calling sequence
//   open_tape_source     takes over the stream the K7 file was opened as, or
//   open_source_file     opens a file by its name (a merge source)
//   read_source_entry    each entry in turn, up to the first status other than entry_read;
//   probe_source_entry   whether one more entry follows, without moving past it
//   end_source_reading   once, with the last status: the status to act on (read_error when
//                        the file changed while it was read), and what follows the last
//                        entry read taken for a rewrite; the stream stays for
//   wrap_source_file     the file whole as one entry, for the option that wraps a plain
//                        file; then
//   close_source_stream  the file as it was opened let go; the bytes that the entries
//                        refer to stay
//   source_has_rest      at any time after: whether bytes follow the last entry read, and
//   write_source_rest    those taken for a rewrite written after a new file's entries
//   tape_source_changed  at any time: whether what was taken from the file may not be
//                        what it held
//   is_source_file       whether a path names the K7 file, which must be let go of
//   release_source_bytes before it is written over (every entry owning its data first);
//   close_tape_source    on every end, after the entries that refer to its bytes are gone.
//
// Error handling
//   Nothing here prints or ends the run. A read gives its ReadStatus: no_memory and
//   read_error are the caller's to end the run with; not_an_entry leaves the rest behind.
//   open_tape_source cannot fail: a file that cannot be mapped is read as a stream.
//   open_source_file tells a file it could not open from a process out of handles.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/tape_file.h"
#include "tape/entry.h"

// What the run needs of the K7 file.
enum class SourceUse : uint8_t {
  headers,           // the entries' headers and names alone (viewing)
  entries,           // the entries with their data
  entries_and_rest,  // the entries with their data, and the bytes behind them (rewrites)
  first_entry,       // the first entry alone, with data of its own (a merge source)
};

enum class SourceWay : uint8_t {
  none,
  mapped,
  headers_at_offsets,
  first_block,
  read_whole,
  stream
};

struct TapeSource {
  SourceWay way = SourceWay::none;
  SourceUse use = SourceUse::entries;
  std::FILE* stream = nullptr;           // the K7 file as opened, until close_source_stream
  SystemHandle file = no_handle;         // mapped, headers at offsets, first block: a handle
                                         // of its own
  FileIdentity identity;                 // what the file was when it was opened
  WholeTapeFile whole;                   // mapped: the file's bytes
  ByteBlock bytes;                       // read whole, first block: the file's bytes
  std::unique_ptr<HeaderWindow> window;  // headers at offsets
  bool bytes_read = false;               // read whole: the bytes have been read
  uint64_t offset = 0;                   // where the next entry begins
  bool has_rest = false;                 // the reading stopped before the end of the file
  ByteBlock rest;                        // what follows the last entry read, for a rewrite
  // mapped: the file's stamps may not move with a change (stamps_within_grain), so its
  // bytes are read again and compared, by their print, before anything taken is kept.
  bool read_again = false;
  uint64_t print = 0;  // the print of the bytes as they were mapped
};

// Takes over stream (closed by close_source_stream or close_tape_source) and chooses how
// the file is read for use. A null stream gives a source that holds no entry.
void open_tape_source(TapeSource& source, std::FILE* stream, SourceUse use);

// How open_source_file ended.
enum class SourceOpening : uint8_t {
  opened,
  not_opened,      // nothing to read under the name: none, one that may not be read, a folder
  out_of_handles,  // the process or the system has no handle free, which says nothing of
                   // the file
};

// Opens the file under path for use as open_tape_source does the stream of a file, without
// waiting for a FIFO's writer; a source already open is closed first. For first_entry a
// regular file is read in its first block, anything else as a stream. no_memory for the
// stream counts as not_opened, as for a file that cannot be opened.
SourceOpening open_source_file(TapeSource& source, const std::string& path, SourceUse use);

// The next entry, whose data refers to the source's bytes when they are held (mapped, read
// whole), is a buffer of its own (first block, stream), or is none (headers); the source
// moves past it. read_next_entry's statuses; a pipe read whole that fails gives its failure
// at the first.
ReadStatus read_source_entry(TapeSource& source, TapeEntry& entry);

// read_source_entry into entry without moving past it.
ReadStatus probe_source_entry(TapeSource& source, TapeEntry& entry);

// Ends the reading whose last status was status, after entry_count entries: read_error
// when the file changed while it was read (but for no_memory, which stays), else status.
// A reading that stopped before the end of the file after at least one entry has a rest
// (source_has_rest); for entries_and_rest it is taken, and a failure to take it is the
// result (no_memory, read_error). A file read at offsets is let go here.
ReadStatus end_source_reading(TapeSource& source, ReadStatus status, int entry_count);

// The stream's file whole as one machine-code entry from $0001, nameless, when it is a
// regular file of 1 to 65,535 bytes: entry_read; not_an_entry for any other file or a read
// that falls short; no_memory when its data cannot be had.
ReadStatus wrap_source_file(TapeSource& source, TapeEntry& entry);

// Lets go of the stream the file was opened as; the bytes the entries refer to stay.
void close_source_stream(TapeSource& source);

// true when the reading ended before the end of the file, after at least one entry: bytes
// that are no entry follow the last entry read.
bool source_has_rest(const TapeSource& source);

// Writes the rest taken for a rewrite after what file holds, as write_new_file does: true,
// writing nothing, when none was taken; false, and the file failed, when it did not take
// them whole.
bool write_source_rest(const TapeSource& source, NewFile& file);

// true when a page of the mapped file that was read had been taken away (whole_file false:
// a quick test, made without asking the system), or also when the file has been written to,
// grown or shortened since it was opened, as any of its stamps tells, or when its bytes,
// read again where its stamps may not have moved, are no longer those that were mapped
// (whole_file true). Always false for a source whose bytes are not held from the file.
bool tape_source_changed(const TapeSource& source, bool whole_file);

// true when the source's bytes are held from the file (mapped) and path names that file,
// by any name or link.
bool is_source_file(const TapeSource& source, const char* path);

// Lets go of the bytes held from the file and of its handle; nothing for none held. Every
// entry that refers to them must own its data first (own_data).
void release_source_bytes(TapeSource& source);

// Lets go of everything; a second call finds nothing. Nothing may refer to its bytes
// afterwards.
void close_tape_source(TapeSource& source);
