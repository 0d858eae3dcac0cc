// The files a run reads its tapes from: opened without waiting for a FIFO's writer, known
// by an identity that tells later whether the file changed, read at an offset, and held
// whole in memory for the run (mapped where the system can) with a guard for a file that is
// shortened while it is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// An open file of the system, held as a number (a descriptor, or a handle); -1 for none.
struct TapeFile {
  intptr_t handle = -1;
};

// What identifies an open file and its content: two identities that are equal in all of
// this are the same file with the same bytes, as far as the system tells.
struct TapeFileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;  // the file's number on its device
  uint64_t size = 0;
  int64_t modified_seconds = 0;
  int32_t modified_nanoseconds = 0;
  bool regular = false;  // a plain file, whose size says how much it holds
  bool folder = false;
};

// Opens path for reading without waiting for a writer, as a FIFO would make an open wait;
// the file then reads as usual, and is not handed to programs the run starts. false when
// it cannot be opened.
bool open_tape_file(const char* path, TapeFile& file);

// true when the open of a file for reading that failed last (open_tape_file, or
// open_for_reading and open_target_for_reading of the new file unit) found nothing under
// the name, rather than something it may not open.
bool open_found_nothing();

// true when that open failed for want of a free handle (the process's or the system's
// limit of open files), which says nothing about the file.
bool open_lacked_handles();

// A second handle of its own on the file that stream reads, not handed to programs the
// run starts; false for a stream with no file under it (one in memory).
bool tape_file_of_stream(std::FILE* stream, TapeFile& file);

// A stream that reads file, to which the handle then belongs (its fclose closes it); null
// when none can be had, and file is then still open.
std::FILE* stream_of_tape_file(TapeFile& file);

// Closes the file; nothing for one that is not open.
void close_tape_file(TapeFile& file);

// Takes down what identifies the open file now; false when the system cannot tell.
bool identify_tape_file(const TapeFile& file, TapeFileIdentity& identity);

// identify_tape_file for the file that stream reads; false for a stream with no file
// under it (one in memory).
bool identify_stream_file(std::FILE* stream, TapeFileIdentity& identity);

// true when the open file no longer has identity: written to, grown or shortened since, or
// no longer to be asked.
bool tape_file_changed(const TapeFile& file, const TapeFileIdentity& identity);

// true when path leads to the file of identity, by any name or link.
bool path_names_tape_file(const char* path, const TapeFileIdentity& identity);

// Reads up to count bytes at offset into out (fewer only at the end of the file) and sets
// got to how many; false when the read fails.
bool read_tape_file_at(const TapeFile& file, uint64_t offset, void* out, size_t count, size_t& got);

// The bytes of a file held whole in memory, read-only.
struct WholeTapeFile {
  const uint8_t* bytes = nullptr;  // null while nothing is held
  uint64_t size = 0;
};

// Holds the first size bytes of the regular file whole in memory until
// release_whole_tape_file: on POSIX mapped, read-only and private, so that they are not
// copied; on Windows read into one buffer. One file at a time: false when another is held
// still, and when they cannot be held (size 0, no room, the mapping or the read fails, or
// the guard for lost pages cannot be installed). A page of a mapped file that another
// program takes away while it is held (by shortening the file) reads as zeros, and
// whole_tape_page_lost then says so.
bool hold_whole_tape_file(const TapeFile& file, uint64_t size, WholeTapeFile& whole);

// Lets the bytes go; nothing for none held. Nothing may refer to them afterwards.
void release_whole_tape_file(WholeTapeFile& whole);

// true when a read from the bytes held found a page that their file no longer has (never
// for bytes that were read); a quick test, made without asking the system.
bool whole_tape_page_lost();
