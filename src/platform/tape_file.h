// The files a run reads its tapes from, once open (file_handle's open_for_reading): told
// later whether they changed, read at an offset, and held whole in memory for the run
// (mapped where the system can) with a guard for a file that is shortened while it is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/file_handle.h"

// A second handle of its own on the file that stream reads, not handed to programs the
// run starts; no_handle for a stream with no file under it (one in memory).
SystemHandle handle_of_stream(std::FILE* stream);

// A stream that reads the file open on handle, to which the handle then belongs (its
// fclose closes it, and handle is made no_handle); null when none can be had, and handle
// is then still open.
std::FILE* stream_of_handle(SystemHandle& handle);

// identify_handle for the file that stream reads; false for a stream with no file under
// it (one in memory).
bool identify_stream_file(std::FILE* stream, FileIdentity& identity);

// identify_handle for the K7 file open on handle, with every stamp the system keeps that
// tells a change of it: also its generation where the file system has one (Linux's own
// build). false when the system cannot tell.
bool stamp_tape_file(SystemHandle handle, FileIdentity& identity);

// true when the file open on handle no longer has identity: written to, grown or
// shortened since, its time put back after a write (its change time moved with none of
// its names, permissions, owner or group), another life of its file number (its
// generation, when identity has one), or no longer to be asked.
bool tape_file_changed(SystemHandle handle, const FileIdentity& identity);

// true when the stamps of identity, taken just now, may stay as they are through a change
// made from now on: its last write or change falls within the file system's grain of the
// present (two seconds for times without a fraction, a millisecond for times in whole
// microseconds; else the present of the clock that the system stamps files with), or lies
// ahead of it. The bytes of such a file are read again before what was taken from them is
// kept.
bool stamps_within_grain(const FileIdentity& identity);

// true when path leads to the file of identity, by any name or link.
bool path_names_tape_file(const char* path, const FileIdentity& identity);

// Reads up to count bytes at offset into out (fewer only at the end of the file) and sets
// got to how many; false when the read fails.
bool read_tape_file_at(SystemHandle handle, uint64_t offset, void* out, size_t count, size_t& got);

// The bytes of a file held whole in memory, read-only.
struct WholeTapeFile {
  const uint8_t* bytes = nullptr;  // null while nothing is held
  uint64_t size = 0;
};

// Holds the first size bytes of the regular file open on handle whole in memory until
// release_whole_tape_file: on POSIX mapped, read-only and private, so that they are not
// copied; on Windows read into one buffer. One file at a time: false when another is held
// still, and when they cannot be held (size 0, no room, the mapping or the read fails, or
// the guard for lost pages cannot be installed). A page of a mapped file that another
// program takes away while it is held (by shortening the file) reads as zeros, and
// whole_tape_page_lost then says so.
bool hold_whole_tape_file(SystemHandle handle, uint64_t size, WholeTapeFile& whole);

// true when the bytes held follow their file as other programs write it (a mapping that
// shares the system's cache of the file), so that reading them again reads the file; false
// where they are a copy, or where the system does not promise it.
extern const bool whole_tape_follows_file;

// Lets the bytes go; nothing for none held. Nothing may refer to them afterwards.
void release_whole_tape_file(WholeTapeFile& whole);

// true when a read from the bytes held found a page that their file no longer has (never
// for bytes that were read); a quick test, made without asking the system.
bool whole_tape_page_lost();
